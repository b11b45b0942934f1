// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "feld/CompensationFile.h"
#include "feld/Image.h"

#include <cstddef>
#include <string>
#include <vector>

// Synthetic image projects and compensation tables of chosen sizes, for `feldfile make-project`
// and `feldfile make-lut`, and for benchmarks that need files of a known size. The content is
// computed, so the same shape always gives the same points.

namespace FeldFile {

struct ProjectShape {
    std::size_t images = 1;
    std::size_t points = 1000; ///< per image
    int channels = 4; ///< 1 to Feld::kMaxImageChannels
    /// 0: every image is a free image; otherwise the images are dealt out over this many groups.
    std::size_t groups = 0;
    double clock_hz = 100e3; ///< stored with every image; 0 leaves it unset
};

/// A project of `shape.images` images named "Image 1"... in groups named "Group 1"...; each image
/// sweeps every channel's frequency across its points. Raises Feld::Error for a shape the
/// format cannot hold.
Feld::ImageProject MakeProject(const ProjectShape& shape);

struct LutShape {
    bool global = false;
    int channels = 4; ///< the count the file states; 1 to 16 (0 allowed for a global file)
    std::size_t points = 101; ///< per table
    double lower_mhz = 20.0;
    double upper_mhz = 200.0;
    /// Channels of a per-channel file that get a table; empty means every channel.
    std::vector<int> tables;
    std::string description;
};

/// The content of a compensation table file of this shape: points spread evenly over the range,
/// amplitude and phase following smooth curves. Raises Feld::Error for a shape no file can hold.
Feld::CompensationFileContent MakeLut(const LutShape& shape);

} // namespace FeldFile
