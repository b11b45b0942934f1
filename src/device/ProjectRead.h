// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/FipImages.h"

#include <feld/Image.h>

#include <optional>
#include <string>
#include <vector>

/// One image of a project and its name, as the library gave them.
struct ProjectImage {
    std::string name;
    /// Its storage is shared: the image stays valid after the project it was read from is gone.
    Feld::Image image;
};

/// A named group of a project's images.
struct ProjectGroup {
    std::string name;
    std::vector<ProjectImage> images;
};

/// One read of an image project: its free images and its groups, each in index order.
///
/// A free image that cannot be read (or the free images' container) ends the free images: those
/// read before it stay, the rest are left out, and the groups are read all the same.
struct ProjectRead {
    std::vector<ProjectImage> free_images;
    std::vector<ProjectGroup> groups;
    /// The library's text when an unreadable free image ended the free images; empty when each
    /// free image was read.
    std::optional<std::string> free_images_error;

    /// The image list: free images labelled "FREE / {image}", then each group's images labelled
    /// "{group} / {image}", group by group.
    std::vector<FipImageRef> image_list() const;
};

/// Reads the image project at `path` (a file name as the library takes it). A file that cannot
/// be read, or a group or group image that cannot be, raises the library's error (Feld::Error).
/// Any thread; blocks while the file is read.
ProjectRead read_image_project(const std::string& path);
