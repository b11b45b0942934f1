// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/DeviceReport.h"
#include "device/ImageTableMap.h"
#include "device/StepWait.h"

#include <feld/Image.h>

#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

class DeviceSession;

/// How a project download ended.
struct DownloadOutcome {
    bool ok = false;
    /// "All images downloaded+verified.", or the failure's text.
    QString message;
    std::optional<Failure> failure;
    /// The device's image table, read after the last image; empty after a failure.
    ImageTableMap table;
};

/// Downloads and verifies every image of a project, one after the other, then reads the device's
/// image table: the start-up download's procedure, for every client.
///
/// Each image is announced by its "[DL]" line, numbered from 1 of the total, to `line`, and
/// `progress(done, total)` follows it once the image is verified. The first failure ends the run:
/// the remaining images are not tried. The session's model follows (downloading n of N, then ready
/// with the table, or failed), and a failure becomes its last failure. `wait` is how each phase
/// waits (slices, hook, abandon test); `phase_timeout` bounds each image's download and its
/// verification. Runs on the calling thread and never raises: every failure ends in the outcome.
DownloadOutcome download_project(DeviceSession& session, const std::vector<Feld::Image>& images,
    std::chrono::duration<double> phase_timeout, const StepWait& wait, const ReportSink& line,
    const std::function<void(int done, int total)>& progress);
