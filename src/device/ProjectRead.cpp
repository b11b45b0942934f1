// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/ProjectRead.h"

#include <QString>

#include <cstddef>
#include <exception>

namespace {

QString from_library(const std::string& text) { return QString::fromStdString(text); }

} // namespace

// Copies names and images out of the opened project, free images first, then the groups. The two
// parts treat errors differently: a failure among the free images is recorded in the result, one
// among the groups leaves the function as an exception.
ProjectRead read_image_project(const std::string& path)
{
    // Const access: these are the reads the library checks (and the simulator can fail).
    const Feld::ImageProject project(path);
    ProjectRead read;

    try {
        const Feld::ImageGroup& free_images = project.FreeImageContainer();
        const std::size_t count = free_images.size();
        for (std::size_t i = 0; i < count; ++i) {
            const Feld::Image& image = free_images.at(i);
            // Reading the name can raise as well; the images stored before that stay in the list.
            read.free_images.push_back({ image.Name(), image });
        }
    } catch (const std::exception& e) {
        // An unreadable free image ends the free images; the groups still count.
        read.free_images_error = e.what();
    }

    // Outside the try block on purpose of the result's meaning: a caller gets either all groups or
    // an exception, not a partial set.
    const Feld::ImageGroupList& groups = project.ImageGroupContainer();
    const std::size_t group_count = groups.size();
    read.groups.reserve(group_count);
    for (std::size_t g = 0; g < group_count; ++g) {
        const Feld::ImageGroup& group = groups.at(g);
        // The reference points into read.groups and is used only until the next group is appended.
        ProjectGroup& kept = read.groups.emplace_back();
        kept.name = group.Name();
        const std::size_t count = group.size();
        for (std::size_t i = 0; i < count; ++i) {
            const Feld::Image& image = group.at(i);
            kept.images.push_back({ image.Name(), image });
        }
    }
    return read;
}

// Flattens the project into one labelled list, free images first and then each group in order,
// giving labels such as "FREE / a" and "G1 / a". Labels need not be unique: repeated names stay as
// separate items.
std::vector<FipImageRef> ProjectRead::image_list() const
{
    std::vector<FipImageRef> list;
    for (const ProjectImage& image : free_images)
        list.push_back({ QStringLiteral("FREE / ") + from_library(image.name), image.image });
    for (const ProjectGroup& group : groups) {
        const QString group_name = from_library(group.name);
        for (const ProjectImage& image : group.images)
            list.push_back({ group_name + QStringLiteral(" / ") + from_library(image.name), image.image });
    }
    return list;
}
