// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/AmplifierSwitch.h"
#include "device/DeviceReport.h"

#include <feld/Units.h>

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class DeviceStateModel;
class SessionPlayback;

namespace Feld {
class FeldSystem;
class SignalPath;
class SystemFunc;
}

/// One connected system and its device controls, or trial mode (no system): the program's one
/// handle on the device, and the one model of its state (state()) that every client presents.
///
/// The window, its tabs and its workers share one session (std::shared_ptr); the Python module and
/// the device server hold one each. Every operation raises NoDeviceError in trial mode, so a
/// caller's usual failure path reports it, and the library's error when the device refuses. The
/// procedures report their activity lines as typed values (Report) and keep the model up to date.
/// One process holds at most one session per port (open(), connect_port()).
class DeviceSession {
public:
    /// Trial mode.
    DeviceSession();
    /// A system the device selection has connected; the controls are made by make_controls().
    /// Holds no claim on the port: see open().
    explicit DeviceSession(std::shared_ptr<Feld::FeldSystem> system);
    ~DeviceSession();

    /// A session for `system`, which a scan listed and connect_system() connected, holding its port
    /// for this process. Raises DeviceFailure (Busy) when a session of this process holds the port.
    static std::shared_ptr<DeviceSession> open(std::shared_ptr<Feld::FeldSystem> system);
    /// Scans, connects the system on `port` (connect_system), makes its controls and holds the port,
    /// for clients that know only a port. Refuses a port this process holds before it touches the
    /// link, so a second connection never cuts the first. Raises DeviceFailure: Busy, NotFound ("No
    /// system found on port '{port}'."), or DeviceRefused with connect_system()'s text; a failed
    /// attempt is disconnected. Blocks for the scan and the link.
    static std::shared_ptr<DeviceSession> connect_port(const std::string& port);
    /// The system's port, or nothing when it cannot be read. Never raises.
    static std::optional<std::string> port_of(const Feld::FeldSystem& system) noexcept;
    DeviceSession(const DeviceSession&) = delete;
    DeviceSession& operator=(const DeviceSession&) = delete;

    /// Connects `system` as the device selection does: Connect(), and when that raises one recovery
    /// through Open() and a second Connect(); then the synthesiser must be valid. Returns the text
    /// the operator is shown for a failure, or nothing when the system is ready. Never raises.
    static std::optional<QString> connect_system(Feld::FeldSystem& system);
    /// "{port}  |  {synthesiser model}" for the device list, with "UnknownPort" and "UnknownModel"
    /// standing in for what cannot be read. Never raises.
    static QString entry_label(const Feld::FeldSystem& system);
    /// The device library's version; needs no system.
    static std::string library_version();

    /// Makes the signal path and system function controls of the connected system. Raises the
    /// library's error; does nothing in trial mode.
    void make_controls();

    bool trial() const { return !_feld; }
    /// The system as the device list names it (entry_label), read from the device on the first
    /// call only; empty in trial mode. GUI thread.
    QString label() const;

    /// The system, empty in trial mode.
    const std::shared_ptr<Feld::FeldSystem>& feld() const { return _feld; }
    /// The controls, null in trial mode or before make_controls().
    Feld::SignalPath* sp() const { return _sp.get(); }
    Feld::SystemFunc* sf() const { return _sf.get(); }
    /// The system; raises NoDeviceError in trial mode.
    const std::shared_ptr<Feld::FeldSystem>& require_system() const;

    // Reads for the About tab.
    std::string conn_port() const;
    std::string controller_model() const;
    std::string controller_description() const;
    std::string controller_version() const;
    std::string synthesiser_version() const;

    // The RF calls the window makes.
    void set_amplitude_control_independent();
    /// Percentages go to the device as they are; the device refuses what it cannot take.
    void set_dds_power(double percent);
    void set_channel_amplitude(Feld::RFChannel channel, double percent);
    void enable_amplifier(bool enable);
    /// Both RF channel pairs on or off together.
    void enable_rf_channels(bool enable);
    /// Amplitude and phase compensation both active.
    void enable_image_path_compensation();

    /// Ends the connection: operations in flight end promptly with an error. The first call
    /// disconnects, whether or not that succeeds, and gives the port back; later ones do nothing,
    /// so every owner may call it on its way out. Never raises.
    void disconnect() noexcept;

    /// The model of the device's state.
    DeviceStateModel& state() const { return *_model; }
    /// Play and stop (see SessionPlayback).
    SessionPlayback& playback() const { return *_playback; }

    // The RF procedures with their activity lines: each sends one call and reports a failure as
    // one line ("[DDS] Failed: {error}", "[CH1] Failed: {error}", the amplifier's lines), which
    // also becomes the model's last failure. True when the device took the call. Any one thread at
    // a time per session.
    bool apply_dds_power(double percent, const ReportSink& report);
    /// `channel` is 1 or 2, the channels the window's sliders drive.
    bool apply_amplitude(int channel, double percent, const ReportSink& report);
    /// The amplifier switch with its RF channel rule (AmplifierSwitch); `toggled` first reports
    /// the toggle line with the new state, as an operator's switch does. The model's amplifier and RF
    /// channels follow. True when the device took the amplifier call.
    bool apply_amplifier(bool state, const ReportSink& report, bool toggled = true);

    /// Hands `report` to `sink` and, for a failure, makes it the model's last failure.
    void report_to(const ReportSink& sink, const Report& report);

private:
    void _release_port() noexcept;

    Feld::SignalPath& _require_sp() const;
    Feld::SystemFunc& _require_sf() const;

    const std::shared_ptr<Feld::FeldSystem> _feld;
    std::unique_ptr<Feld::SignalPath> _sp;
    std::unique_ptr<Feld::SystemFunc> _sf;
    std::atomic<bool> _disconnected { false };
    mutable std::optional<QString> _label;
    std::optional<std::string> _held_port; // the port this session holds for the process
    const std::shared_ptr<DeviceStateModel> _model;
    const std::shared_ptr<SessionPlayback> _playback;
    std::mutex _rf_lock;
    AmplifierSwitch _amp_switch; // guarded by _rf_lock
};
