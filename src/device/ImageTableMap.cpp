// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/ImageTableMap.h"

#include "device/DeviceHandles.h"

#include <feld/ImageTable.h>
#include <feld/System.h>

// Keeps two structures in step: _entries holds the pairs in first-insertion order and _index maps
// each name to its position there. Positions stay valid because nothing removes or reorders
// entries; a method that did would have to rebuild _index.
void ImageTableMap::insert_or_assign(const std::string& name, const Feld::ImageTableEntry& entry)
{
    // The size is read before the append, so it is the new entry's position: with two entries
    // stored, a third name maps to 2.
    const auto [it, inserted] = _index.try_emplace(name, _entries.size());
    if (inserted)
        _entries.emplace_back(name, entry);
    else
        _entries[it->second].second = entry;
}

// The pointer leads into _entries, so a later insertion that grows the vector can leave it
// dangling.
const Feld::ImageTableEntry* ImageTableMap::find(const std::string& name) const
{
    const auto it = _index.find(name);
    return it == _index.end() ? nullptr : &_entries[it->second].second;
}

ImageTableMap build_image_table_map(const std::shared_ptr<Feld::FeldSystem>& system)
{
    const Feld::ImageTableViewer viewer(require_device(system));
    ImageTableMap map;
    const std::size_t count = viewer.size();
    for (std::size_t i = 0; i < count; ++i) {
        const Feld::ImageTableEntry& entry = viewer[i];
        const std::string name = entry.Name();
        if (!name.empty())
            map.insert_or_assign(name, entry);
    }
    return map;
}
