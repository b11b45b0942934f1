// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/DeviceSession.h"

#include "device/DeviceCall.h"
#include "device/DeviceHandles.h"
#include "device/DeviceState.h"
#include "device/RFChannels.h"
#include "device/SessionPlayback.h"
#include "device/SystemScan.h"

#include <feld/SignalPath.h>
#include <feld/System.h>

#include <exception>
#include <set>
#include <utility>
#include <vector>

namespace {

// Connects a device, claims its port for this process, and turns RF calls into report lines and
// model changes. A session made through open() or connect_port() enters its port in one
// process-wide set, and disconnect() or the destructor takes it out again. Calls on the signal
// path and system functions need make_controls() to have run first. The apply functions make the
// device call under the RF lock, collect its lines, and pass them to the model and the sink after
// the lock is released.
QString from_library(const char* text) { return QString::fromUtf8(text); }

// The ports this process holds a session on.
std::mutex held_ports_lock;
std::set<std::string> held_ports; // guarded by held_ports_lock

// The exception and the Failure it carries get the same text, and the port becomes the subject.
DeviceFailure port_failure(FailureKind kind, const std::string& port, const QString& text)
{
    Failure failure;
    failure.kind = kind;
    failure.subject = QString::fromStdString(port);
    failure.words = text;
    return DeviceFailure(text, failure);
}

void claim_port(const std::string& port)
{
    std::lock_guard lock(held_ports_lock);
    // Test and claim are one step under the lock: insert() reports false when the port was already
    // in the set, so two threads can never both claim it.
    if (!held_ports.insert(port).second)
        throw port_failure(FailureKind::Busy, port,
            QStringLiteral("The system on port '%1' is already connected in this program.")
                .arg(QString::fromStdString(port)));
}

} // namespace

DeviceSession::DeviceSession()
    : _model(std::make_shared<DeviceStateModel>())
    , _playback(std::make_shared<SessionPlayback>(nullptr, _model))
{
}

DeviceSession::DeviceSession(std::shared_ptr<Feld::FeldSystem> system)
    : _feld(std::move(system))
    , _model(std::make_shared<DeviceStateModel>())
    , _playback(std::make_shared<SessionPlayback>(_feld, _model))
{
}

DeviceSession::~DeviceSession() { _release_port(); }

std::shared_ptr<DeviceSession> DeviceSession::open(std::shared_ptr<Feld::FeldSystem> system)
{
    // Read before the system is moved into the session. A null system or an unreadable port gives
    // no value; the session is then made without a claim and has nothing to give back later.
    const std::optional<std::string> port = system ? port_of(*system) : std::nullopt;
    if (port)
        claim_port(*port);
    auto session = std::make_shared<DeviceSession>(std::move(system));
    session->_held_port = port;
    return session;
}

std::shared_ptr<DeviceSession> DeviceSession::connect_port(const std::string& port)
{
    // Stays outside the try block: if the port is already held, the Busy error must not reach the
    // handler below, which would erase the claim of the session that holds it. Claiming before the
    // scan also keeps a second caller away from the link.
    claim_port(port);
    std::shared_ptr<DeviceSession> session;
    try {
        std::shared_ptr<Feld::FeldSystem> chosen;
        // A system whose port cannot be read compares unequal to every port and is passed over. If
        // several match, the last one is taken.
        for (const auto& system : scan_systems())
            if (port_of(*system) == port)
                chosen = system;
        if (!chosen)
            throw port_failure(FailureKind::NotFound, port,
                QStringLiteral("No system found on port '%1'.").arg(QString::fromStdString(port)));
        if (const std::optional<QString> failure = connect_system(*chosen)) {
            // Nothing is kept of an attempt that cannot be used.
            try {
                chosen->Disconnect();
            } catch (const std::exception&) {
            }
            Failure refused;
            refused.subject = QString::fromStdString(port);
            refused.words = *failure;
            refused.library_text = *failure;
            throw DeviceFailure(*failure, refused);
        }
        session = std::make_shared<DeviceSession>(chosen);
        // The session owns the claim from here on. Until this assignment the session's destructor
        // gives nothing back, so the handler below has to erase the port itself.
        session->_held_port = port;
    } catch (...) {
        std::lock_guard lock(held_ports_lock);
        held_ports.erase(port);
        throw;
    }
    // A separate try block, because the claim now belongs to the session: disconnect() both closes
    // the link and gives the port back.
    try {
        session->make_controls();
    } catch (...) {
        session->disconnect();
        throw;
    }
    return session;
}

std::optional<std::string> DeviceSession::port_of(const Feld::FeldSystem& system) noexcept
{
    try {
        return system.ConnPort();
    } catch (...) {
        return std::nullopt;
    }
}

void DeviceSession::_release_port() noexcept
{
    if (!_held_port)
        return;
    std::lock_guard lock(held_ports_lock);
    held_ports.erase(*_held_port);
    // Emptied so that a later call does nothing. Without this, the destructor of a session already
    // disconnected would erase the claim a newer session has made on the same port.
    _held_port.reset();
}

std::optional<QString> DeviceSession::connect_system(Feld::FeldSystem& system)
{
    try {
        // The inner block handles a failure of the first Connect() only. An exception not derived
        // from std::exception skips the recovery and ends as "Unknown error" in the outer block.
        try {
            system.Connect();
        } catch (const std::exception& connect_error) {
            // Kept because the recovery can fail too, and the operator is then shown both causes.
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
            // Runs inside the inner handler, so an error here goes to the outer one and its text
            // alone is returned.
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
    // Port and model fall back separately: with port COM3 readable and the model not, the label is
    // "COM3  |  UnknownModel".
    const QString port = QString::fromStdString(port_of(system).value_or("UnknownPort"));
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
    // Names the same amplitude source that set_amplitude_control_independent() switches to.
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
    // An error is swallowed here so that playback is still ended and the port still given back.
    try {
        _feld->Disconnect();
    } catch (...) {
        // A link that cannot even be closed leaves nothing more to do.
    }
    _playback->end();
    // Last, so that no other session of this process can claim the port while this one is still
    // closing its link and ending its playback.
    _release_port();
}

void DeviceSession::report_to(const ReportSink& sink, const Report& report)
{
    // The model comes first, so a sink that reads state() already finds this failure there. Lines
    // that are not failures leave the model unchanged.
    _model->note(report);
    if (sink)
        sink(report);
}

namespace {

// One RF call; a failure becomes the line "{prefix} Failed: {error}", kept in `lines`.
template <class Call> bool rf_call(const char* prefix, Call call, std::vector<Report>& lines)
{
    try {
        call();
        return true;
    } catch (const std::exception& error) {
        lines.push_back(failure_report(
            QStringLiteral("%1 Failed: %2").arg(QLatin1String(prefix), device_error_text(error)), failure_of(error)));
    } catch (...) {
        // An exception of another type carries no text to quote, so fixed wording and a generic
        // failure take its place.
        lines.push_back(
            failure_report(QStringLiteral("%1 Failed: %2").arg(QLatin1String(prefix), unknown_device_error_text()),
                unknown_failure()));
    }
    return false;
}

} // namespace

// The RF calls run one at a time; their lines are told once the lock is free, so that a client that
// hears of them may call again.
bool DeviceSession::apply_dds_power(double percent, const ReportSink& report)
{
    std::vector<Report> lines;
    bool taken = false;
    {
        std::lock_guard lock(_rf_lock);
        taken = rf_call(
            "[DDS]", [&] { set_dds_power(percent); }, lines);
    }
    for (const Report& line : lines)
        report_to(report, line);
    return taken;
}

bool DeviceSession::apply_amplitude(int channel, double percent, const ReportSink& report)
{
    const auto [ch1, ch2] = rf_channel_1_and_2();
    std::vector<Report> lines;
    bool taken = false;
    {
        std::lock_guard lock(_rf_lock);
        // The same test picks the prefix and the channel, so the line always names the channel
        // that was driven. Any value other than 1 selects the second.
        taken = rf_call(
            channel == 1 ? "[CH1]" : "[CH2]", [&] { set_channel_amplitude(channel == 1 ? ch1 : ch2, percent); }, lines);
    }
    for (const Report& line : lines)
        report_to(report, line);
    return taken;
}

bool DeviceSession::apply_amplifier(bool state, const ReportSink& report, bool toggled)
{
    // Told before the device call, so the toggle line precedes whatever lines the switch produces.
    if (toggled)
        report_to(report,
            plain_report(
                QStringLiteral("[AMP] Toggle -> %1").arg(state ? QStringLiteral("True") : QStringLiteral("False"))));
    std::vector<Report> lines;
    bool taken = false;
    std::optional<Failure> unreported;
    {
        std::lock_guard lock(_rf_lock);
        // The sink only stores the lines. Telling them here would hold _rf_lock while client code
        // runs, and a client that answered with another apply call would lock the same
        // non-recursive mutex again.
        taken = _amp_switch.set(*this, state, [&lines](const Report& line) { lines.push_back(line); });
        unreported = _amp_switch.failure();
    }
    for (const Report& line : lines) {
        report_to(report, line);
        // report_to() has just made this failure the model's last one, so it need not be noted a
        // second time.
        if (unreported && line.failure == unreported)
            unreported.reset();
    }
    // A failure no line carries is still the last failure: the status bar shows it.
    if (unreported)
        _model->note(failure_report(unreported->words, *unreported));
    // Read when the model takes it: whichever switch publishes last, the model shows the last switch.
    _model->change([this](DeviceState& model) {
        // Taken while change() holds the model's lock, so the order is model first, then _rf_lock.
        // Code holding _rf_lock must therefore not read or change the model, or two threads could
        // wait for each other.
        std::lock_guard lock(_rf_lock);
        model.rf.amplifier = _amp_switch.amplifier();
        model.rf.rf_channels = _amp_switch.rf_channels();
        model.rf.amplifier_confirmed = _amp_switch.confirmed();
        model.rf.failure = _amp_switch.failure();
    });
    return taken;
}
