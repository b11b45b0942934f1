#pragma once

#include "feld/Image.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Feld {

struct Image::Data {
    std::string name;
    std::string description;
    double clock_hz = 0.0;
    int ext_divide = 0;
    UUID uuid;
    int channels = 4;
    std::vector<std::uint32_t> words;
};

/// The library's own access to an image's shared storage (the device keeps what arrived
/// as a reference to it plus the bits the link flipped, not as a copy).
struct ImageAccess {
    static std::shared_ptr<const Image::Data> data(const Image& img) { return img._d; }
    /// The point words of an image held by nobody else, for the file reader to fill in place.
    static std::vector<std::uint32_t>& words(Image& img) { return img._mutable().words; }
};

} // namespace Feld
