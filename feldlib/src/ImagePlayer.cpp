#include "feld/ImagePlayer.h"

#include "Device.h"

#include "feld/Error.h"
#include "feld/System.h"

#include <cmath>

namespace Feld {

namespace {
    std::shared_ptr<detail::PlayerHandle> make_handle(const std::shared_ptr<FeldSystem>& system,
        const ImageTableEntry& ite)
    {
        if (!system)
            throw Error("ImagePlayer: no system (the system handle is empty)");
        system->device()->CheckPlayable(ite);
        auto h = std::make_shared<detail::PlayerHandle>();
        h->dev = system->device();
        h->entry = ite;
        return h;
    }
} // namespace

ImagePlayer::ImagePlayer(std::shared_ptr<FeldSystem> system, const ImageTableEntry& ite, kHz InternalClock)
{
    const double khz = double(InternalClock);
    if (!(khz > 0) || !std::isfinite(khz))
        throw Error("ImagePlayer: the internal clock must be above 0 kHz (got " + std::to_string(khz) + " kHz)");
    _h = make_handle(system, ite);
    _h->internal_hz = khz * 1e3;
}

ImagePlayer::ImagePlayer(std::shared_ptr<FeldSystem> system, const ImageTableEntry& ite, const int ExtClockDivide)
{
    if (ExtClockDivide < 1)
        throw Error("ImagePlayer: the external clock divide must be 1 or more (got " + std::to_string(ExtClockDivide)
            + ")");
    _h = make_handle(system, ite);
    _h->ext_divide = ExtClockDivide;
    _h->cfg.int_ext = PointClock::EXTERNAL;
}

ImagePlayer::~ImagePlayer() = default;

void ImagePlayer::Config(const ImagePlayerConfiguration& cfg)
{
    std::lock_guard lock(_h->dev->m);
    _h->cfg = cfg;
}

ImagePlayerConfiguration ImagePlayer::Config() const
{
    std::lock_guard lock(_h->dev->m);
    return _h->cfg;
}

bool ImagePlayer::Play(ImageTrigger start_trig)
{
    _h->dev->Play(*_h, start_trig);
    return true;
}

bool ImagePlayer::Stop(StopStyle stop)
{
    _h->dev->Stop(*_h, stop);
    return true;
}

} // namespace Feld
