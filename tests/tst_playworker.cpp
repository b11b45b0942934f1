// SPDX-License-Identifier: GPL-3.0-or-later
// The playback worker: the clock choice on its own, then whole playbacks on a real thread, checked
// on what the simulator's journal shows was built, configured, played and stopped, and on the
// worker's lines and signals in the order it sent them.

#include "SimWorld.h"
#include "device/ImagePlayback.h"
#include "device/ImageTableMap.h"
#include "workers/PlayWorker.h"

#include <feld/Image.h>
#include <feld/System.h>
#include <feld/Units.h>
#include <feld/sim/Simulator.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>
#include <QTest>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

// Drives the playback code against a simulated device and compares two records of each playback:
// the device calls in the simulator's journal and the signals in the order they reached the test
// thread. `init` builds a fresh simulated system, and `Playback` then runs one worker on its own
// thread and collects its signals through queued connections, so they arrive only while the test
// thread processes events. `StopGate` sits on the log signal to fix the order of the two Stops;
// the race test leaves it out and asserts only what holds under any scheduling. The last test runs
// `ImagePlayback` directly on a plain thread. The enums are declared as metatypes so that they can
// be columns of test data.
Q_DECLARE_METATYPE(Feld::ImageTrigger)
Q_DECLARE_METATYPE(Feld::StopStyle)

namespace {

const std::string kPort = "SIM0";
const char* const kImage = "ramp";
// A hang guard for a loaded sanitiser build; never a claim about speed.
constexpr int kDeadlineMs = 10000;

// The journal's own spelling of a call, compared as a whole string, so spacing and number format
// count. Raw strings keep the inner quotes readable; the literal ends only at a parenthesis
// followed by a quote, which is why the quote followed by a parenthesis inside is harmless.
const QString kCtorImage250 = QStringLiteral(R"(ImagePlayer("ramp", kHz(250.0)))");
const QString kConfigInternal
    = QStringLiteral(R"(ImagePlayer("ramp").Config(rpts=FOREVER, clk=INTERNAL, trig=CONTINUOUS))");
const QString kPlayContinuous = QStringLiteral(R"(ImagePlayer("ramp").Play(CONTINUOUS))");
const QString kStopGraceful = QStringLiteral(R"(ImagePlayer("ramp").Stop(GRACEFULLY))");
const QString kStopImmediate = QStringLiteral(R"(ImagePlayer("ramp").Stop(IMMEDIATELY))");
// 250.000 kHz is the default 250000 Hz of `ImageClock` divided by 1000 and shown with three
// decimals.
const QString kPlayLine250 = QStringLiteral(
    "[Play] ramp | clock=Image file clock (image clk=250.000 kHz) | trigger=Continuous | rpts=FOREVER");
const QString kStopLineGraceful = QStringLiteral("[Stop] Stop requested (Graceful)...");
// These three match the text that the `Playback` recorder builds from the signals, not anything
// the worker prints; change both together.
const QString kPlayingTrue = QStringLiteral("playing_state(true)");
const QString kPlayingFalse = QStringLiteral("playing_state(false)");
const QString kFinishedOk = QStringLiteral("finished(true, Stopped.)");

// Expected record of a failed run, in the same format as the recorder's `finished` entry.
QString finished_fail(const QString& message) { return QStringLiteral("finished(false, %1)").arg(message); }

// Holds the worker at its "[Stop] Stop requested" line until released, so that a test decides what
// happens between the early Stop and the worker's own, whatever the scheduling.
class StopGate {
public:
    // Worker thread.
    void pass(const QString& line)
    {
        // Called for every log line, on whichever thread emits it. The opening parenthesis in the
        // prefix matters: "[Stop] Stop request failed: boom" does not match, so that line is never
        // held.
        if (!line.startsWith(QLatin1String("[Stop] Stop requested (")))
            return;
        // `_arrived` and `_open` are shared by both threads and are touched only under this mutex.
        std::unique_lock lock(_m);
        _arrived = true;
        _cv.notify_all();
        // The wait gives up the mutex, so `wait_arrived` and `release` can get in. If nobody
        // releases the gate, the worker goes on after the deadline instead of hanging; the result
        // is not looked at. A gate that is already open lets the line through at once, because the
        // condition is tested before waiting.
        _cv.wait_for(lock, std::chrono::milliseconds(kDeadlineMs), [&] { return _open; });
    }
    // Test thread: true once the worker is held at the gate.
    bool wait_arrived()
    {
        std::unique_lock lock(_m);
        // The flag is never cleared, so this also returns true at once when the worker got here
        // first. False means that the deadline ran out.
        return _cv.wait_for(lock, std::chrono::milliseconds(kDeadlineMs), [&] { return _arrived; });
    }
    // Opens the gate for good. It may be called before the worker arrives and any number of times,
    // which the tests rely on: they release it and the destructor releases it again.
    void release()
    {
        std::lock_guard lock(_m);
        _open = true;
        _cv.notify_all();
    }

private:
    std::mutex _m;
    std::condition_variable _cv;
    bool _arrived = false;
    bool _open = false;
};

// Clock settings stored in the image, as opposed to those chosen by the user. With the defaults
// the rate wins over the divide, so a test that passes empty braces gets the 250 kHz internal form
// and the 4 goes unused.
struct ImageClock {
    double rate_hz = 250000.0;
    int divide = 4;
};

// One worker on its own thread, wired as the main window wires it, with its signals recorded on the
// test thread through queued connections.
class Playback {
public:
    // Connects everything but does not start the thread, so a test can still call `request_stop`
    // before `run` begins. `gated` decides whether the worker is held at its stop line.
    Playback(std::shared_ptr<Feld::FeldSystem> system, const Feld::ImageTableEntry& entry, ImageClock clock,
        const QString& clock_source, double user_khz, int ext_divide, const QString& trigger, const QString& style,
        bool gated)
    {
        Feld::Image image(kImage);
        image.SetClockRate(Feld::Frequency(clock.rate_hz));
        image.SetExtClockDivide(clock.divide);
        worker = std::make_unique<PlayWorker>(
            std::move(system), entry, image, clock_source, user_khz, ext_divide, trigger, style);
        // Must come before the thread starts: `run` is then invoked in the new thread, because the
        // worker belongs to it.
        worker->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, worker.get(), &PlayWorker::run);
        // The `QThread` object belongs to the test thread, so `quit` is queued there and takes
        // effect only once the test thread processes events. It is connected before the recorder's
        // `finished` handler and is therefore delivered before `done` is set.
        QObject::connect(worker.get(), &PlayWorker::finished, &thread, &QThread::quit);
        // The gate first, so that a held line is recorded only once it passes.
        if (gated)
            QObject::connect(
                worker.get(), &PlayWorker::log, &recorder, [this](const QString& line) { gate.pass(line); },
                Qt::DirectConnection);
        else
            gate.release();
        // Slots are called in the order of connection. For a held line the direct gate call blocks
        // the emitting thread first, and the queued entry is posted only after that, so anything
        // logged meanwhile by the test thread comes earlier in `events`. The "early Stop fails"
        // case depends on this order.
        QObject::connect(
            worker.get(), &PlayWorker::log, &recorder, [this](const QString& line) { events << line; },
            Qt::QueuedConnection);
        // Queued delivery runs these handlers on the test thread, so `events` and `done` need no
        // lock.
        QObject::connect(
            worker.get(), &PlayWorker::playing_state, &recorder,
            [this](bool playing) { events << QStringLiteral("playing_state(%1)").arg(playing ? "true" : "false"); },
            Qt::QueuedConnection);
        QObject::connect(
            worker.get(), &PlayWorker::finished, &recorder,
            [this](bool ok, const QString& message) {
                // The two-argument form of `arg` fills both places in one pass, so a percent sign
                // followed by a digit inside `message` is left as it is.
                events << QStringLiteral("finished(%1, %2)").arg(ok ? "true" : "false", message);
                done = true;
            },
            Qt::QueuedConnection);
    }

    // Also runs after a normal end, when these steps have nothing left to stop. The order matters
    // on the failure path: a worker still held at the gate could not finish, and `wait` would sit
    // there until the gate timed out.
    ~Playback()
    {
        // A failed check leaves the worker running: end it before its thread goes.
        gate.release();
        // A direct call from the test thread, not a queued one: the worker's thread is busy inside
        // `run` and would not get to a queued call until `run` had returned.
        worker->request_stop();
        thread.quit();
        thread.wait();
    }

    void start() { thread.start(); }

    // Waits for `finished` and for the thread to end, processing the test thread's events.
    [[nodiscard]] bool wait_finished()
    {
        // Two separate limits apply, one for `finished` and one for the end of the thread, so the
        // worst case is about twice `kDeadlineMs`.
        QDeadlineTimer deadline(kDeadlineMs);
        while (!done && !deadline.hasExpired())
            QTest::qWait(1);
        // By the time `done` is true, `quit` has already been delivered, so this wait needs no
        // more event processing.
        return done && thread.wait(QDeadlineTimer(kDeadlineMs));
    }

    // Declared before `worker` so that it is destroyed after it; the destructor has already ended
    // the thread by then.
    QThread thread;
    std::unique_ptr<PlayWorker> worker;
    // Context object for the recording connections. It lives on the test thread, which is what
    // makes the queued handlers run there.
    QObject recorder;
    StopGate gate;
    // Signals in order of delivery, written as text so that one list comparison covers kind,
    // values and sequence.
    QStringList events;
    bool done = false;
};

// True only if a whole journal entry equals `call`; part of an entry does not count.
bool journal_has(const QString& call) { return journal_calls(kPort).contains(call); }

} // namespace

class TestPlayWorker : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test function and each data row, so every row starts with a fresh simulated
    // world and a newly connected system.
    void init()
    {
        Feld::Sim::SystemSpec sim0 = fast_system(kPort);
        sim0.image_table = { Feld::Sim::PreloadedImage { kImage, 64, 4 } };
        reset_world({ sim0 });
        _system = Feld::ConnectionList().Scan().at(0);
        _system->Connect();
        const ImageTableMap map = build_image_table_map(_system);
        // Guards the dereference below; if the image is missing, the check returns here and the
        // row fails.
        QVERIFY(map.find(kImage));
        _entry = *map.find(kImage);
        // Cleared last, so that what scanning, connecting and reading the image table may have
        // written does not show up in the expected journals, which begin with the player's
        // constructor.
        Feld::Sim::ClearJournal();
    }

    void cleanup()
    {
        // Faults added by a `playback` row must not reach the next one, where they would break an
        // unrelated run.
        Feld::Sim::ClearFaults();
        _system.reset();
    }

    // Each row gives the inputs on its first line and the expected result on the second. In the
    // image clock rows the user's 50.0 kHz and divide 8 differ from every expected value, so a
    // choice that picked up the wrong source would show.
    void clock_choice_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<double>("user_khz");
        QTest::addColumn<int>("ext_divide");
        QTest::addColumn<double>("rate_hz");
        QTest::addColumn<int>("divide");
        QTest::addColumn<bool>("rate_fails");
        QTest::addColumn<bool>("divide_fails");
        QTest::addColumn<bool>("external"); // expected point clock and constructor form
        QTest::addColumn<double>("khz"); // expected internal clock
        QTest::addColumn<int>("divide_used"); // expected external divide
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("fallback");
        QTest::addColumn<QStringList>("reads"); // the image reads made, in order

        const QString image = QStringLiteral("Image file clock");
        // Both values are expected to be read even where the rate alone settles the choice, as in
        // the first row.
        const QStringList both { "rate", "divide" };
        const double nan = std::numeric_limits<double>::quiet_NaN();

        QTest::newRow("image rate 250000 Hz, divide unused")
            << image << 50.0 << 8 << 250000.0 << 4 << false << false //
            << false << 250.0 << 0 << "image clk=250.000 kHz" << false << both;
        // 12345.6 Hz is 12.3456 kHz. The value handed on keeps all four decimals; only the
        // description is rounded, to 12.346.
        QTest::newRow("image rate rounded to three decimals")
            << image << 50.0 << 8 << 12345.6 << 0 << false << false //
            << false << 12.3456 << 0 << "image clk=12.346 kHz" << false << both;
        // Without a usable rate, a positive divide selects the external clock. The 0.0 in the kHz
        // column is a filler here and is not compared.
        QTest::newRow("image rate 0, divide 4: external form")
            << image << 50.0 << 8 << 0.0 << 4 << false << false //
            << true << 0.0 << 4 << "image ext_div=4" << false << both;
        QTest::newRow("image rate 0, divide 0: fallback")
            << image << 50.0 << 8 << 0.0 << 0 << false << false //
            << false << 100.0 << 0 << "image clk=100.000 kHz" << true << both;
        QTest::newRow("both image reads fail: fallback")
            << image << 50.0 << 8 << 250000.0 << 4 << true << true //
            << false << 100.0 << 0 << "image clk=100.000 kHz" << true << both;
        // A failed read counts like an unset value and does not end the choice: the rate is lost,
        // the divide of 5 is still read, and the external form results without a fallback.
        QTest::newRow("rate read fails, divide 5: external form")
            << image << 50.0 << 8 << 250000.0 << 5 << true << false //
            << true << 0.0 << 5 << "image ext_div=5" << false << both;
        QTest::newRow("divide read fails, rate set: internal")
            << image << 50.0 << 8 << 250000.0 << 4 << false << true //
            << false << 250.0 << 0 << "image clk=250.000 kHz" << false << both;
        // Only a rate above zero counts. Together with a divide of 0 nothing usable is left, so
        // the choice falls back to 100 kHz and says so through `fallback`.
        QTest::newRow("negative rate, divide 0: fallback")
            << image << 50.0 << 8 << -5000.0 << 0 << false << false //
            << false << 100.0 << 0 << "image clk=100.000 kHz" << true << both;
        QTest::newRow("negative rate, divide 3: external form")
            << image << 50.0 << 8 << -5000.0 << 3 << false << false //
            << true << 0.0 << 3 << "image ext_div=3" << false << both;
        QTest::newRow("NaN rate counts as no rate") << image << 50.0 << 8 << nan << 0 << false << false //
                                                    << false << 100.0 << 0 << "image clk=100.000 kHz" << true << both;
        QTest::newRow("negative divide without rate: fallback")
            << image << 50.0 << 8 << 0.0 << -2 << false << false //
            << false << 100.0 << 0 << "image clk=100.000 kHz" << true << both;
        QTest::newRow("unknown source text means the image clock")
            << "" << 50.0 << 8 << 250000.0 << 4 << false << false //
            << false << 250.0 << 0 << "image clk=250.000 kHz" << false << both;
        // An explicit source leaves the image alone: the empty `reads` list demands that neither
        // reader is called.
        QTest::newRow("External 8: image not read although it has a rate")
            << "External" << 50.0 << 8 << 250000.0 << 4 << false << false //
            << true << 0.0 << 8 << "ext_div=8" << false << QStringList {};
        QTest::newRow("User defined 12.5: image not read")
            << "User defined" << 12.5 << 8 << 250000.0 << 4 << false << false //
            << false << 12.5 << 0 << "12.500 kHz" << false << QStringList {};
    }

    void clock_choice()
    {
        QFETCH(QString, source);
        QFETCH(double, user_khz);
        QFETCH(int, ext_divide);
        QFETCH(double, rate_hz);
        QFETCH(int, divide);
        QFETCH(bool, rate_fails);
        QFETCH(bool, divide_fails);
        QFETCH(bool, external);
        QFETCH(double, khz);
        QFETCH(int, divide_used);
        QFETCH(QString, description);
        QFETCH(bool, fallback);
        QFETCH(QStringList, reads);

        // Each reader notes its name before it may throw, so a failed read is recorded too. With
        // both reads failing, `made` is still "rate", "divide".
        QStringList made;
        const ClockChoice choice = choose_clock(
            source, user_khz, ext_divide,
            [&] {
                made << "rate";
                if (rate_fails)
                    throw std::runtime_error("rate unreadable");
                return rate_hz;
            },
            [&] {
                made << "divide";
                if (divide_fails)
                    throw std::runtime_error("divide unreadable");
                return divide;
            });

        QCOMPARE(choice.point_clock, external ? Feld::PointClock::EXTERNAL : Feld::PointClock::INTERNAL);
        // Only the field that belongs to the chosen point clock is compared; the other expected
        // column holds a filler 0. Doubles are compared with a relative tolerance, so 12345.6
        // divided by 1000 need not match 12.3456 bit for bit.
        if (external)
            QCOMPARE(choice.ext_divide, divide_used);
        else
            QCOMPARE(choice.internal_khz, khz);
        QCOMPARE(choice.description, description);
        QCOMPARE(choice.fallback, fallback);
        QCOMPARE(made, reads);
    }

    // Every text goes through both functions, so each row also shows what a function does with a
    // text meant for the other: "External gate" as a stop style gives GRACEFULLY, and "Immediate"
    // as a trigger gives CONTINUOUS.
    void selector_texts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Feld::ImageTrigger>("trigger");
        QTest::addColumn<Feld::StopStyle>("style");

        QTest::newRow("Continuous / Graceful")
            << "Continuous" << Feld::ImageTrigger::CONTINUOUS << Feld::StopStyle::GRACEFULLY;
        QTest::newRow("External gate") << "External gate" << Feld::ImageTrigger::EXTERNAL
                                       << Feld::StopStyle::GRACEFULLY;
        QTest::newRow("Immediate") << "Immediate" << Feld::ImageTrigger::CONTINUOUS << Feld::StopStyle::IMMEDIATELY;
        QTest::newRow("other case is another text")
            << "external gate" << Feld::ImageTrigger::CONTINUOUS << Feld::StopStyle::GRACEFULLY;
        QTest::newRow("empty") << "" << Feld::ImageTrigger::CONTINUOUS << Feld::StopStyle::GRACEFULLY;
    }

    void selector_texts()
    {
        QFETCH(QString, text);
        QFETCH(Feld::ImageTrigger, trigger);
        QFETCH(Feld::StopStyle, style);
        QCOMPARE(trigger_for(text), trigger);
        QCOMPARE(stop_style_for(text), style);
    }

    // A whole playback. "while playing": once Play is in the journal the test thread requests the
    // stop; the worker is held before its own Stop until that request has returned, so the early
    // Stop is always the first. "before start": the request comes before the thread starts.
    // "none": the worker ends by itself.
    void playback_data()
    {
        // The columns run from inputs through faults and the moment of the stop to the two
        // expected records. Both records are compared in full, so an extra call or line fails the
        // row just as a missing one does.
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("source");
        QTest::addColumn<double>("user_khz");
        QTest::addColumn<int>("ext_divide");
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("style");
        QTest::addColumn<double>("rate_hz");
        QTest::addColumn<int>("divide");
        QTest::addColumn<QStringList>("raise_ops"); // every call of these raises "boom"
        QTest::addColumn<QString>("stop_fault"); // "", "early" or "worker": that Stop raises "boom"
        QTest::addColumn<QString>("stop_at");
        QTest::addColumn<QStringList>("journal");
        QTest::addColumn<QStringList>("events");

        const QString image = QStringLiteral("Image file clock");
        const QString cont = QStringLiteral("Continuous");
        const QString gate = QStringLiteral("External gate");
        const QStringList none;

        // The pattern for the "while playing" rows: two Stops in the journal, the first made by
        // the test's `request_stop` and the second by the worker itself, but only one "Stop
        // requested" line, which is the worker's.
        QTest::newRow("image clock 250 kHz, graceful")
            << true << image << 50.0 << 8 << cont << "Graceful" << 250000.0 << 4 << none << ""
            << "while playing"
            << QStringList { kCtorImage250, kConfigInternal, kPlayContinuous, kStopGraceful, kStopGraceful }
            << QStringList { kPlayingTrue, kPlayLine250, kStopLineGraceful, kPlayingFalse, kFinishedOk };
        QTest::newRow("image rate 0 with divide 4: external form, no fallback line")
            << true << image << 50.0 << 8 << cont << "Graceful" << 0.0 << 4 << none << ""
            << "while playing"
            << QStringList { R"(ImagePlayer("ramp", 4))",
                   R"(ImagePlayer("ramp").Config(rpts=FOREVER, clk=EXTERNAL, trig=CONTINUOUS))", kPlayContinuous,
                   kStopGraceful, kStopGraceful }
            << QStringList { kPlayingTrue,
                   "[Play] ramp | clock=Image file clock (image ext_div=4) | trigger=Continuous | rpts=FOREVER",
                   kStopLineGraceful, kPlayingFalse, kFinishedOk };
        // The fallback line is sent before `playing_state(true)`. The run then continues as an
        // ordinary internal clock playback at 100 kHz.
        QTest::newRow("both image reads fail: fallback line, then 100 kHz")
            << true << image << 50.0 << 8 << cont << "Graceful" << 250000.0 << 4
            << QStringList { "Image.ClockRate", "Image.ExtClockDivide" } << ""
            << "while playing"
            << QStringList { R"(ImagePlayer("ramp", kHz(100.0)))", kConfigInternal, kPlayContinuous, kStopGraceful,
                   kStopGraceful }
            << QStringList { "[Cfg] Image ClockRate not set; using 100.0 kHz fallback.", kPlayingTrue,
                   "[Play] ramp | clock=Image file clock (image clk=100.000 kHz) | trigger=Continuous | rpts=FOREVER",
                   kStopLineGraceful, kPlayingFalse, kFinishedOk };
        QTest::newRow("External 8 with external gate, immediate")
            << true << "External" << 50.0 << 8 << gate << "Immediate" << 250000.0 << 4 << none << ""
            << "while playing"
            << QStringList { R"(ImagePlayer("ramp", 8))",
                   R"(ImagePlayer("ramp").Config(rpts=FOREVER, clk=EXTERNAL, trig=EXTERNAL))",
                   R"(ImagePlayer("ramp").Play(EXTERNAL))", kStopImmediate, kStopImmediate }
            << QStringList { kPlayingTrue,
                   "[Play] ramp | clock=External (ext_div=8) | trigger=External gate | rpts=FOREVER",
                   "[Stop] Stop requested (Immediate)...", kPlayingFalse, kFinishedOk };
        QTest::newRow("User defined 12.5, continuous")
            << true << "User defined" << 12.5 << 8 << cont << "Graceful" << 250000.0 << 4 << none << ""
            << "while playing"
            << QStringList { R"(ImagePlayer("ramp", kHz(12.5)))", kConfigInternal, kPlayContinuous, kStopGraceful,
                   kStopGraceful }
            << QStringList { kPlayingTrue,
                   "[Play] ramp | clock=User defined (12.500 kHz) | trigger=Continuous | rpts=FOREVER",
                   kStopLineGraceful, kPlayingFalse, kFinishedOk };
        QTest::newRow("internal clock with external gate")
            << true << image << 50.0 << 8 << gate << "Graceful" << 250000.0 << 4 << none << ""
            << "while playing"
            << QStringList { kCtorImage250, R"(ImagePlayer("ramp").Config(rpts=FOREVER, clk=INTERNAL, trig=EXTERNAL))",
                   R"(ImagePlayer("ramp").Play(EXTERNAL))", kStopGraceful, kStopGraceful }
            << QStringList { kPlayingTrue,
                   "[Play] ramp | clock=Image file clock (image clk=250.000 kHz) | trigger=External gate | "
                   "rpts=FOREVER",
                   kStopLineGraceful, kPlayingFalse, kFinishedOk };
        // The request is remembered although there is no player to stop yet: the worker still
        // constructs, configures and plays, then stops at once. Hence one Stop instead of two.
        QTest::newRow("stop requested before the player exists: only the worker's Stop")
            << true << image << 50.0 << 8 << cont << "Graceful" << 250000.0 << 4 << none << ""
            << "before start" << QStringList { kCtorImage250, kConfigInternal, kPlayContinuous, kStopGraceful }
            << QStringList { kPlayingTrue, kPlayLine250, kStopLineGraceful, kPlayingFalse, kFinishedOk };
        QTest::newRow("early Stop fails: only logged, the worker still stops")
            << true << image << 50.0 << 8 << cont << "Graceful" << 250000.0 << 4 << none << "early"
            << "while playing"
            << QStringList { kCtorImage250, kConfigInternal, kPlayContinuous, kStopGraceful, kStopGraceful }
            << QStringList { kPlayingTrue, kPlayLine250, "[Stop] Stop request failed: boom", kStopLineGraceful,
                   kPlayingFalse, kFinishedOk };
        // A failure of the worker's own Stop becomes the message of `finished`, unlike a failed
        // early Stop, which is only logged. `playing_state(false)` is sent in both cases.
        QTest::newRow("worker's own Stop fails")
            << true << image << 50.0 << 8 << cont << "Graceful" << 250000.0 << 4 << none << "worker"
            << "while playing"
            << QStringList { kCtorImage250, kConfigInternal, kPlayContinuous, kStopGraceful, kStopGraceful }
            << QStringList { kPlayingTrue, kPlayLine250, kStopLineGraceful, kPlayingFalse, finished_fail("boom") };
        QTest::newRow("constructing the player fails: no Config, Play or Stop")
            << true << image << 50.0 << 8 << cont << "Graceful" << 250000.0 << 4 << QStringList { "ImagePlayer" } << ""
            << "none" << QStringList { kCtorImage250 } << QStringList { kPlayingFalse, finished_fail("boom") };
        // The failing call itself is in the journal, since the simulator records it although it
        // raises. Playing was never announced, so the only state signal is false.
        QTest::newRow("configuring fails: no Play or Stop")
            << true << image << 50.0 << 8 << cont << "Graceful" << 250000.0 << 4 << QStringList { "ImagePlayer.Config" }
            << ""
            << "none" << QStringList { kCtorImage250, kConfigInternal }
            << QStringList { kPlayingFalse, finished_fail("boom") };
        // `playing_state(true)` and the play line are sent before Play is called, so they appear
        // even though Play fails; the false that follows takes the announcement back.
        QTest::newRow("Play fails: no Stop follows")
            << true << image << 50.0 << 8 << cont << "Graceful" << 250000.0 << 4 << QStringList { "ImagePlayer.Play" }
            << ""
            << "none" << QStringList { kCtorImage250, kConfigInternal, kPlayContinuous }
            << QStringList { kPlayingTrue, kPlayLine250, kPlayingFalse, finished_fail("boom") };
        QTest::newRow("no system (trial mode): no device call")
            << false << image << 50.0 << 8 << cont << "Graceful" << 250000.0 << 4 << none << ""
            << "none" << QStringList {}
            << QStringList { kPlayingFalse, finished_fail("No device connected (trial mode).") };
    }

    void playback()
    {
        QFETCH(bool, connected);
        QFETCH(QString, source);
        QFETCH(double, user_khz);
        QFETCH(int, ext_divide);
        QFETCH(QString, trigger);
        QFETCH(QString, style);
        QFETCH(double, rate_hz);
        QFETCH(int, divide);
        QFETCH(QStringList, raise_ops);
        QFETCH(QString, stop_fault);
        QFETCH(QString, stop_at);
        QFETCH(QStringList, journal);
        QFETCH(QStringList, events);

        // Faults have to be in place before the thread starts, because the player's constructor
        // may be the call that is meant to fail.
        for (const QString& op : raise_ops)
            Feld::Sim::AddFault(raise_fault(op.toStdString(), "boom"));
        // The number picks which Stop fails: 1 for the early one, 2 for the worker's own. This
        // works only because the gate guarantees that the early Stop comes first.
        if (!stop_fault.isEmpty())
            Feld::Sim::AddFault(raise_fault("ImagePlayer.Stop", "boom", stop_fault == "early" ? 1 : 2));

        Playback pb(connected ? _system : nullptr, _entry, { rate_hz, divide }, source, user_khz, ext_divide, trigger,
            style, /*gated=*/true);
        if (stop_at == "before start")
            pb.worker->request_stop();
        pb.start();
        if (stop_at == "while playing") {
            // Waits for the journal entry rather than the `playing_state(true)` signal, which is
            // sent before Play is called and would be too early.
            QTRY_VERIFY_WITH_TIMEOUT(
                journal_has(
                    QStringLiteral(R"(ImagePlayer("ramp").Play(%1))").arg(Feld::ToString(trigger_for(trigger)))),
                kDeadlineMs);
            // Returns only after the early Stop has been made, while the worker can get no further
            // than the gate.
            pb.worker->request_stop();
        }
        // In the rows without a stop during playback this opens the gate in advance or frees a
        // worker already waiting there.
        pb.gate.release();
        QVERIFY(pb.wait_finished());

        QCOMPARE(pb.events, events);
        QCOMPARE(journal_calls(kPort), journal);

        // Once run has ended the worker holds no player: a late request makes no device call.
        pb.worker->request_stop();
        QCOMPARE(journal_calls(kPort), journal);
    }

    void stop_style_change_between_the_two_stops()
    {
        // The empty braces take the default `ImageClock`, hence the 250 kHz constructor in the
        // expected journal.
        Playback pb(_system, _entry, {}, "Image file clock", 50.0, 8, "Continuous", "Graceful", /*gated=*/true);
        pb.start();
        QTRY_VERIFY_WITH_TIMEOUT(journal_has(kPlayContinuous), kDeadlineMs);
        pb.worker->request_stop();
        // The worker has read the style for its line and is held before its own Stop.
        QVERIFY(pb.gate.wait_arrived());
        // Changed while the worker is held between its line and its Stop. The worker must read the
        // style again for the Stop itself, so the journal ends with IMMEDIATELY although the line
        // already says Graceful.
        pb.worker->set_stop_style("Immediate");
        pb.gate.release();
        QVERIFY(pb.wait_finished());

        QCOMPARE(journal_calls(kPort),
            QStringList({ kCtorImage250, kConfigInternal, kPlayContinuous, kStopGraceful, kStopImmediate }));
        QCOMPARE(pb.events, QStringList({ kPlayingTrue, kPlayLine250, kStopLineGraceful, kPlayingFalse, kFinishedOk }));
    }

    // Run under ThreadSanitizer: the test thread's requests race the worker's storing, stopping
    // and emptying of its player. The pause before the first request varies, so the requests land
    // before the player exists, during Play, in the wait and while the worker stops.
    void request_stop_races_the_worker()
    {
        constexpr int kRuns = 200;
        for (int run = 0; run < kRuns; ++run) {
            Feld::Sim::ClearJournal();
            // The style alternates every run and the pause repeats every seven, so within 14 runs
            // each pause length has been used with both styles.
            const QString style = run % 2 ? QStringLiteral("Immediate") : QStringLiteral("Graceful");
            Playback pb(_system, _entry, {}, "Image file clock", 50.0, 8, "Continuous", style, /*gated=*/false);
            pb.start();
            // Pauses run from 0 to 3000 microseconds in steps of 500; run 6 waits 3 ms and run 7
            // not at all.
            QThread::usleep(static_cast<unsigned long>(run % 7) * 500);
            QDeadlineTimer deadline(kDeadlineMs);
            while (!pb.done && !deadline.hasExpired()) {
                // Repeated until the worker has finished, so many requests hit one playback.
                // However many there are, the events must show a single "Stop requested" line.
                pb.worker->request_stop();
                // `done` is set by a queued handler, so without this call the loop would run until
                // the deadline.
                QCoreApplication::processEvents();
                QThread::usleep(200);
            }
            QVERIFY2(pb.wait_finished(), qPrintable(QStringLiteral("run %1").arg(run)));

            QCOMPARE(pb.events,
                QStringList({ kPlayingTrue, kPlayLine250, QStringLiteral("[Stop] Stop requested (%1)...").arg(style),
                    kPlayingFalse, kFinishedOk }));
            // An early Stop may land before Play (the player is stored first); the worker's own
            // Stop always comes after it.
            const QStringList calls = journal_calls(kPort);
            // The first two calls are fixed because a request can reach the player only once it
            // has been configured and stored.
            QCOMPARE(calls.mid(0, 2), QStringList({ kCtorImage250, kConfigInternal }));
            QCOMPARE(calls.count(kPlayContinuous), 1);
            const QString stop
                = QStringLiteral(R"(ImagePlayer("ramp").Stop(%1))").arg(Feld::ToString(stop_style_for(style)));
            QCOMPARE(calls.last(), stop);
            // Play must not be the last call: whatever landed before it, at least one Stop has to
            // follow.
            QVERIFY(calls.indexOf(kPlayContinuous) < calls.size() - 1);
            // All calls other than the constructor, Config and Play must be Stops of the requested
            // style. With six calls in the journal, for example, exactly three have to be `stop`.
            QCOMPARE(calls.count(stop), calls.size() - 3);
        }
    }

    void procedure_runs_without_an_event_loop()
    {
        // What a client without Qt's event loop does: the procedure on a plain thread, stopped from
        // another one, reporting through callbacks.
        Feld::Image image(kImage);
        image.SetClockRate(Feld::Frequency(250000.0));
        // The image has a rate, so the user's 100.0 kHz and divide 1 stay unused and the play line
        // is the same as in the worker tests.
        ImagePlayback playback(_system, _entry, image,
            { QStringLiteral("Image file clock"), 100.0, 1, QStringLiteral("Continuous"), QStringLiteral("Graceful") });
        // Guards `lines` and `states`: the callbacks of `run` are called on the runner thread, the
        // one given to `request_stop` on the test thread. After `join` they are read without it.
        std::mutex lock;
        QStringList lines;
        std::vector<bool> states;
        ImagePlayback::Outcome outcome;
        // The thread uses the locals of this function by reference, and destroying a `std::thread`
        // that is still joinable terminates the program. Nothing between here and `join` may
        // therefore return early, and that includes the test macros.
        std::thread runner([&] {
            outcome = playback.run(
                [&](const Report& line) {
                    std::lock_guard guard(lock);
                    lines << line.text;
                },
                [&](bool playing) {
                    std::lock_guard guard(lock);
                    states.push_back(playing);
                });
        });
        const QDeadlineTimer deadline(kDeadlineMs);
        while (
            Feld::Sim::Device(kPort).Player().mode != Feld::Sim::PlayerState::Mode::PLAYING && !deadline.hasExpired())
            QThread::msleep(1);
        // Kept for checking after `join`. If playing was never reached, the stop is still
        // requested, so that the runner can end before the failure is reported.
        const bool played = Feld::Sim::Device(kPort).Player().mode == Feld::Sim::PlayerState::Mode::PLAYING;
        playback.request_stop([&](const Report& line) {
            std::lock_guard guard(lock);
            lines << line.text;
        });
        runner.join();

        QVERIFY(played);
        QVERIFY(outcome.ok);
        QCOMPARE(outcome.message, QStringLiteral("Stopped."));
        QCOMPARE(lines, QStringList({ kPlayLine250, kStopLineGraceful }));
        QCOMPARE(states, std::vector<bool>({ true, false }));
        QCOMPARE(journal_calls(kPort).mid(0, 3), QStringList({ kCtorImage250, kConfigInternal, kPlayContinuous }));
        // Only the start and the end of the journal are fixed here; the number of Stops in between
        // is left open.
        QCOMPARE(journal_calls(kPort).last(), kStopGraceful);
        // `playback` is still in scope, so a count of 0 shows that the run itself let go of the
        // player and did not leave that to the destructor.
        QCOMPARE(Feld::Sim::Device(kPort).PlayersAlive(), 0);
    }

private:
    // Connected in `init` and dropped in `cleanup`, so no test sees the system of the one before
    // it.
    std::shared_ptr<Feld::FeldSystem> _system;
    Feld::ImageTableEntry _entry;
};

// Provides a `QCoreApplication` without any GUI, which is enough for the event processing that the
// queued connections need.
QTEST_GUILESS_MAIN(TestPlayWorker)
#include "tst_playworker.moc"
