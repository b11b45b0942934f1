// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/LoadedLut.h"

#include <feld/Image.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ardley_py {

/// ardley.Image: one library image, and the group it came from in a project.
struct PyImage {
    Feld::Image image;
    std::optional<std::string> group;
};

/// ardley.Project: free images and named groups, in project order.
struct PyProject {
    std::vector<Feld::Image> free;
    std::vector<std::pair<std::string, std::vector<Feld::Image>>> groups;

    /// Every image in the order the program lists them: free images, then group by group.
    std::vector<PyImage> images() const;
};

/// ardley.Lut: the tables of a LUT file, by channel (0 for a global table); the value the
/// Compensation tab holds.
using PyLut = LoadedLut;

} // namespace ardley_py
