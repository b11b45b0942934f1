// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "feld/Types.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Feld {

class FeldSystem;

/// One entry of the device's image table: an image held in image memory. A plain value.
class ImageTableEntry {
public:
    ImageTableEntry() = default;
    ImageTableEntry(int handle, std::string name, std::uint32_t address, std::uint32_t npts, std::uint64_t size,
        int format, UUID uuid);

    std::string Name() const;
    /// The device's handle of the image; players name the image by it.
    int Handle() const { return _handle; }
    /// Start address in image memory, in bytes.
    std::uint32_t Address() const { return _address; }
    /// Number of points.
    std::uint32_t NPts() const { return _npts; }
    /// Bytes the image occupies in image memory.
    std::uint64_t Size() const { return _size; }
    /// Storage format: the number of channels per point.
    int Format() const { return _format; }
    UUID GetUUID() const { return _uuid; }

private:
    int _handle = -1;
    std::string _name;
    std::uint32_t _address = 0;
    std::uint32_t _npts = 0;
    std::uint64_t _size = 0;
    int _format = 0;
    UUID _uuid;
};

/// A snapshot of the device's image table, read when the viewer is made (which needs a
/// connection and blocks for the link's time). Entries are in table order, oldest first.
class ImageTableViewer {
public:
    /// Raises Feld::Error for an empty handle, no connection, or a failed read.
    explicit ImageTableViewer(std::shared_ptr<FeldSystem> system);

    std::size_t size() const;
    /// Raises Feld::Error for an index out of range.
    const ImageTableEntry& operator[](std::size_t i) const;

private:
    std::vector<ImageTableEntry> _entries;
};

} // namespace Feld
