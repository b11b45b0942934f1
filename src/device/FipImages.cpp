// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/FipImages.h"

#include "device/ProjectRead.h"

// Passes the path on as UTF-8 and keeps only the image list.
std::vector<FipImageRef> load_fip_images(const QString& path)
{
    return read_image_project(path.toStdString()).image_list();
}
