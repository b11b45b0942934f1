// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "feld/Containers.h"
#include "feld/Types.h"
#include "feld/Units.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

/// Images: sequences of points that the synthesiser plays, one point per clock tick.
///
/// Points are held packed, the way the device stores them: per channel a 32-bit
/// frequency word (full scale kFullScaleFrequency, about 0.23 Hz per step), a 16-bit
/// amplitude (full scale 100 %) and a 16-bit phase (full scale 360 degrees), then a 32-bit
/// synchronous data word per point. A 4-channel point takes 36 bytes; a million-point
/// image is an ordinary, contiguous 36 MB block. Values read back are the stored
/// (quantised) values.
///
/// Image is a value type with shared, copy-on-write storage: copies are cheap and a
/// copy never sees later changes of the original. An Image is safe to read from several
/// threads at once; changing it needs the caller's exclusive access.

namespace Feld {

/// Highest frequency a point can hold (exclusive).
inline constexpr double kFullScaleFrequencyMHz = 1000.0;
/// Most channels an image point can carry.
inline constexpr int kMaxImageChannels = 16;

/// One point of an image: frequency, amplitude and phase for each channel (numbered from
/// RFChannel::min), and a synchronous data word.
class ImagePoint {
public:
    struct FAP {
        MHz freq { 0.0 };
        Percent ampl { 0.0 };
        Degrees phase { 0.0 };
    };

    /// A point for `channels` channels (1 to kMaxImageChannels), all zero.
    explicit ImagePoint(int channels = 4);

    int Channels() const { return _channels; }
    /// Raises Feld::Error for a channel outside 1..Channels() or a value out of range
    /// (frequency outside [0, kFullScaleFrequencyMHz), amplitude outside [0, 100]);
    /// a phase is taken modulo 360.
    void SetFAP(RFChannel chan, MHz freq, Percent ampl, Degrees phase);
    FAP GetFAP(RFChannel chan) const;
    std::uint32_t SyncData() const { return _sync; }
    void SetSyncData(std::uint32_t d) { _sync = d; }

private:
    friend class Image;
    int _channels;
    std::array<std::uint32_t, 2 * kMaxImageChannels> _packed {};
    std::uint32_t _sync = 0;
};

class Image {
public:
    /// An empty image for `channels` channels (1 to kMaxImageChannels) with a fresh UUID.
    explicit Image(std::string name = {}, int channels = 4);

    /// The image's name. The device's image table lists a downloaded image under it.
    std::string Name() const;
    void SetName(std::string name);
    /// The point clock stored with the image; 0 Hz when not set.
    Frequency ClockRate() const;
    void SetClockRate(Frequency rate);
    /// The external clock divide stored with the image; 0 when not set.
    int ExtClockDivide() const;
    void SetExtClockDivide(int divide);
    /// Free text kept with the image.
    std::string Description() const;
    void SetDescription(std::string text);
    const UUID& GetUUID() const;
    void SetUUID(const UUID& id);

    int Channels() const;
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    /// The point at index i; raises Feld::Error when i is out of range.
    ImagePoint operator[](std::size_t i) const { return at(i); }
    ImagePoint at(std::size_t i) const;
    /// Raises Feld::Error when the point's channel count differs from the image's.
    void push_back(const ImagePoint& pt);
    void set(std::size_t i, const ImagePoint& pt);
    void reserve(std::size_t points);
    void clear();

    /// 32-bit words per point in the packed form: 2 per channel, then the data word.
    std::size_t WordsPerPoint() const;
    /// All points, packed, point after point.
    std::span<const std::uint32_t> PackedData() const;
    /// Appends points given in the packed form; the length must be a multiple of WordsPerPoint().
    void AppendPacked(std::span<const std::uint32_t> words);
    /// Bytes that a download of this image sends over the link.
    std::uint64_t ByteSize() const;

    struct Data;

private:
    Data& _mutable();
    std::shared_ptr<const Data> _d;
    friend struct ImageAccess;
};

/// A named group of images, read by count and index.
class ImageGroup : public DequeBase<Image> {
public:
    explicit ImageGroup(std::string name = {})
        : _name(std::move(name))
    {
    }
    std::string Name() const;
    void SetName(std::string name) { _name = std::move(name); }
    std::size_t size() const;
    const Image& at(std::size_t i) const;
    Image& at(std::size_t i) { return DequeBase<Image>::at(i); }
    const Image& operator[](std::size_t i) const { return at(i); }
    Image& operator[](std::size_t i) { return at(i); }

private:
    friend class ImageGroupList;
    friend class ImageProject;
    std::string _name;
};

/// The groups of a project, read by count and index.
class ImageGroupList : public ListBase<ImageGroup> {
public:
    std::size_t size() const;
    const ImageGroup& at(std::size_t i) const;
    ImageGroup& at(std::size_t i) { return ListBase<ImageGroup>::at(i); }
    const ImageGroup& operator[](std::size_t i) const { return at(i); }
    ImageGroup& operator[](std::size_t i) { return at(i); }
};

/// An image project: free images and named groups of images.
class ImageProject {
public:
    ImageProject() = default;
    /// Reads an image project file (.fip, see docs/formats.md). Raises Feld::Error naming the
    /// file, the byte offset and the fault for a file that cannot be read or is malformed.
    explicit ImageProject(const std::string& filename);

    /// Writes the project as an image project file. The file is replaced only once it is
    /// complete, so a failed write never leaves half a file. Raises Feld::Error on failure.
    void Save(const std::string& filename) const;

    ImageGroup& FreeImageContainer() { return _free; }
    const ImageGroup& FreeImageContainer() const;
    ImageGroupList& ImageGroupContainer() { return _groups; }
    const ImageGroupList& ImageGroupContainer() const;

private:
    ImageGroup _free;
    ImageGroupList _groups;
};

} // namespace Feld
