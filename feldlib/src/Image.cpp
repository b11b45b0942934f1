// SPDX-License-Identifier: GPL-3.0-or-later
#include "ImageData.h"

#include "Gate.h"

#include "feld/Error.h"

#include <cmath>

namespace Feld {

namespace {
    // Encodes channel settings into 32-bit words and keeps images as flat runs of such points in
    // shared storage. ImagePoint checks and packs one point; Image appends, replaces and unpacks
    // whole points of 2 * channels + 1 words, the sync word last. Copies of an Image share one
    // Data, and the setters go through _mutable(), which clones it first when someone else holds
    // it. Several getters and the group and project containers ask the fault rules through
    // ReadGate, so a plain read can throw or sleep.
    constexpr double kTwo32 = 4294967296.0;

    void check_channels(int channels)
    {
        if (channels < 1 || channels > kMaxImageChannels)
            throw Error("An image point has 1 to " + std::to_string(kMaxImageChannels) + " channels, not "
                + std::to_string(channels));
    }
} // namespace

ImagePoint::ImagePoint(int channels)
    : _channels(channels)
{
    check_channels(channels);
}

// All checks come before the first write, so a throw leaves the point as it was. Channel c,
// counted from 1, owns words 2(c-1) and 2(c-1)+1: the frequency code, then amplitude in the upper
// 16 bits and phase in the lower 16.
void ImagePoint::SetFAP(RFChannel chan, MHz freq, Percent ampl, Degrees phase)
{
    const int c = int(chan);
    if (c < RFChannel::min || c > _channels)
        throw Error(
            "Channel " + std::to_string(c) + " is not in this point (channels 1 to " + std::to_string(_channels) + ")");
    const double f = double(freq);
    // Written as a negated range because NaN fails every comparison and is refused this way too;
    // the amplitude test does the same.
    if (!(f >= 0.0 && f < kFullScaleFrequencyMHz))
        throw Error("Frequency " + std::to_string(f) + " MHz is outside 0 to " + std::to_string(kFullScaleFrequencyMHz)
            + " MHz");
    const double a = double(ampl);
    if (!(a >= 0.0 && a <= 100.0))
        throw Error("Amplitude " + std::to_string(a) + " % is outside 0 to 100 %");
    double p = double(phase);
    if (!std::isfinite(p))
        throw Error("Phase is not a number");
    // fmod keeps the sign of its first argument, so 450 becomes 90 but -90 stays -90 until 360 is
    // added, giving 270.
    p = std::fmod(p, 360.0);
    if (p < 0)
        p += 360.0;
    // A frequency just below full scale can round up to 2^32, which would wrap to 0 in 32 bits;
    // the min holds it at 4294967295.
    const auto fcode = std::uint32_t(std::min(std::llround(f / kFullScaleFrequencyMHz * kTwo32), 4294967295LL));
    const auto acode = std::uint32_t(std::llround(a / 100.0 * 65535.0));
    // The circle has 65536 steps, so 90 degrees is 16384. 359.999 degrees rounds up to 65536, and
    // the mask turns that into 0, the same angle.
    const auto pcode = std::uint32_t(std::llround(p / 360.0 * 65536.0)) & 0xFFFFu;
    _packed[2 * (c - 1)] = fcode;
    _packed[2 * (c - 1) + 1] = (acode << 16) | pcode;
}

// Decodes the stored codes, so values come back rounded to the nearest step: 50 % is kept as 32768
// and reads as about 50.0008 %.
ImagePoint::FAP ImagePoint::GetFAP(RFChannel chan) const
{
    const int c = int(chan);
    if (c < RFChannel::min || c > _channels)
        throw Error(
            "Channel " + std::to_string(c) + " is not in this point (channels 1 to " + std::to_string(_channels) + ")");
    const std::uint32_t fw = _packed[2 * (c - 1)];
    const std::uint32_t ap = _packed[2 * (c - 1) + 1];
    return FAP { MHz(fw * kFullScaleFrequencyMHz / kTwo32), Percent((ap >> 16) * 100.0 / 65535.0),
        Degrees((ap & 0xFFFFu) * 360.0 / 65536.0) };
}

Image::Image(std::string name, int channels)
{
    check_channels(channels);
    auto d = std::make_shared<Data>();
    d->name = std::move(name);
    d->channels = channels;
    d->uuid = UUID::Generate();
    _d = std::move(d);
}

Image::Data& Image::_mutable()
{
    // Copy on write: a copy held elsewhere (another Image, a download in flight) keeps its data.
    if (_d.use_count() > 1)
        _d = std::make_shared<Data>(*_d);
    // The cast is allowed because the Data objects are created non-const by make_shared; only the
    // pointer adds the const.
    return const_cast<Data&>(*_d);
}

std::string Image::Name() const
{
    detail::ReadGate("Image.Name", {}, _d->name);
    return _d->name;
}
void Image::SetName(std::string name) { _mutable().name = std::move(name); }
Frequency Image::ClockRate() const
{
    detail::ReadGate("Image.ClockRate", {}, _d->name);
    return Frequency(_d->clock_hz);
}
void Image::SetClockRate(Frequency rate) { _mutable().clock_hz = double(rate); }
int Image::ExtClockDivide() const
{
    detail::ReadGate("Image.ExtClockDivide", {}, _d->name);
    return _d->ext_divide;
}
void Image::SetExtClockDivide(int divide) { _mutable().ext_divide = divide; }
// From here down to at(), the getters do not pass ReadGate, so no fault rule can act on them.
std::string Image::Description() const { return _d->description; }
void Image::SetDescription(std::string text) { _mutable().description = std::move(text); }
const UUID& Image::GetUUID() const { return _d->uuid; }
void Image::SetUUID(const UUID& id) { _mutable().uuid = id; }
int Image::Channels() const { return _d->channels; }
std::size_t Image::WordsPerPoint() const { return detail::WordsPerPoint(_d->channels); }
std::size_t Image::size() const { return _d->words.size() / WordsPerPoint(); }
// The span points into the storage without keeping it alive, so a later change to this image can
// leave it dangling.
std::span<const std::uint32_t> Image::PackedData() const { return _d->words; }
std::uint64_t Image::ByteSize() const { return detail::ImageBytes(*_d); }

ImagePoint Image::at(std::size_t i) const
{
    detail::ReadGate("Image.at", {}, _d->name);
    const std::size_t n = size();
    if (i >= n)
        throw Error("Point " + std::to_string(i) + " is out of range (image has " + std::to_string(n) + " points)");
    const std::size_t w = WordsPerPoint();
    ImagePoint pt(_d->channels);
    const std::uint32_t* p = _d->words.data() + i * w;
    // Stops one short of w, as the last word is the sync word: with 4 channels, words 0 to 7
    // belong to the channels and word 8 is sync.
    for (std::size_t k = 0; k + 1 < w; ++k)
        pt._packed[k] = p[k];
    pt._sync = p[w - 1];
    return pt;
}

// Points lie back to back with no separators, so a point of another width would shift the meaning
// of every word after it.
void Image::push_back(const ImagePoint& pt)
{
    if (pt._channels != _d->channels)
        throw Error("A point of " + std::to_string(pt._channels) + " channels does not fit an image of "
            + std::to_string(_d->channels) + " channels");
    Data& d = _mutable();
    const std::size_t w = WordsPerPoint();
    d.words.insert(d.words.end(), pt._packed.begin(), pt._packed.begin() + std::ptrdiff_t(w - 1));
    d.words.push_back(pt._sync);
}

// Both checks come before _mutable(), so a refused call neither clones shared data nor changes a
// point.
void Image::set(std::size_t i, const ImagePoint& pt)
{
    const std::size_t n = size();
    if (i >= n)
        throw Error("Point " + std::to_string(i) + " is out of range (image has " + std::to_string(n) + " points)");
    if (pt._channels != _d->channels)
        throw Error("A point of " + std::to_string(pt._channels) + " channels does not fit an image of "
            + std::to_string(_d->channels) + " channels");
    Data& d = _mutable();
    const std::size_t w = WordsPerPoint();
    std::uint32_t* p = d.words.data() + i * w;
    for (std::size_t k = 0; k + 1 < w; ++k)
        p[k] = pt._packed[k];
    p[w - 1] = pt._sync;
}

void Image::reserve(std::size_t points) { _mutable().words.reserve(points * WordsPerPoint()); }
void Image::clear() { _mutable().words.clear(); }

// Takes words already in the point layout and checks only that they make whole points, not their
// values. With 4 channels, 18 words add two points and 17 throw.
void Image::AppendPacked(std::span<const std::uint32_t> words)
{
    if (words.size() % WordsPerPoint() != 0)
        throw Error("Packed point data of " + std::to_string(words.size()) + " words is not a whole number of "
            + std::to_string(WordsPerPoint()) + "-word points");
    Data& d = _mutable();
    d.words.insert(d.words.end(), words.begin(), words.end());
}

std::string ImageGroup::Name() const
{
    detail::ReadGate("ImageGroup.Name", {}, _name);
    return _name;
}

std::size_t ImageGroup::size() const
{
    detail::ReadGate("ImageGroup.size", {}, _name);
    // The qualified call reaches the base class; a plain size() would call this method again
    // without end.
    return DequeBase<Image>::size();
}

const Image& ImageGroup::at(std::size_t i) const
{
    const Image& img = DequeBase<Image>::at(i);
    // Passing the name to ReadGate copies it into an optional string, so Any() is tested first to
    // spare that copy when there are no rules.
    if (detail::Faults::Instance().Any())
        detail::ReadGate("ImageGroup.at", {}, ImageAccess::data(img)->name);
    return img;
}

const ImageGroup& ImageGroupList::at(std::size_t i) const
{
    const ImageGroup& g = ListBase<ImageGroup>::at(i);
    if (detail::Faults::Instance().Any())
        detail::ReadGate("ImageGroupList.at", {}, g._name);
    return g;
}

const ImageGroup& ImageProject::FreeImageContainer() const
{
    detail::ReadGate("ImageProject.FreeImageContainer");
    return _free;
}

const ImageGroupList& ImageProject::ImageGroupContainer() const
{
    detail::ReadGate("ImageProject.ImageGroupContainer");
    return _groups;
}

// A list has no name of its own, so a rule sees only the operation here.
std::size_t ImageGroupList::size() const
{
    detail::ReadGate("ImageGroupList.size");
    return ListBase<ImageGroup>::size();
}

} // namespace Feld
