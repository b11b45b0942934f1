// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/DeviceState.h"

#include <QString>

#include <chrono>
#include <optional>

/// The texts of the main window's status fields, apart from any widget so that each state's text
/// can be checked on its own. None of them is a log line: the log keeps its own texts.
namespace StatusText {

/// The connected system as "{port}  |  {model}", or the trial-mode warning when `trial`.
QString system(bool trial, const QString& port, const QString& model);
inline const QString kTrial = QStringLiteral("Trial mode: no device");

/// The image field. `index` counts from 1.
QString images_waiting();
QString images_downloading(int index, int total);
QString images_ready();
QString images_failed();
/// A playback as the operator configured it. An external gate is shown as armed: the library tells
/// nothing about when the gate opens, so "running" would be a guess.
QString playing(const QString& image, const QString& clock_source, double user_clock_khz, int ext_divide,
    const QString& trigger_mode);
QString stopping(const QString& image);
/// A graceful stop on an external clock or gate, whose pass ends on a time only the device knows.
QString stopping_on_device_time(const QString& image);
/// A Stop the device refused: the image may still be playing.
QString playback_unknown(const QString& image);

/// A compensation step while its wait runs, as "{action}: {elapsed} s of {limit} s", the action
/// being the step and its table ("download CH1 LUT"); whole seconds, rounded down.
QString compensation_step(const QString& action, std::chrono::milliseconds elapsed, std::chrono::milliseconds limit);
/// A store while its calls block: "storing '{name}'".
QString compensation_store(const QString& name);
/// The compensation field for the model's step: one of the two above, or empty when none runs.
QString compensation(const std::optional<CompensationState>& step);

/// The amplifier field: each state as on, off, or unknown (nullopt) after a switch that failed.
/// The RF channels are named only where their state is not the amplifier's.
QString amplifier(std::optional<bool> amplifier_on, std::optional<bool> rf_on);

} // namespace StatusText
