// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <feld/Units.h>

#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace Feld {
class FeldSystem;
class SignalPath;
class SystemFunc;
}

/// One connected system and its device controls, or trial mode (no system): the program's one
/// handle on the device.
///
/// The window, its tabs and its workers share one session (std::shared_ptr). Every operation raises
/// NoDeviceError in trial mode, so a caller's usual failure path reports it, and the library's
/// error when the device refuses. The RF calls and the reads belong to the GUI thread; system() may
/// be handed to a worker thread, which the library allows.
class DeviceSession {
public:
    /// Trial mode.
    DeviceSession();
    /// A system the device selection has connected; the controls are made by make_controls().
    explicit DeviceSession(std::shared_ptr<Feld::FeldSystem> system);
    ~DeviceSession();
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
    /// disconnects, whether or not that succeeds; later ones do nothing, so every owner may call it
    /// on its way out. Never raises.
    void disconnect() noexcept;

private:
    Feld::SignalPath& _require_sp() const;
    Feld::SystemFunc& _require_sf() const;

    const std::shared_ptr<Feld::FeldSystem> _feld;
    std::unique_ptr<Feld::SignalPath> _sp;
    std::unique_ptr<Feld::SystemFunc> _sf;
    std::atomic<bool> _disconnected { false };
    mutable std::optional<QString> _label;
};
