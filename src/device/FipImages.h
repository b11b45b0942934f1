// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <feld/Image.h>

#include <QString>

#include <vector>

/// One image of an image project, as the image selector lists it.
struct FipImageRef {
    /// "FREE / {image}" for a free image, "{group} / {image}" for an image of a group.
    QString display;
    /// The library's image. Its storage is shared, so the record stays valid after the
    /// project it was read from is gone.
    Feld::Image image_obj;
};

/// Reads the project file at `path` and lists its images: the free images first, then each
/// group's images, group by group, all in index order. The list may be empty.
///
/// Free images that cannot be read are left out silently, keeping those read before the failure.
/// A project file that cannot be read, or a group or group image that cannot be, raises the
/// library's error (Feld::Error). The image list of read_image_project (ProjectRead.h), which
/// also tells whether free images were left out. Blocks while the file is read.
std::vector<FipImageRef> load_fip_images(const QString& path);
