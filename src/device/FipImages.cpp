// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/FipImages.h"

#include <feld/Image.h>

#include <cstddef>
#include <exception>
#include <string>

namespace {

QString from_library(const std::string& text) { return QString::fromStdString(text); }

} // namespace

std::vector<FipImageRef> load_fip_images(const QString& path)
{
    // Const access: these are the reads the library checks (and the simulator can fail).
    const Feld::ImageProject project(path.toStdString());
    std::vector<FipImageRef> images;

    try {
        const Feld::ImageGroup& free_images = project.FreeImageContainer();
        const std::size_t count = free_images.size();
        for (std::size_t i = 0; i < count; ++i) {
            const Feld::Image& image = free_images.at(i);
            images.push_back({ QStringLiteral("FREE / ") + from_library(image.Name()), image });
        }
    } catch (const std::exception&) {
        // An unreadable free image ends the free list; the groups still count.
    }

    const Feld::ImageGroupList& groups = project.ImageGroupContainer();
    const std::size_t group_count = groups.size();
    for (std::size_t g = 0; g < group_count; ++g) {
        const Feld::ImageGroup& group = groups.at(g);
        const QString group_name = from_library(group.Name());
        const std::size_t count = group.size();
        for (std::size_t i = 0; i < count; ++i) {
            const Feld::Image& image = group.at(i);
            images.push_back({ group_name + QStringLiteral(" / ") + from_library(image.Name()), image });
        }
    }
    return images;
}
