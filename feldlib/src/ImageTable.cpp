// SPDX-License-Identifier: GPL-3.0-or-later
#include "feld/ImageTable.h"

#include "Gate.h"
#include "SimulatedDevice.h"

#include "feld/Error.h"
#include "feld/System.h"

namespace Feld {

// Lists the images in the device's table. ImageTableViewer passes the gate and reads the table
// once, in its constructor; size() and the index operator then answer from _entries, so an image
// downloaded later appears only in a new viewer.
ImageTableEntry::ImageTableEntry(
    int handle, std::string name, std::uint32_t address, std::uint32_t npts, std::uint64_t size, int format, UUID uuid)
    : _handle(handle)
    , _name(std::move(name))
    , _address(address)
    , _npts(npts)
    , _size(size)
    , _format(format)
    , _uuid(uuid)
{
}

std::string ImageTableEntry::Name() const
{
    detail::ReadGate("ImageTableEntry.Name", {}, _name);
    return _name;
}

ImageTableViewer::ImageTableViewer(std::shared_ptr<FeldSystem> system)
{
    if (!system)
        throw Error("ImageTableViewer: no system (the system handle is empty)");
    detail::Gate({ "ImageTableViewer", system->ConnPort() }, "ImageTableViewer()");
    _entries = system->device()->ReadImageTable();
}

std::size_t ImageTableViewer::size() const
{
    detail::ReadGate("ImageTableViewer.size");
    return _entries.size();
}

// The reference points into _entries and is valid no longer than the viewer. An index equal to the
// size already throws.
const ImageTableEntry& ImageTableViewer::operator[](std::size_t i) const
{
    if (i >= _entries.size())
        throw Error("Image table entry " + std::to_string(i) + " is out of range (the table has "
            + std::to_string(_entries.size()) + " entries)");
    return _entries[i];
}

} // namespace Feld
