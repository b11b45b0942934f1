// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "feld/Error.h"

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace Feld {

/// An ordered sequence read by count and index. `at` raises Feld::Error for an index
/// out of range; `operator[]` does the same (the library never reads out of bounds).
template <class T> class DequeBase {
public:
    std::size_t size() const { return _items.size(); }
    bool empty() const { return _items.empty(); }
    const T& operator[](std::size_t i) const { return at(i); }
    T& operator[](std::size_t i) { return at(i); }
    const T& at(std::size_t i) const
    {
        if (i >= _items.size())
            throw Error("Index " + std::to_string(i) + " out of range (size " + std::to_string(_items.size()) + ")");
        return _items[i];
    }
    T& at(std::size_t i) { return const_cast<T&>(static_cast<const DequeBase&>(*this).at(i)); }
    void push_back(T item) { _items.push_back(std::move(item)); }
    void clear() { _items.clear(); }
    auto begin() const { return _items.begin(); }
    auto end() const { return _items.end(); }

protected:
    std::deque<T> _items;
};

/// Same reading rules as DequeBase, over a contiguous list.
template <class T> class ListBase {
public:
    std::size_t size() const { return _items.size(); }
    bool empty() const { return _items.empty(); }
    const T& operator[](std::size_t i) const { return at(i); }
    T& operator[](std::size_t i) { return at(i); }
    const T& at(std::size_t i) const
    {
        if (i >= _items.size())
            throw Error("Index " + std::to_string(i) + " out of range (size " + std::to_string(_items.size()) + ")");
        return _items[i];
    }
    T& at(std::size_t i) { return const_cast<T&>(static_cast<const ListBase&>(*this).at(i)); }
    void push_back(T item) { _items.push_back(std::move(item)); }
    void clear() { _items.clear(); }
    auto begin() const { return _items.begin(); }
    auto end() const { return _items.end(); }

protected:
    std::vector<T> _items;
};

} // namespace Feld
