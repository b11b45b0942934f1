#pragma once

#include "ui/DeviceSelectDialog.h"

#include <functional>

class Prompts;
class QApplication;

/// Runs the device selection; the program passes the device dialog, tests a scripted outcome.
using DeviceSelector = std::function<DeviceChoice()>;

/// The program's run from the device selection to the end of the event loop: makes the device
/// controls, asks for the image project, reads its images and runs the main window.
///
/// Returns the exit status: 0 when the device selection or the project dialog is cancelled, 1 when
/// the device controls cannot be made or the project cannot be read or holds no images, otherwise
/// the event loop's result. A system connected by the selection is disconnected on every way out.
/// GUI thread.
int run_startup(QApplication& app, Prompts& prompts, const DeviceSelector& select_device);
