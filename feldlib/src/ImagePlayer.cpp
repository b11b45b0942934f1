// SPDX-License-Identifier: GPL-3.0-or-later
#include "feld/ImagePlayer.h"

#include "Gate.h"
#include "SimulatedDevice.h"

#include "feld/Error.h"
#include "feld/System.h"

#include <cmath>

namespace Feld {

namespace {
    // Creates players for images in the device's table and passes configuration, play and stop on
    // to the device. Both constructors check their clock argument, then use make_handle, which
    // tests the system, passes the gate and lets the device check the entry before a PlayerHandle
    // exists. Setting the configuration, Play and Stop go through the gate first and then work on
    // that handle.
    std::shared_ptr<detail::PlayerHandle> make_handle(
        const std::shared_ptr<FeldSystem>& system, const ImageTableEntry& ite, const std::string& text)
    {
        if (!system)
            throw Error("ImagePlayer: no system (the system handle is empty)");
        detail::Gate({ "ImagePlayer", system->ConnPort(), ite.Name(), std::nullopt }, text);
        system->device()->CheckPlayable(ite);
        auto h = std::make_shared<detail::PlayerHandle>(system->device());
        h->entry = ite;
        return h;
    }
} // namespace

ImagePlayer::ImagePlayer(std::shared_ptr<FeldSystem> system, const ImageTableEntry& ite, kHz InternalClock)
{
    const double khz = double(InternalClock);
    // The negated comparison also refuses NaN, which leaves only infinity for the second test.
    if (!(khz > 0) || !std::isfinite(khz))
        throw Error("ImagePlayer: the internal clock must be above 0 kHz (got " + std::to_string(khz) + " kHz)");
    _h = make_handle(system, ite, "ImagePlayer(" + detail::Quote(ite.Name()) + ", kHz(" + detail::Num(khz) + "))");
    _h->internal_hz = khz * 1e3;
}

ImagePlayer::ImagePlayer(std::shared_ptr<FeldSystem> system, const ImageTableEntry& ite, const int ExtClockDivide)
{
    if (ExtClockDivide < 1)
        throw Error(
            "ImagePlayer: the external clock divide must be 1 or more (got " + std::to_string(ExtClockDivide) + ")");
    _h = make_handle(
        system, ite, "ImagePlayer(" + detail::Quote(ite.Name()) + ", " + std::to_string(ExtClockDivide) + ")");
    _h->ext_divide = ExtClockDivide;
    // The internal clock constructor leaves cfg at its defaults; here the clock source has to be
    // switched as well.
    _h->cfg.int_ext = PointClock::EXTERNAL;
}

ImagePlayer::~ImagePlayer() = default;

namespace detail {
    PlayerHandle::PlayerHandle(std::shared_ptr<SimulatedDevice> device)
        : dev(std::move(device))
    {
        ++dev->players_alive;
    }

    // Handles are shared, so the count drops when the last owner lets go, not necessarily when the
    // ImagePlayer is destroyed.
    PlayerHandle::~PlayerHandle() { --dev->players_alive; }
} // namespace detail

namespace {
    std::string obj(const detail::PlayerHandle& h) { return "ImagePlayer(" + detail::Quote(h.entry.Name()) + ")"; }
    detail::CallInfo info(const detail::PlayerHandle& h, const char* what)
    {
        return { what, h.dev->port(), h.entry.Name(), std::nullopt };
    }
} // namespace

void ImagePlayer::Config(const ImagePlayerConfiguration& cfg)
{
    if (detail::ReturnsFalse(detail::Gate(info(*_h, "ImagePlayer.Config"),
            obj(*_h) + ".Config(rpts=" + ToString(cfg.rpts) + ", clk=" + ToString(cfg.int_ext)
                + ", trig=" + ToString(cfg.trig) + ")")))
        return;
    const auto lock = _h->dev->LockState();
    // Replaces the whole configuration, including the clock source the external clock constructor
    // chose, so cfg must say EXTERNAL again to keep it.
    _h->cfg = cfg;
}

ImagePlayerConfiguration ImagePlayer::Config() const
{
    const auto lock = _h->dev->LockState();
    return _h->cfg;
}

// False comes only from a RETURN_FALSE rule; otherwise the device is asked to play and the result
// is true.
bool ImagePlayer::Play(ImageTrigger start_trig)
{
    if (detail::ReturnsFalse(
            detail::Gate(info(*_h, "ImagePlayer.Play"), obj(*_h) + ".Play(" + ToString(start_trig) + ")")))
        return false;
    _h->dev->Play(*_h, start_trig);
    return true;
}

bool ImagePlayer::Stop(StopStyle stop)
{
    if (detail::ReturnsFalse(detail::Gate(info(*_h, "ImagePlayer.Stop"), obj(*_h) + ".Stop(" + ToString(stop) + ")")))
        return false;
    _h->dev->Stop(*_h, stop);
    return true;
}

} // namespace Feld
