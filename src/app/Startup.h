// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/Timeouts.h"
#include "ui/DeviceSelectDialog.h"

#include <chrono>
#include <functional>

class MainWindow;
class Prompts;
class QApplication;

/// Runs the device selection; the program passes the device dialog, tests a scripted outcome.
using DeviceSelector = std::function<DeviceChoice()>;

/// Settings of the run that tests shorten or observe; the program keeps the defaults.
struct StartupOptions {
    /// Time-out of each phase of an image's start-up download.
    double per_image_timeout_s = Timeouts::seconds(Timeouts::kImagePhase);
    /// Time-out of each step of a compensation table's download.
    std::chrono::milliseconds comp_step_timeout = Timeouts::kCompensationStep;
    /// How long the project read may take before a dialog shows that the program is working.
    std::chrono::milliseconds project_progress_after { 500 };
    /// Called once the main window is shown, right before the event loop starts.
    std::function<void(MainWindow&)> on_window_shown;
};

/// The program's run from the device selection to the end of the event loop: makes the device
/// controls, asks for the image project, reads its images and runs the main window.
///
/// The project is read on a thread of its own while the GUI thread goes on handling events; a read
/// that takes longer than `options.project_progress_after` shows a busy dialog until it ends.
///
/// Returns the exit status: 0 when the device selection or the project dialog is cancelled, 1 when
/// the device controls cannot be made or the project cannot be read or holds no images, otherwise
/// the event loop's result. A system connected by the selection is disconnected on every way out.
/// GUI thread.
int run_startup(
    QApplication& app, Prompts& prompts, const DeviceSelector& select_device, const StartupOptions& options = {});
