// SPDX-License-Identifier: GPL-3.0-or-later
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

namespace detail {
    // An image as the device and the link see it: per point two words per channel and a data
    // word, four bytes a word.
    inline std::size_t WordsPerPoint(int channels) { return std::size_t(2 * channels + 1); }
    inline std::uint64_t ImageBytes(std::uint64_t points, int channels)
    {
        return points * WordsPerPoint(channels) * sizeof(std::uint32_t);
    }
    inline std::uint64_t ImageBytes(const Image::Data& d)
    {
        return std::uint64_t(d.words.size()) * sizeof(std::uint32_t);
    }
    inline std::uint64_t ImagePoints(const Image::Data& d) { return d.words.size() / WordsPerPoint(d.channels); }
} // namespace detail

/// The library's own access to an image's shared storage (the device keeps what arrived
/// as a reference to it plus the bits the link flipped, not as a copy).
struct ImageAccess {
    static std::shared_ptr<const Image::Data> data(const Image& img) { return img._d; }
    /// The point words of an image held by nobody else, for the file reader to fill in place.
    static std::vector<std::uint32_t>& words(Image& img) { return img._mutable().words; }
};

} // namespace Feld
