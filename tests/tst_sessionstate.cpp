// SPDX-License-Identifier: GPL-3.0-or-later
// The session's one picture of the device, without a widget: what each way a playback stops, an
// amplifier switch fails and a compensation step ends leaves in the model, checked against what the
// simulated device does; one session per port; and the typed reports the procedures hand out.

#include "SessionRig.h"
#include "SimWorld.h"
#include "device/CompensationTransfer.h"
#include "device/DeviceSession.h"
#include "device/DeviceState.h"
#include "device/HeldWakes.h"
#include "device/ProjectDownload.h"
#include "device/SelectorTexts.h"
#include "device/SessionPlayback.h"

#include <feld/Compensation.h>
#include <feld/Image.h>

#include <QDeadlineTimer>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

Q_DECLARE_METATYPE(PlaybackState::Phase)
Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(std::optional<Feld::Sim::FaultAction>)

namespace {

using namespace std::chrono_literals;
using Phase = PlaybackState::Phase;
using Mode = Feld::Sim::PlayerState::Mode;

constexpr const char* kPort = "SIM0";
constexpr int kDeadlineMs = 10000;

Feld::Image image_of(const std::string& name, int points)
{
    Feld::Image image(name);
    for (int i = 0; i < points; ++i)
        image.push_back(Feld::ImagePoint());
    return image;
}

Mode device_mode() { return Feld::Sim::Device(kPort).Player().mode; }

/// A connected session with one downloaded image, and a playback run on a thread of its own, as
/// the module runs it.
struct PlayRig {
    std::shared_ptr<DeviceSession> session = connected_session();
    Feld::Image image;
    std::mutex lock;
    QStringList lines; // guarded by lock
    std::shared_ptr<ImagePlayback> run;
    ImagePlayback::Outcome outcome;
    std::thread runner;
    std::atomic<bool> played { false };

    explicit PlayRig(int points)
        : image(image_of("ramp", points))
    {
        const DownloadOutcome done = download_project(
            *session, { image }, 5s, StepWait {}, [](const Report&) {}, [](int, int) {});
        Q_ASSERT(done.ok);
    }

    ~PlayRig()
    {
        if (runner.joinable()) {
            session->playback().request_stop(SelectorText::kImmediate, sink());
            runner.join();
        }
        session->disconnect();
    }

    ReportSink sink()
    {
        return [this](const Report& line) {
            std::lock_guard held(lock);
            lines << line.text;
        };
    }

    /// Plays the image (`repeats` passes, or for ever) and waits until the device plays it and the
    /// session has heard so: the device's mode changes inside Play, before the session hears.
    bool play(const QString& clock, double user_khz, const QString& trigger, std::optional<int> repeats = {})
    {
        const PlaybackSettings settings { clock, user_khz, 1, trigger, SelectorText::kGraceful, repeats };
        const SessionPlayback::Prepared found = session->playback().prepare("ramp", settings, sink());
        run = session->playback().begin(found, image, settings);
        runner = std::thread([this] {
            outcome = run->run(
                sink(), [](bool) {}, [this] { played = true; });
        });
        return QTest::qWaitFor(
            [this] { return played && phase() == Phase::Playing && device_mode() != Mode::IDLE; }, kDeadlineMs);
    }

    void stop(const QString& style)
    {
        session->playback().request_stop(style, sink());
        if (runner.joinable())
            runner.join();
    }

    PlaybackState playback() const { return session->state().snapshot().playback; }
    Phase phase() const { return playback().phase; }

    QStringList logged()
    {
        std::lock_guard held(lock);
        return lines;
    }
};

/// Watches the model and the device until the model reads idle: the model must never read idle
/// while the device still plays. How long after the device the model read idle; empty when it did
/// not within the deadline, or read idle too early (the second member says which).
std::pair<std::optional<std::chrono::milliseconds>, bool> model_idle_after_device(const PlayRig& rig)
{
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> device_idle;
    const QDeadlineTimer deadline(kDeadlineMs);
    while (!deadline.hasExpired()) {
        // The model first: an idle model must find the device idle already.
        const bool model_says_idle = rig.phase() == Phase::Idle;
        const bool device_is_idle = device_mode() == Mode::IDLE;
        if (device_is_idle && !device_idle)
            device_idle = Clock::now();
        if (model_says_idle) {
            if (!device_is_idle)
                return { std::nullopt, true };
            return { std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *device_idle), false };
        }
        std::this_thread::sleep_for(1ms);
    }
    return { std::nullopt, false };
}

} // namespace

class TestSessionState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { reset_world({ fast_system(kPort) }); }
    void cleanup() { Feld::Sim::ClearFaults(); }

    // What the model reads once the playback's own run has ended, and what a further Stop does.
    void stops_data()
    {
        QTest::addColumn<QString>("clock");
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("style");
        QTest::addColumn<int>("refused"); // which Stop the device refuses: 0 none, -1 every one
        QTest::addColumn<Phase>("after"); // once the run has ended
        QTest::addColumn<bool>("run_ok");

        const QString internal = SelectorText::kUserDefinedClock;
        const QString continuous = SelectorText::kContinuous;
        QTest::newRow("immediate") << internal << continuous << SelectorText::kImmediate << 0 << Phase::Idle << true;
        QTest::newRow("refused stop") << internal << continuous << SelectorText::kGraceful << -1 << Phase::Unknown
                                      << false;
        QTest::newRow("refused immediate stop")
            << internal << continuous << SelectorText::kImmediate << -1 << Phase::Unknown << false;
        QTest::newRow("external clock") << SelectorText::kExternalClock << continuous << SelectorText::kGraceful << 0
                                        << Phase::Stopping << true;
        QTest::newRow("external gate") << internal << SelectorText::kExternalGate << SelectorText::kGraceful << 0
                                       << Phase::Stopping << true;
        // The first, immediate Stop ended it; the playback's own second Stop fails on a device that
        // is idle already, which changes nothing.
        QTest::newRow("second stop refused after an immediate one")
            << internal << continuous << SelectorText::kImmediate << 2 << Phase::Idle << false;
    }

    void stops()
    {
        QFETCH(QString, clock);
        QFETCH(QString, trigger);
        QFETCH(QString, style);
        QFETCH(int, refused);
        QFETCH(Phase, after);
        QFETCH(bool, run_ok);
        // A pass of 8 s: nothing here ends by the pass's own time.
        PlayRig rig(800);
        QVERIFY(rig.play(clock, 0.1, trigger));
        if (refused != 0)
            Feld::Sim::AddFault(raise_fault("ImagePlayer.Stop", "Stop refused: link busy", std::max(refused, 0)));

        rig.stop(style);

        QCOMPARE(rig.outcome.ok, run_ok);
        QCOMPARE(rig.phase(), after);
        // The device agrees wherever the model claims to know.
        if (after == Phase::Idle)
            QCOMPARE(device_mode(), Mode::IDLE);
        if (after == Phase::Unknown) {
            QVERIFY(device_mode() != Mode::IDLE);
            const PlaybackState state = rig.playback();
            QVERIFY(state.failure);
            QCOMPARE(state.failure->words, QStringLiteral("Stop refused: link busy"));
            QCOMPARE(state.image, QStringLiteral("ramp"));
            const DeviceState whole = rig.session->state().snapshot();
            QVERIFY(whole.last_failure && whole.last_failure->failure);
            QCOMPARE(whole.last_failure->failure->kind, FailureKind::DeviceRefused);
        }
        if (after == Phase::Stopping)
            QVERIFY(!rig.playback().expected_end);

        // Where the device may still play, a Stop still has somewhere to go.
        QCOMPARE(rig.session->playback().can_stop(), after != Phase::Idle);
        Feld::Sim::ClearFaults();
        QCOMPARE(rig.session->playback().request_stop(SelectorText::kImmediate, rig.sink()), after != Phase::Idle);
        QCOMPARE(rig.phase(), Phase::Idle);
        QCOMPARE(device_mode(), Mode::IDLE);
        QVERIFY(!rig.session->playback().can_stop());
    }

    // A graceful stop ends with the pass under way, on the device's time: the model reads stopping
    // until then and idle no earlier than the device.
    void graceful_stop_of_a_long_pass_data()
    {
        QTest::addColumn<int>("latency_ms");
        QTest::newRow("no latency") << 0;
        // Play and Stop then take time on the link: the pass's end must still not come early.
        QTest::newRow("30 ms latency") << 30;
    }

    void graceful_stop_of_a_long_pass()
    {
        QFETCH(int, latency_ms);
        Feld::Sim::SystemSpec system = fast_system(kPort);
        system.properties.latency = std::chrono::milliseconds(latency_ms);
        reset_world({ system });
        // 1,000 points at 1 kHz: a pass of 1 s.
        PlayRig rig(1000);
        QVERIFY(rig.play(SelectorText::kUserDefinedClock, 1.0, SelectorText::kContinuous));
        QTest::qWait(300);
        rig.stop(SelectorText::kGraceful);
        QVERIFY(rig.outcome.ok);
        QCOMPARE(rig.phase(), Phase::Stopping);
        QVERIFY(rig.playback().expected_end);
        QCOMPARE(device_mode(), Mode::STOPPING);

        using Clock = std::chrono::steady_clock;
        std::optional<Clock::time_point> device_idle;
        std::optional<Clock::time_point> model_idle;
        const QDeadlineTimer deadline(kDeadlineMs);
        while (!model_idle && !deadline.hasExpired()) {
            // The model first: an idle model must find the device idle already.
            const bool model_says_idle = rig.phase() == Phase::Idle;
            const bool device_is_idle = device_mode() == Mode::IDLE;
            if (device_is_idle && !device_idle)
                device_idle = Clock::now();
            if (model_says_idle) {
                QVERIFY2(device_is_idle, "the model read idle while the device still played");
                model_idle = Clock::now();
            }
            std::this_thread::sleep_for(1ms);
        }
        QVERIFY(model_idle && device_idle);
        QVERIFY2(*model_idle - *device_idle <= 100ms + std::chrono::milliseconds(latency_ms),
            qPrintable(
                QStringLiteral("%1 ms late")
                    .arg(std::chrono::duration_cast<std::chrono::milliseconds>(*model_idle - *device_idle).count())));
        QVERIFY(!rig.session->playback().can_stop());
    }

    // A finite playback ends on the device after its passes, with no Stop; the model reads idle then,
    // never before the device, and the line names the passes.
    void finite_playback_ends_on_its_own_data()
    {
        QTest::addColumn<int>("latency_ms");
        QTest::addColumn<int>("repeats");
        QTest::newRow("one pass") << 0 << 1;
        QTest::newRow("three passes") << 0 << 3;
        QTest::newRow("three passes, 30 ms latency") << 30 << 3;
    }

    void finite_playback_ends_on_its_own()
    {
        QFETCH(int, latency_ms);
        QFETCH(int, repeats);
        Feld::Sim::SystemSpec system = fast_system(kPort);
        system.properties.latency = std::chrono::milliseconds(latency_ms);
        reset_world({ system });
        // 300 points at 1 kHz: passes of 0.3 s.
        PlayRig rig(300);
        const std::uint64_t passes_before = Feld::Sim::Device(kPort).Player().passes_completed;
        QVERIFY(rig.play(SelectorText::kUserDefinedClock, 1.0, SelectorText::kContinuous, repeats));
        QCOMPARE(rig.playback().repeats, std::optional<int>(repeats));
        // Known once Play has returned: with latency, after the device began.
        QTRY_VERIFY(rig.playback().expected_end);

        const auto [late, early] = model_idle_after_device(rig);
        QVERIFY2(!early, "the model read idle while the device still played");
        QVERIFY(late);
        QVERIFY2(*late <= 200ms + std::chrono::milliseconds(latency_ms), qPrintable(QString::number(late->count())));
        rig.runner.join();
        QVERIFY(rig.outcome.ok);
        QCOMPARE(Feld::Sim::Device(kPort).Player().passes_completed - passes_before, std::uint64_t(repeats));
        const QStringList calls = journal_calls(kPort);
        QVERIFY(calls.contains(R"(ImagePlayer("ramp").Config(rpts=PROGRAM, clk=INTERNAL, trig=CONTINUOUS))"));
        QVERIFY(!calls.filter(QStringLiteral(".Stop(")).size());
        QCOMPARE(rig.logged(),
            QStringList({ QStringLiteral("[Play] ramp | clock=User defined (1.000 kHz) | trigger=Continuous | rpts=%1")
                              .arg(repeats),
                QStringLiteral("[Play] ramp ended after %1 passes.").arg(repeats) }));
        QVERIFY(!rig.session->playback().running());
    }

    // A graceful stop of a finite playback ends with the pass under way, or with its last pass when
    // that comes first; the end on an external gate is not known.
    void graceful_stop_of_a_finite_playback_data()
    {
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<int>("repeats");
        QTest::newRow("many passes left") << SelectorText::kContinuous << 5;
        QTest::newRow("in the last pass") << SelectorText::kContinuous << 1;
        QTest::newRow("external gate") << SelectorText::kExternalGate << 2;
    }

    void graceful_stop_of_a_finite_playback()
    {
        QFETCH(QString, trigger);
        QFETCH(int, repeats);
        const bool gate = trigger == SelectorText::kExternalGate;
        // 1000 points at 1 kHz: passes of 1 s, so that a slow machine still stops within the first.
        PlayRig rig(1000);
        QVERIFY(rig.play(SelectorText::kUserDefinedClock, 1.0, trigger, repeats));
        QCOMPARE(rig.playback().expected_end.has_value(), !gate);
        QTest::qWait(100);
        rig.stop(SelectorText::kGraceful);
        QCOMPARE(rig.phase(), Phase::Stopping);
        QCOMPARE(rig.playback().expected_end.has_value(), !gate);
        if (gate) {
            rig.session->playback().request_stop(SelectorText::kImmediate, rig.sink());
            QCOMPARE(rig.phase(), Phase::Idle);
            return;
        }
        const auto [late, early] = model_idle_after_device(rig);
        QVERIFY2(!early, "the model read idle while the device still played");
        QVERIFY(late && *late <= 200ms);
    }

    void repeats_below_one_are_refused()
    {
        PlayRig rig(8);
        const PlaybackSettings settings { SelectorText::kUserDefinedClock, 1.0, 1, SelectorText::kContinuous,
            SelectorText::kGraceful, 0 };
        const SessionPlayback::Prepared found = rig.session->playback().find("ramp");
        try {
            rig.session->playback().begin(found, rig.image, settings);
            QFAIL("a playback of 0 passes began");
        } catch (const DeviceFailure& refused) {
            QCOMPARE(refused.failure().kind, FailureKind::BadArgument);
        }
        QVERIFY(!rig.session->playback().running());
    }

    // An immediate Stop while the pass runs out ends it at once, in the device and the model.
    void immediate_stop_while_stopping()
    {
        PlayRig rig(1000);
        QVERIFY(rig.play(SelectorText::kUserDefinedClock, 0.1, SelectorText::kContinuous));
        rig.stop(SelectorText::kGraceful);
        QCOMPARE(rig.phase(), Phase::Stopping);
        QVERIFY(rig.session->playback().request_stop(SelectorText::kImmediate, rig.sink()));
        QCOMPARE(rig.phase(), Phase::Idle);
        QCOMPARE(device_mode(), Mode::IDLE);
    }

    void amplifier_switch_data()
    {
        QTest::addColumn<QString>("failing"); // the call that raises
        QTest::addColumn<std::optional<bool>>("amplifier");
        QTest::addColumn<std::optional<bool>>("rf_channels");

        QTest::newRow("switched") << QString() << std::optional<bool>(true) << std::optional<bool>(true);
        QTest::newRow("amplifier refused") << "EnableAmplifier" << std::optional<bool>() << std::optional<bool>();
        QTest::newRow("RF channels refused")
            << "EnableRFChannels" << std::optional<bool>(true) << std::optional<bool>();
    }

    void amplifier_switch()
    {
        QFETCH(QString, failing);
        QFETCH(std::optional<bool>, amplifier);
        QFETCH(std::optional<bool>, rf_channels);
        auto session = connected_session();
        if (!failing.isEmpty())
            Feld::Sim::AddFault(raise_fault(failing.toStdString(), "interlock open"));
        QList<Report> lines;

        session->apply_amplifier(true, [&lines](const Report& line) { lines << line; });

        const DeviceState state = session->state().snapshot();
        QCOMPARE(state.rf.amplifier, amplifier);
        QCOMPARE(state.rf.rf_channels, rf_channels);
        QCOMPARE(lines.first().text, QStringLiteral("[AMP] Toggle -> True"));
        QVERIFY(!lines.first().is_failure());
        if (failing.isEmpty()) {
            QCOMPARE(lines.size(), 1);
            QVERIFY(!state.rf.failure);
            QVERIFY(!state.last_failure);
            return;
        }
        QVERIFY(state.rf.failure);
        QCOMPARE(state.rf.failure->library_text, QStringLiteral("interlock open"));
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.last().is_failure());
        QCOMPARE(state.last_failure, std::optional<Report>(lines.last()));
        session->disconnect();
    }

    // However a compensation step ends, the model shows no step afterwards; while it waits, it
    // shows the step with its seconds.
    void compensation_step_clears_data()
    {
        using Action = std::optional<Feld::Sim::FaultAction>;
        QTest::addColumn<Action>("action"); // on StartDownload; none: verified
        QTest::addColumn<bool>("fails");

        QTest::newRow("verified") << Action() << false;
        QTest::newRow("false start") << Action(Feld::Sim::FaultAction::RETURN_FALSE) << true;
        QTest::newRow("time-out") << Action(Feld::Sim::FaultAction::NO_EVENT) << true;
        QTest::newRow("refused") << Action(Feld::Sim::FaultAction::RAISE) << true;
    }

    void compensation_step_clears()
    {
        QFETCH(std::optional<Feld::Sim::FaultAction>, action);
        QFETCH(bool, fails);
        auto session = connected_session();
        if (action) {
            Feld::Sim::FaultRule rule;
            rule.op = "CompensationTableDownload.StartDownload";
            rule.action = *action;
            rule.text = "no room";
            Feld::Sim::AddFault(rule);
        }
        QStringList steps;
        const int observer = session->state().observe([&steps](const DeviceState& state) {
            if (state.compensation)
                steps << state.compensation->action;
        });
        const CompensationTransfer transfer(session, 600ms, StepWait { 200ms, {}, {} });
        const Feld::CompensationTable table({ Feld::CompensationPoint(Feld::Percent(50.0), Feld::Degrees(0.0)),
                                                Feld::CompensationPoint(Feld::Percent(60.0), Feld::Degrees(-5.0)) },
            Feld::MHz(40.0), Feld::MHz(160.0), Feld::RFChannel(1));

        bool raised = false;
        try {
            transfer.download_global(table);
        } catch (const std::exception&) {
            raised = true;
        }
        session->state().unobserve(observer);

        QCOMPARE(raised, fails);
        QVERIFY(steps.contains(QStringLiteral("download global LUT")));
        const DeviceState state = session->state().snapshot();
        QVERIFY(!state.compensation);
        QCOMPARE(state.last_failure.has_value(), fails);
        session->disconnect();
    }

    // A second session on a port this process holds is refused before the link is touched, so the
    // first keeps its connection; the port is free again once the first is gone.
    void one_session_per_port()
    {
        const std::shared_ptr<DeviceSession> first = DeviceSession::connect_port(kPort);
        Feld::Sim::ClearJournal();
        try {
            DeviceSession::connect_port(kPort);
            QFAIL("a second session on the same port was made");
        } catch (const DeviceFailure& refused) {
            QCOMPARE(refused.failure().kind, FailureKind::Busy);
            QCOMPARE(QString::fromUtf8(refused.what()),
                QStringLiteral("The system on port 'SIM0' is already connected in this program."));
        }
        QVERIFY(journal_calls(kPort).isEmpty());
        QVERIFY(Feld::Sim::Device(kPort).Connected());
        first->disconnect();
        const std::shared_ptr<DeviceSession> again = DeviceSession::connect_port(kPort);
        QVERIFY(again);
        again->disconnect();
    }

    void port_not_found()
    {
        try {
            DeviceSession::connect_port("NOWHERE");
            QFAIL("a session on a port no scan lists was made");
        } catch (const DeviceFailure& missing) {
            QCOMPARE(missing.failure().kind, FailureKind::NotFound);
            QCOMPARE(QString::fromUtf8(missing.what()), QStringLiteral("No system found on port 'NOWHERE'."));
        }
        // The failed attempt holds nothing.
        DeviceSession::connect_port(kPort)->disconnect();
    }

    // The project download reports its lines and the model follows it to the end.
    void download_reports_and_model()
    {
        auto session = connected_session();
        QStringList lines;
        QList<int> progress;
        QList<int> shown_index;
        const int observer = session->state().observe([&shown_index](const DeviceState& state) {
            if (state.images.phase == ImagesState::Phase::Downloading)
                shown_index << state.images.index;
        });
        const DownloadOutcome outcome = download_project(
            *session, { image_of("a", 4), image_of("b", 4) }, 5s, StepWait {},
            [&lines](const Report& line) { lines << line.text; }, [&progress](int done, int) { progress << done; });
        session->state().unobserve(observer);

        QVERIFY(outcome.ok);
        QCOMPARE(lines, QStringList({ "[DL] 1/2 Download+Verify: a", "[DL] 2/2 Download+Verify: b" }));
        QCOMPARE(progress, QList<int>({ 1, 2 }));
        QVERIFY(shown_index.contains(1) && shown_index.contains(2));
        const DeviceState state = session->state().snapshot();
        QCOMPARE(state.images.phase, ImagesState::Phase::Ready);
        QVERIFY(state.images.table->contains("a") && state.images.table->contains("b"));
        session->disconnect();
    }

    // A thread that holds its wakes tells the observers of each image once that image's transfer
    // has started, not on the way to it; one that does not, at once.
    void download_tells_observers_data()
    {
        QTest::addColumn<bool>("held");
        QTest::addColumn<QList<int>>("started_when_told");
        QTest::newRow("held wakes: after the image's StartDownload") << true << QList<int> { 1, 2, 3 };
        QTest::newRow("no hold: before it") << false << QList<int> { 0, 1, 2 };
    }

    void download_tells_observers()
    {
        QFETCH(bool, held);
        QFETCH(QList<int>, started_when_told);
        auto session = connected_session();
        Feld::Sim::ClearJournal();
        QList<int> started;
        const int observer = session->state().observe([&started](const DeviceState& state) {
            if (state.images.phase == ImagesState::Phase::Downloading)
                started << int(journal_calls(kPort).filter(QStringLiteral(".StartDownload()")).size());
        });
        std::optional<HeldWakes> hold;
        if (held)
            hold.emplace();
        const DownloadOutcome outcome = download_project(
            *session, { image_of("a", 4), image_of("b", 4), image_of("c", 4) }, 5s, StepWait {}, [](const Report&) {},
            [](int, int) {});
        hold.reset();
        session->state().unobserve(observer);

        QVERIFY(outcome.ok);
        QCOMPARE(started, started_when_told);
        QCOMPARE(session->state().snapshot().images.phase, ImagesState::Phase::Ready);
        session->disconnect();
    }

    // Play's look-up: a name missing from the table is looked for again on the device, then refused
    // with its kind.
    void not_found_is_typed()
    {
        PlayRig rig(8);
        try {
            rig.session->playback().find("absent");
            QFAIL("an absent image was found");
        } catch (const DeviceFailure& missing) {
            QCOMPARE(missing.failure().kind, FailureKind::NotFound);
            QCOMPARE(
                QString::fromUtf8(missing.what()), QStringLiteral("Image 'absent' not found in device image table."));
        }
        QVERIFY(journal_calls(kPort).contains(QStringLiteral("ImageTableViewer()")));
    }
};

QTEST_MAIN(TestSessionState)
#include "tst_sessionstate.moc"
