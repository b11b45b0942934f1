// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/EventWaiter.h"
#include "device/StepWait.h"
#include "device/Timeouts.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class DeviceSession;

namespace Feld {
class CompensationTable;
class CompensationTableDownload;
}

/// Downloads compensation tables to the device with verification, and stores them in its
/// non-volatile memory: the device side of the Compensation tab, usable without widgets.
///
/// While a step runs, the session's model shows it with its seconds (DeviceState::compensation);
/// every way out of the step clears it. A failure of a whole action also becomes the model's last
/// failure.
/// Each step of a table's transfer (download, verification) gets a waiter of its own, and the
/// first compensation event after the step's start decides it. Failures raise DeviceFailure with
/// the text the operator is shown, the library's error as it stands, NoDeviceError in trial mode,
/// and WaitAbandoned when the wait's `abandoned` says so.
///
/// The object holds settings and a share of the session, so it may outlive its creator: a client
/// whose wait hook may destroy the caller keeps its own copy for the whole call. Any one thread.
class CompensationTransfer {
public:
    enum class Step { Download, Verify };

    /// Told the action of each step ("download CH1 LUT", or the name being stored) just before the
    /// step starts, after the session's model shows it.
    using StepStarted = std::function<void(const QString& action)>;
    /// Told that the compensation switch was sent, before the first table, with the library's text
    /// when it raised (a download goes on either way).
    using SwitchSent = std::function<void(const std::optional<QString>& raised)>;

    /// An empty `session` is trial mode.
    CompensationTransfer(std::shared_ptr<DeviceSession> session,
        std::chrono::milliseconds step_timeout = Timeouts::kCompensationStep, StepWait wait = {},
        StepStarted step_started = {}, SwitchSent switch_sent = {});

    /// The text form of a compensation event's code ("download_finished", ...), as failures name it;
    /// the number for any other code.
    static QString result_name(int code);
    /// A channel's name in labels and series: "CH3".
    static QString channel_label(int channel);

    /// Starts `step` on `download` and returns the code of the first compensation event that
    /// follows. Raises for a false start ("StartDownload returned False for {label}") and when no
    /// event comes within the step time-out ("Timed out waiting for {action} result").
    int await_step(
        Feld::CompensationTableDownload& download, Step step, const QString& label, const QString& action) const;
    /// Downloads `table` and verifies it; `label` names it in failures ("CH3 LUT").
    void download_table(const Feld::CompensationTable& table, const QString& label) const;

    /// Turns image path compensation on, passing over a failure (the table is worth downloading
    /// either way), then downloads and verifies the table for every channel. Takes tables by
    /// value (they share their points): the caller's may go while the wait hook runs.
    void download_global(Feld::CompensationTable table) const;
    /// As download_global, for each channel's table in channel order; the first failure ends it.
    /// Returns the labels of the channels done ("CH1", "CH3").
    QStringList download_channels(std::map<int, Feld::CompensationTable> tables) const;

    /// Stores the table for every channel under `base`.
    void store_global(const Feld::CompensationTable& table, const QString& base) const;
    /// Stores each channel's table, in channel order, as "{base}_CH{n}"; the first failure ends
    /// it. Returns the names stored.
    QStringList store_channels(const std::map<int, Feld::CompensationTable>& tables, const QString& base) const;

private:
    void _enable_compensation() const;
    QueuedEvent _await(
        Feld::CompensationTableDownload& download, Step step, const QString& label, const QString& action) const;
    void _store(const Feld::CompensationTable& table, const QString& name) const;
    /// Runs `call`; what it raises also becomes the session's last failure.
    template <class Call> void _noted(Call call) const;

    const std::shared_ptr<DeviceSession> _session;
    const std::chrono::milliseconds _step_timeout;
    const StepWait _wait;
    const StepStarted _step_started;
    const SwitchSent _switch_sent;
};
