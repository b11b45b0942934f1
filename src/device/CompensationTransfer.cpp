// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/CompensationTransfer.h"

#include "device/AwaitedStep.h"
#include "device/DeviceReport.h"
#include "device/DeviceSession.h"
#include "device/DeviceState.h"
#include "device/LoadedLut.h"

#include <feld/Compensation.h>
#include <feld/Events.h>
#include <feld/Types.h>

#include <exception>
#include <utility>
#include <variant>
#include <vector>

namespace {

namespace Events = Feld::CompensationEvents;

// Watched, subscribed and unsubscribed in this order.
const std::vector<int> kCompEvents {
    Events::DOWNLOAD_FINISHED,
    Events::DOWNLOAD_ERROR,
    Events::VERIFY_SUCCESS,
    Events::VERIFY_FAIL,
};

// Fields not passed here, such as the seconds or the library's text, keep their defaults; a caller
// that has them sets them on the result.
Failure table_failure(FailureKind kind, const QString& label, const QString& phase, const QString& words)
{
    Failure failure;
    failure.kind = kind;
    failure.subject = label;
    failure.phase = phase;
    failure.words = words;
    return failure;
}

// A table no LUT file could hold (an amplitude of inf %, say) is refused before it reaches the
// device: the device would take it, verify it and keep it in its non-volatile memory.
void refuse_unfit(const Feld::CompensationTable& table, const QString& label)
{
    // An empty result means that the table is fit.
    const std::optional<std::string> problem = lut_table_problem(table);
    if (!problem)
        return;
    // The same text serves as the exception's what() and as the failure's words, so the log line
    // and the panel agree.
    const QString text = QStringLiteral("Refused the %1: %2").arg(label, QString::fromStdString(*problem));
    throw DeviceFailure(text, table_failure(FailureKind::BadArgument, label, {}, text));
}

// A download's error event in plain words, with the device's own name for its code.
Failure download_failure(const QueuedEvent& event, const QString& label)
{
    const QString phase = QStringLiteral("download");
    // The code is read only from a DOWNLOAD_ERROR whose first argument holds an int. Any other
    // event that ended the download, for example a VERIFY_FAIL, leaves the pointer null and gets
    // the general words below.
    const int* code = event.message == Events::DOWNLOAD_ERROR && !event.args.empty()
        ? std::get_if<int>(&event.args.front())
        : nullptr;
    if (!code)
        return table_failure(FailureKind::DeviceRefused, label, phase,
            QStringLiteral("The device refused the %1; nothing of it was verified.").arg(label));
    switch (*code) {
    case Feld::DownloadError::REJECTED:
        return table_failure(FailureKind::DeviceRefused, label, phase,
            QStringLiteral("The device rejected the %1 (REJECTED); nothing of it was verified.").arg(label));
    // Unlike a rejection, a lost link or a cancelled download may leave part of the table in the
    // device, so both count as TransferAborted and their words say so.
    case Feld::DownloadError::LINK_LOST:
        return table_failure(FailureKind::TransferAborted, label, phase,
            QStringLiteral("The link to the system was lost during the download of the %1 (LINK_LOST); the "
                           "device may hold part of it, not verified.")
                .arg(label));
    case Feld::DownloadError::CANCELLED:
        return table_failure(FailureKind::TransferAborted, label, phase,
            QStringLiteral("The download of the %1 was cancelled (CANCELLED); the device may hold part of it, not "
                           "verified.")
                .arg(label));
    default:
        // An unlisted code is still shown as its number: 42 reads "(error 42)".
        return table_failure(FailureKind::DeviceRefused, label, phase,
            QStringLiteral("The device refused the %1 (error %2); nothing of it was verified.").arg(label).arg(*code));
    }
}

// The result is the failure's phase and is also put into the operator's sentences, so changing a
// word here changes both.
QString step_phase(CompensationTransfer::Step step)
{
    return step == CompensationTransfer::Step::Download ? QStringLiteral("download") : QStringLiteral("verify");
}

using Clock = std::chrono::steady_clock;

// Shows `step` in the session's model from now until the action ends, however it ends.
class StepShown {
public:
    explicit StepShown(DeviceSession& session)
        : _session(session)
    {
    }
    // Runs on a normal return and while an exception unwinds, so a step that fails does not stay
    // shown in the model.
    ~StepShown()
    {
        _session.state().change([](DeviceState& state) { state.compensation.reset(); });
    }
    // A copy would clear the model when it was destroyed, possibly while the step is still
    // running.
    StepShown(const StepShown&) = delete;
    StepShown& operator=(const StepShown&) = delete;

private:
    DeviceSession& _session;
};

void show_step(DeviceSession& session, const CompensationState& step)
{
    session.state().change([&step](DeviceState& state) { state.compensation = step; });
}

} // namespace

CompensationTransfer::CompensationTransfer(std::shared_ptr<DeviceSession> session,
    std::chrono::milliseconds step_timeout, StepWait wait, StepStarted step_started, SwitchSent switch_sent)
    : _session(session ? std::move(session) : std::make_shared<DeviceSession>())
    , _step_timeout(step_timeout)
    , _wait(std::move(wait))
    , _step_started(std::move(step_started))
    , _switch_sent(std::move(switch_sent))
{
}

QString CompensationTransfer::result_name(int code)
{
    switch (code) {
    case Events::DOWNLOAD_FINISHED:
        return QStringLiteral("download_finished");
    case Events::DOWNLOAD_ERROR:
        return QStringLiteral("download_error");
    case Events::VERIFY_SUCCESS:
        return QStringLiteral("verify_success");
    case Events::VERIFY_FAIL:
        return QStringLiteral("verify_fail");
    default:
        // A code outside the four watched ones appears as its decimal number, so a failure text
        // names the event in either case.
        return QString::number(code);
    }
}

QString CompensationTransfer::channel_label(int channel) { return QStringLiteral("CH%1").arg(channel); }

int CompensationTransfer::await_step(
    Feld::CompensationTableDownload& download, Step step, const QString& label, const QString& action) const
{
    // Only the code is passed on; download_table calls _await itself for the download, because
    // download_failure needs the event's arguments too.
    return _await(download, step, label, action).message;
}

QueuedEvent CompensationTransfer::_await(
    Feld::CompensationTableDownload& download, Step step, const QString& label, const QString& action) const
{
    // The step's seconds go to the model between the wait's slices.
    const Clock::time_point start = Clock::now();
    // The hook below works on its own copy of this value, so the copy shown at the start keeps its
    // zero elapsed time.
    CompensationState shown { action, false, std::chrono::milliseconds(0), _step_timeout };
    StepWait wait = _wait;
    // Wraps the caller's hook instead of replacing it: the model gets the new seconds first, then
    // the hook runs. The lambda is mutable because it updates its own `shown`, and it holds
    // `this`, so this object has to stay alive for the whole wait.
    wait.between_slices = [this, shown, start, hook = _wait.between_slices]() mutable {
        shown.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        show_step(*_session, shown);
        if (hook)
            hook();
    };
    // Subscribed before the step starts, so a result that comes at once is queued and not lost.
    // The waiter belongs to this step alone: an event left over in the download's waiter cannot
    // decide the verification.
    AwaitedStep awaited(event_source(download), kCompEvents, wait);
    // Created before the first show_step, so anything that raises from there on, the callback
    // included, still clears the model.
    const StepShown step_shown(*_session);
    show_step(*_session, shown);
    if (_step_started)
        _step_started(action);
    const bool started = step == Step::Download ? download.StartDownload() : download.StartVerify();
    // A false start raises at once, since waiting for an event would only use up the whole
    // time-out and hide the cause.
    if (!started) {
        const QString call = step == Step::Download ? QStringLiteral("StartDownload") : QStringLiteral("StartVerify");
        throw DeviceFailure(QStringLiteral("%1 returned False for %2").arg(call, label),
            table_failure(FailureKind::DeviceRefused, label, step_phase(step),
                QStringLiteral("The device did not start the %1 of the %2.").arg(step_phase(step), label)));
    }
    const std::optional<QueuedEvent> event = awaited.await(_step_timeout);
    if (!event) {
        Failure failure = table_failure(FailureKind::TimeOut, label, step_phase(step),
            QStringLiteral("Time-out: no %1 result for the %2 within %3 s.")
                .arg(step_phase(step), label)
                .arg(std::chrono::duration_cast<std::chrono::seconds>(_step_timeout).count()));
        // Whole seconds, cut and not rounded: a time-out of 2500 ms is reported as 2, here and in
        // the words above.
        failure.seconds = int(std::chrono::duration_cast<std::chrono::seconds>(_step_timeout).count());
        throw DeviceFailure(QStringLiteral("Timed out waiting for %1 result").arg(action), failure);
    }
    return *event;
}

void CompensationTransfer::download_table(const Feld::CompensationTable& table, const QString& label) const
{
    // Checked before the system is asked for, so an unfit table is reported as a bad argument in
    // trial mode as well.
    refuse_unfit(table, label);
    Feld::CompensationTableDownload download(_session->require_system(), table);

    // The one `download` object serves both steps and has to live until GetVerifyError has been
    // read. The verification starts only after DOWNLOAD_FINISHED; any other event ends the
    // transfer here.
    const QueuedEvent downloaded = _await(download, Step::Download, label, QStringLiteral("download %1").arg(label));
    if (downloaded.message != Events::DOWNLOAD_FINISHED)
        throw DeviceFailure(QStringLiteral("Download failed for %1: %2").arg(label, result_name(downloaded.message)),
            download_failure(downloaded, label));

    const int verified = await_step(download, Step::Verify, label, QStringLiteral("verify %1").arg(label));
    if (verified != Events::VERIFY_SUCCESS) {
        // The verify event decides that the step failed; the device's error number is asked for
        // separately.
        const int code = download.GetVerifyError();
        Failure failure = table_failure(FailureKind::VerifyFailed, label, QStringLiteral("verify"),
            QStringLiteral("Read-back of the %1 differs from the file (device error %2); the device holds a table "
                           "that was not verified.")
                .arg(label)
                .arg(code));
        throw DeviceFailure(
            QStringLiteral("Verify failed for %1: %2 (error=%3)").arg(label, result_name(verified)).arg(code), failure);
    }
}

void CompensationTransfer::_enable_compensation() const
{
    // Stays empty when the switch took, which is how the callback tells the two outcomes apart.
    std::optional<QString> raised;
    try {
        _session->enable_image_path_compensation();
    } catch (const std::exception& error) {
        // The tables are worth downloading whether or not the switch took.
        raised = QString::fromUtf8(error.what());
    }
    if (_switch_sent)
        _switch_sent(raised);
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): a copy of its own, see the header
void CompensationTransfer::download_global(Feld::CompensationTable table) const
{
    // The failure is noted here, around the whole action; download_table and await_step called
    // directly raise without noting anything. The table is checked before the switch is sent, so a
    // refused table leaves compensation as it was.
    _noted([&] {
        refuse_unfit(table, QStringLiteral("global LUT"));
        _enable_compensation();
        download_table(table, QStringLiteral("global LUT"));
    });
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): a copy of its own, see the header
QStringList CompensationTransfer::download_channels(std::map<int, Feld::CompensationTable> tables) const
{
    // Returned only when every channel succeeded; a failure leaves by exception and the labels
    // gathered so far go with it.
    QStringList done;
    _noted([&] {
        // Every table is checked before the first goes: a LUT goes whole or not at all.
        for (const auto& [channel, table] : tables)
            refuse_unfit(table, channel_label(channel) + QStringLiteral(" LUT"));
        // Sent once for all channels, after the checks: if the tables are for channels 1 and 3 and
        // the second is unfit, neither the switch nor channel 1's table is sent.
        _enable_compensation();
        for (const auto& [channel, table] : tables) {
            download_table(table, channel_label(channel) + QStringLiteral(" LUT"));
            done << channel_label(channel);
        }
    });
    return done;
}

void CompensationTransfer::store_global(const Feld::CompensationTable& table, const QString& base) const
{
    _noted([&] { _store(table, base); });
}

void CompensationTransfer::_store(const Feld::CompensationTable& table, const QString& name) const
{
    // The only check on the way from store_global; store_channels has already checked its whole
    // set, so there it is a repeat.
    refuse_unfit(table, name);
    const StepShown step_shown(*_session);
    // A store has no events to wait for, so both times are zero and no hook updates them; the
    // entry stays until Store returns or raises.
    show_step(*_session, CompensationState { name, true, std::chrono::milliseconds(0), std::chrono::milliseconds(0) });
    if (_step_started)
        _step_started(name);
    Feld::CompensationTableDownload store(_session->require_system(), table);
    store.Store(Feld::FileDefault::NON_DEFAULT, name.toStdString());
}

template <class Call> void CompensationTransfer::_noted(Call call) const
{
    try {
        // Rethrown with a bare `throw`, so the caller still catches the original type, with the
        // fields of a DeviceFailure intact. Only the model's copy goes through failure_report and
        // has its words bounded.
        call();
    } catch (const std::exception& error) {
        const Failure failure = failure_of(error);
        _session->state().note(failure_report(QString::fromUtf8(error.what()), failure));
        throw;
    }
}

QStringList CompensationTransfer::store_channels(
    const std::map<int, Feld::CompensationTable>& tables, const QString& base) const
{
    QStringList names;
    _noted([&] {
        // A separate pass before anything is stored, so an unfit table for a later channel does
        // not leave the earlier ones in the device's memory.
        for (const auto& [channel, table] : tables)
            refuse_unfit(table, base + QStringLiteral("_CH") + QString::number(channel));
        for (const auto& [channel, table] : tables) {
            // The name has to be built exactly as in the check above, so that a refusal names the
            // same table. A base of "Cal" with channels 1 and 3 gives "Cal_CH1" and "Cal_CH3".
            const QString name = base + QStringLiteral("_CH") + QString::number(channel);
            _store(table, name);
            names << name;
        }
    });
    return names;
}
