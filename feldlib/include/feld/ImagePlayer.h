// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "feld/ImageTable.h"
#include "feld/Types.h"
#include "feld/Units.h"

#include <memory>

namespace Feld {

class FeldSystem;
namespace detail {
    struct PlayerHandle;
}

/// How a player plays: repeats, point clock and trigger. Fields not set keep these defaults.
struct ImagePlayerConfiguration {
    ImageRepeats rpts = ImageRepeats::NONE;
    /// Passes played when rpts is PROGRAM.
    int n_rpts = 1;
    PointClock int_ext = PointClock::INTERNAL;
    ImageTrigger trig = ImageTrigger::CONTINUOUS;

    void set_int_ext(PointClock clk) { int_ext = clk; }
    void set_trig(ImageTrigger trig_) { trig = trig_; }
};

/// Plays one image of the device's image table.
///
/// The device has one player: Play on any player replaces whatever plays. An external
/// point clock or trigger stays latched in the device after such a playback, until a
/// playback on the internal clock with the CONTINUOUS trigger starts.
///
/// Play and Stop return promptly; a graceful stop ends at the end of the current image
/// pass, on the device's time. Stop may be called from any thread, also while another
/// thread is inside Play. All calls need a connection and raise Feld::Error without one.
class ImagePlayer {
public:
    /// Internal point clock at `InternalClock`. Raises Feld::Error for an empty handle, a
    /// clock that is not positive, or an entry the device's table does not hold.
    ImagePlayer(std::shared_ptr<FeldSystem> system, const ImageTableEntry& ite, kHz InternalClock);
    /// External point clock divided by `ExtClockDivide` (1 or more).
    ImagePlayer(std::shared_ptr<FeldSystem> system, const ImageTableEntry& ite, const int ExtClockDivide);
    ~ImagePlayer();
    ImagePlayer(const ImagePlayer&) = delete;
    ImagePlayer& operator=(const ImagePlayer&) = delete;

    /// Assigns the configuration used by the next Play.
    void Config(const ImagePlayerConfiguration& cfg);
    ImagePlayerConfiguration Config() const;

    /// Starts playing. True when the device took the command.
    bool Play(ImageTrigger start_trig);
    /// Stops this player's playback; does nothing (and returns true) when it is not playing.
    bool Stop(StopStyle stop);

private:
    std::shared_ptr<detail::PlayerHandle> _h;
};

} // namespace Feld
