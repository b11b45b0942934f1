// SPDX-License-Identifier: GPL-3.0-or-later
// The C++ half of bench_python_project: the save and read that the Python module's
// Project.save + Project.load + points/sync do, done on the same images straight on the library.
//
//   project-roundtrip-cpp <project.fip> <scratch.fip> <rounds>
//
// Reads the project (not timed), then for each round saves it to the scratch file, reads that back
// and unpacks every image's points into doubles (MHz, percent, degrees) and its data words, as the
// module hands them to numpy. Prints per round "round_ms <ms> save_read_ms <ms>", the second
// without the unpacking.

#include "feld/Image.h"

#include <sys/mman.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// A buffer as the module makes a large array: uninitialised, on a huge-page boundary and advised to
// take huge pages, so that the baseline pays the page faults the module's arrays pay.
template <class T> struct Buffer {
    struct Free {
        void operator()(T* p) const { std::free(p); }
    };
    std::unique_ptr<T, Free> data;

    explicit Buffer(std::size_t count)
    {
        constexpr std::size_t kHugePage = std::size_t(2) << 20;
        const std::size_t bytes = (count * sizeof(T) + kHugePage - 1) / kHugePage * kHugePage;
        data.reset(static_cast<T*>(std::aligned_alloc(kHugePage, bytes)));
        if (!data)
            throw std::bad_alloc();
        ::madvise(data.get(), bytes, MADV_HUGEPAGE);
    }
    T* get() const { return data.get(); }
};

struct Unpacked {
    Buffer<double> points;
    Buffer<std::uint32_t> sync;
};

// The library's packed form (feld/Image.h), unpacked as the module unpacks it.
Unpacked unpack(const Feld::Image& image)
{
    const std::size_t n = image.size();
    const int channels = image.Channels();
    const std::size_t per_point = image.WordsPerPoint();
    const std::uint32_t* words = image.PackedData().data();
    Unpacked out { Buffer<double>(n * std::size_t(channels) * 3), Buffer<std::uint32_t>(n) };
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t* point = words + i * per_point;
        double* values = out.points.get() + i * std::size_t(channels) * 3;
        for (int c = 0; c < channels; ++c) {
            values[3 * c] = point[2 * c] * Feld::kFullScaleFrequencyMHz / 4294967296.0;
            values[3 * c + 1] = (point[2 * c + 1] >> 16) * 100.0 / 65535.0;
            values[3 * c + 2] = (point[2 * c + 1] & 0xFFFFu) * 360.0 / 65536.0;
        }
        out.sync.get()[i] = point[per_point - 1];
    }
    return out;
}

std::vector<Unpacked> read_all(const Feld::ImageProject& project)
{
    std::vector<Unpacked> images;
    const Feld::ImageGroup& free = project.FreeImageContainer();
    for (std::size_t i = 0; i < free.size(); ++i)
        images.push_back(unpack(free.at(i)));
    const Feld::ImageGroupList& groups = project.ImageGroupContainer();
    for (std::size_t g = 0; g < groups.size(); ++g)
        for (std::size_t i = 0; i < groups.at(g).size(); ++i)
            images.push_back(unpack(groups.at(g).at(i)));
    return images;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <project.fip> <scratch.fip> <rounds>\n", argv[0]);
        return 2;
    }
    const Feld::ImageProject project(argv[1]);
    const int rounds = std::atoi(argv[3]);
    for (int round = 0; round < rounds; ++round) {
        using Ms = std::chrono::duration<double, std::milli>;
        const auto start = std::chrono::steady_clock::now();
        project.Save(argv[2]);
        const Feld::ImageProject read(argv[2]);
        const auto read_done = std::chrono::steady_clock::now();
        const std::vector<Unpacked> images = read_all(read);
        const auto end = std::chrono::steady_clock::now();
        std::printf("round_ms %.3f save_read_ms %.3f (%zu images)\n", Ms(end - start).count(),
            Ms(read_done - start).count(), images.size());
        std::fflush(stdout);
    }
    return 0;
}
