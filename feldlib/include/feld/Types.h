// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <cstdint>
#include <string>

/// Small enumerations and value types shared by several areas of the library.

namespace Feld {

/// Where the player takes its point clock from.
enum class PointClock { INTERNAL = 0, EXTERNAL = 1 };

/// What starts (and, for EXTERNAL, gates) a playback.
enum class ImageTrigger { POST_DELAY = 0, EXTERNAL = 1, HOST = 2, CONTINUOUS = 3 };

/// How a playback ends: at the end of the current image pass, or at once.
enum class StopStyle { GRACEFULLY = 0, IMMEDIATELY = 1 };

/// How often the player repeats the image: once, a programmed number of times, or until stopped.
enum class ImageRepeats { NONE = 0, PROGRAM = 1, FOREVER = 2 };

/// Whether a stored file becomes the device's default at power-up.
enum class FileDefault { DEFAULT = 0, NON_DEFAULT = 1 };

/// Index of an entry in the device's non-volatile file system.
using FileSystemIndex = int;

/// A 128-bit identifier given to every image when it is made; the device keeps it with the image.
class UUID {
public:
    UUID() = default;
    explicit UUID(const std::array<std::uint8_t, 16>& bytes)
        : _bytes(bytes)
    {
    }
    /// A new random identifier (version 4).
    static UUID Generate();
    const std::array<std::uint8_t, 16>& Bytes() const { return _bytes; }
    bool IsNil() const;
    /// Lower-case 8-4-4-4-12 form.
    std::string ToString() const;
    friend bool operator==(const UUID& a, const UUID& b) { return a._bytes == b._bytes; }

private:
    std::array<std::uint8_t, 16> _bytes {};
};

const char* ToString(PointClock v);
const char* ToString(ImageTrigger v);
const char* ToString(StopStyle v);
const char* ToString(ImageRepeats v);
const char* ToString(FileDefault v);

} // namespace Feld
