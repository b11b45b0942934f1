// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/DeviceSession.h"

#include "device/DeviceHandles.h"

#include <feld/SignalPath.h>
#include <feld/System.h>

#include <exception>
#include <utility>

namespace {

QString from_library(const char* text) { return QString::fromUtf8(text); }

} // namespace

DeviceSession::DeviceSession() = default;

DeviceSession::DeviceSession(std::shared_ptr<Feld::FeldSystem> system)
    : _feld(std::move(system))
{
}

DeviceSession::~DeviceSession() = default;

std::optional<QString> DeviceSession::connect_system(Feld::FeldSystem& system)
{
    try {
        try {
            system.Connect();
        } catch (const std::exception& connect_error) {
            const QString connect_text = from_library(connect_error.what());
            bool opened = false;
            try {
                opened = system.Open();
            } catch (const std::exception& open_error) {
                return QStringLiteral("Connect() failed (%1); Open() also failed (%2)")
                    .arg(connect_text, from_library(open_error.what()));
            }
            if (!opened)
                return QStringLiteral("Connect() failed (%1); Open() returned False").arg(connect_text);
            system.Connect();
        }
        if (!system.Synth().IsValid())
            return QStringLiteral("Synthesiser is not valid on this system (check interface/connection).");
    } catch (const std::exception& e) {
        return from_library(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
    return std::nullopt;
}

QString DeviceSession::label() const
{
    if (!_feld)
        return {};
    if (!_label)
        _label = entry_label(*_feld);
    return *_label;
}

QString DeviceSession::entry_label(const Feld::FeldSystem& system)
{
    QString port = QStringLiteral("UnknownPort");
    try {
        port = QString::fromStdString(system.ConnPort());
    } catch (...) {
    }
    QString model = QStringLiteral("UnknownModel");
    try {
        model = QString::fromStdString(system.Synth().Model());
    } catch (...) {
    }
    return port + QStringLiteral("  |  ") + model;
}

std::string DeviceSession::library_version() { return Feld::LibVersion::GetVersion(); }

void DeviceSession::make_controls()
{
    if (!_feld)
        return;
    _sp = std::make_unique<Feld::SignalPath>(_feld);
    _sf = std::make_unique<Feld::SystemFunc>(_feld);
}

const std::shared_ptr<Feld::FeldSystem>& DeviceSession::require_system() const { return require_device(_feld); }

Feld::SignalPath& DeviceSession::_require_sp() const { return *require_device(_sp); }

Feld::SystemFunc& DeviceSession::_require_sf() const { return *require_device(_sf); }

std::string DeviceSession::conn_port() const { return require_system()->ConnPort(); }

std::string DeviceSession::controller_model() const { return require_system()->Ctlr().Model(); }

std::string DeviceSession::controller_description() const { return require_system()->Ctlr().Description(); }

std::string DeviceSession::controller_version() const { return require_system()->Ctlr().GetVersion().ToString(); }

std::string DeviceSession::synthesiser_version() const { return require_system()->Synth().GetVersion().ToString(); }

void DeviceSession::set_amplitude_control_independent()
{
    _require_sp().SwitchRFAmplitudeControlSource(Feld::SignalPath::AmplitudeControl::INDEPENDENT);
}

void DeviceSession::set_dds_power(double percent) { _require_sp().UpdateDDSPowerLevel(Feld::Percent(percent)); }

void DeviceSession::set_channel_amplitude(Feld::RFChannel channel, double percent)
{
    _require_sp().UpdateRFAmplitude(Feld::SignalPath::AmplitudeControl::INDEPENDENT, Feld::Percent(percent), channel);
}

void DeviceSession::enable_amplifier(bool enable) { _require_sf().EnableAmplifier(enable); }

void DeviceSession::enable_rf_channels(bool enable) { _require_sf().EnableRFChannels(enable, enable); }

void DeviceSession::enable_image_path_compensation()
{
    _require_sp().EnableImagePathCompensation(
        Feld::SignalPath::Compensation::ACTIVE, Feld::SignalPath::Compensation::ACTIVE);
}

void DeviceSession::disconnect() noexcept
{
    if (!_feld)
        return;
    // A flag, not std::call_once: a call_once whose function raises leaves its flag stuck where
    // the C++ runtime builds it on pthread_once, and the next call waits for ever.
    if (_disconnected.exchange(true))
        return;
    try {
        _feld->Disconnect();
    } catch (...) {
        // A link that cannot even be closed leaves nothing more to do.
    }
}
