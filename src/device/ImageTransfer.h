// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/StepWait.h"

#include <chrono>
#include <memory>

namespace Feld {
class FeldSystem;
class Image;
}

/// Downloads one image into the device's image memory and verifies it, as the start-up download
/// does for each image of a project. Needs no event loop.
///
/// One waiter watches the outcomes of both phases, download then verification; each phase has its
/// own time-out and passes over the other phase's events. Whether StartDownload and StartVerify
/// report a start is not examined: a step that does not start ends in its time-out.
///
/// Any one thread at a time; the object only holds settings.
class ImageTransfer {
public:
    /// `system` may be empty (trial mode); `phase_timeout` bounds each of the two phases.
    ImageTransfer(
        std::shared_ptr<Feld::FeldSystem> system, std::chrono::duration<double> phase_timeout, StepWait wait = {});

    /// Downloads and verifies `image`. Raises DeviceFailure with the activity log's text for a
    /// failure event, a time-out or an abandoned wait, NoDeviceError in trial mode, and the
    /// library's error when a call raises.
    void download_and_verify(const Feld::Image& image) const;

private:
    const std::shared_ptr<Feld::FeldSystem> _system;
    const std::chrono::duration<double> _phase_timeout;
    const StepWait _wait;
};
