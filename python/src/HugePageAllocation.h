// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <pybind11/numpy.h>

#include <cstddef>
#include <utility>
#include <vector>

namespace ardley_py {

/// Arrays of this size and more are allocated on huge pages. numpy advises none below it either: a
/// huge page for a smaller block costs more memory than the faults it saves.
inline constexpr std::size_t kHugePageArrayBytes = std::size_t(4) << 20;

/// While it lives, the arrays numpy makes on this thread of 4 MB and more start on a 2 MB boundary
/// and are advised to take huge pages over their whole length; smaller ones are allocated as numpy
/// allocates them. The arrays own their memory as numpy's own do and free it the same way, after
/// the guard is gone.
///
/// numpy advises huge pages too, but from wherever malloc placed the block: its unaligned ends,
/// up to 2 MB of them, then fault in 4 kB pages, and on a virtual machine filling those costs more
/// than unpacking an image into the rest. With a numpy older than 1.22 (no allocation policies)
/// the guard does nothing. Needs the GIL.
class HugePageAllocation {
public:
    HugePageAllocation();
    ~HugePageAllocation();
    HugePageAllocation(const HugePageAllocation&) = delete;
    HugePageAllocation& operator=(const HugePageAllocation&) = delete;

private:
    // numpy's policy before this one, restored at the end; null when nothing was changed.
    PyObject* _previous = nullptr;
};

/// A new C-ordered array of `shape`, its values not yet set; a large one is allocated under a
/// HugePageAllocation.
template <class T> pybind11::array_t<T> new_large_array(std::vector<pybind11::ssize_t> shape)
{
    std::size_t bytes = sizeof(T);
    for (const pybind11::ssize_t extent : shape)
        bytes *= static_cast<std::size_t>(extent);
    if (bytes < kHugePageArrayBytes)
        return pybind11::array_t<T>(std::move(shape));
    const HugePageAllocation allocation;
    return pybind11::array_t<T>(std::move(shape));
}

} // namespace ardley_py
