// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <feld/ImageTable.h>

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Feld {
class FeldSystem;
}

/// Image name to the device's image-table entry of that name, each held as a copy.
///
/// Iteration follows the order in which each name was first inserted; inserting a name that is
/// present replaces its entry and keeps its place. A plain value: copy it freely across threads.
class ImageTableMap {
public:
    using value_type = std::pair<std::string, Feld::ImageTableEntry>;

    void insert_or_assign(const std::string& name, const Feld::ImageTableEntry& entry);
    /// The entry stored under `name`, or nullptr.
    const Feld::ImageTableEntry* find(const std::string& name) const;
    bool contains(const std::string& name) const { return find(name) != nullptr; }

    std::size_t size() const { return _entries.size(); }
    bool empty() const { return _entries.empty(); }
    auto begin() const { return _entries.cbegin(); }
    auto end() const { return _entries.cend(); }

private:
    std::vector<value_type> _entries;
    std::unordered_map<std::string, std::size_t> _index;
};

/// Reads the device's image table into a new map, skipping entries without a name; where the table
/// holds several entries of one name, the last one read is kept. Raises NoDeviceError for an empty
/// handle and the library's error when the table cannot be read. Any thread; blocks for the link.
ImageTableMap build_image_table_map(const std::shared_ptr<Feld::FeldSystem>& system);
