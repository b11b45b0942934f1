// SPDX-License-Identifier: GPL-3.0-or-later
// The event waiter: which events it keeps, in what order and with which values, its time-out,
// and the hand-off from other threads, the simulated device's own event threads included.

#include "device/EventWaiter.h"

#include <feld/Events.h>
#include <feld/Image.h>
#include <feld/ImageDownload.h>
#include <feld/System.h>
#include <feld/Units.h>
#include <feld/sim/Simulator.h>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTest>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <latch>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Long enough for a loaded sanitizer build; only ends a hang, never a claim about speed.
constexpr double kHangGuardSeconds = 30.0;
constexpr auto kHangGuard = 30s;

// Stands in for the operation object that the library passes as the sender.
int sender_object = 0;
void* const kSender = &sender_object;

QString describe(const EventArg& arg)
{
    return std::visit(
        [](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, Feld::ByteVector>) {
                const QByteArray bytes(reinterpret_cast<const char*>(value.data()), qsizetype(value.size()));
                return QStringLiteral("bytes[%1]").arg(QString::fromLatin1(bytes.toHex(' ')));
            } else if constexpr (std::is_same_v<T, double>) {
                return QStringLiteral("%1 (double)").arg(value);
            } else {
                return QString::number(value);
            }
        },
        arg);
}

QString describe(const QueuedEvent& event)
{
    QStringList args;
    for (const EventArg& arg : event.args)
        args << describe(arg);
    return QStringLiteral("{%1: %2}").arg(event.message).arg(args.join(QStringLiteral(", ")));
}

// What a wait that should time out did instead, if it did not.
struct TimeoutOutcome {
    bool timed_out = false;
    QString text; // the time-out's text, or what wait returned instead
    Clock::duration elapsed {};
};

TimeoutOutcome wait_expecting_timeout(EventWaiter& waiter, double timeout_seconds)
{
    TimeoutOutcome outcome;
    const auto started = Clock::now();
    try {
        outcome.text = QStringLiteral("wait returned ") + describe(waiter.wait(timeout_seconds));
    } catch (const EventWaitTimeout& e) {
        outcome.timed_out = true;
        outcome.text = QString::fromStdString(e.what());
    }
    outcome.elapsed = Clock::now() - started;
    return outcome;
}

Feld::ByteVector bytes_of(std::uint32_t value)
{
    return { std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16), std::uint8_t(value >> 24) };
}

std::uint32_t value_of(const Feld::ByteVector& bytes)
{
    return bytes.size() != 4 ? std::numeric_limits<std::uint32_t>::max()
                             : std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16
            | std::uint32_t(bytes[3]) << 24;
}

} // namespace

// Lets QCOMPARE print both sides.
char* toString(const QueuedEvent& event) { return qstrdup(qPrintable(describe(event))); }

// One call of the library into a handler, in one of the EventAction forms.
using Delivery = std::function<void(Feld::IEventHandler&)>;
// A way of calling wait that should return an event.
using WaitCall = std::function<QueuedEvent(EventWaiter&)>;
Q_DECLARE_METATYPE(Delivery)
Q_DECLARE_METATYPE(WaitCall)
Q_DECLARE_METATYPE(QueuedEvent)

class TestEventWaiter : public QObject {
    Q_OBJECT

private slots:
    void cleanup()
    {
        // A failed check must not leave the simulated system connected for the next test.
        if (_system)
            _system->Disconnect();
        _system.reset();
    }

    void keeps_each_form_with_its_values_data()
    {
        QTest::addColumn<Delivery>("deliver");
        QTest::addColumn<QueuedEvent>("expected");

        using namespace Feld::DownloadEvents;
        using Feld::CompensationEvents::VERIFY_FAIL;
        QTest::newRow("no values") << Delivery([](Feld::IEventHandler& h) { h.EventAction(kSender, VERIFY_SUCCESS); })
                                   << QueuedEvent { VERIFY_SUCCESS, {} };
        QTest::newRow("one int") << Delivery([](Feld::IEventHandler& h) {
            h.EventAction(kSender, DOWNLOAD_FINISHED, 17);
        }) << QueuedEvent { DOWNLOAD_FINISHED, { 17 } };
        QTest::newRow("two ints, in order")
            << Delivery([](Feld::IEventHandler& h) { h.EventAction(kSender, DOWNLOAD_FAIL_MEMORY_FULL, 4096, -3); })
            << QueuedEvent { DOWNLOAD_FAIL_MEMORY_FULL, { 4096, -3 } };
        QTest::newRow("one double") << Delivery([](Feld::IEventHandler& h) {
            h.EventAction(kSender, VERIFY_FAIL, 0.25);
        }) << QueuedEvent { VERIFY_FAIL, { 0.25 } };
        QTest::newRow("int and byte block") << Delivery([](Feld::IEventHandler& h) {
            h.EventAction(kSender, DOWNLOAD_FAIL_TRANSFER_ABORT, 512, Feld::ByteVector { 'l', 'i', 'n', 'k' });
        }) << QueuedEvent { DOWNLOAD_FAIL_TRANSFER_ABORT, { 512, Feld::ByteVector { 'l', 'i', 'n', 'k' } } };
        QTest::newRow("empty byte block") << Delivery([](Feld::IEventHandler& h) {
            h.EventAction(kSender, DOWNLOAD_FAIL_TRANSFER_ABORT, 0, Feld::ByteVector {});
        }) << QueuedEvent { DOWNLOAD_FAIL_TRANSFER_ABORT, { 0, Feld::ByteVector {} } };
    }

    // Delivered before anybody waits, so a time-out of zero must find it.
    void keeps_each_form_with_its_values()
    {
        QFETCH(Delivery, deliver);
        QFETCH(QueuedEvent, expected);

        EventWaiter waiter;
        waiter.listen_for({ expected.message });
        deliver(waiter);

        QCOMPARE(waiter.wait(0.0), expected);
        const TimeoutOutcome after = wait_expecting_timeout(waiter, 0.0);
        QVERIFY2(after.timed_out, qPrintable(after.text));
    }

    void keeps_arrival_order_across_codes()
    {
        using namespace Feld::DownloadEvents;
        EventWaiter waiter;
        waiter.listen_for({ DOWNLOAD_FAIL_MEMORY_FULL, DOWNLOAD_FAIL_TRANSFER_ABORT });

        Feld::ByteVector reason { 'l', 'i', 'n', 'k' };
        waiter.EventAction(kSender, DOWNLOAD_FAIL_MEMORY_FULL, 100, 20);
        waiter.EventAction(kSender, DOWNLOAD_FAIL_TRANSFER_ABORT, 64, reason);
        waiter.EventAction(kSender, DOWNLOAD_FAIL_MEMORY_FULL, 300, 40);
        // The library's buffer is reused once the call returns.
        reason.assign(32, 0xff);

        QCOMPARE(waiter.wait(0.0), (QueuedEvent { DOWNLOAD_FAIL_MEMORY_FULL, { 100, 20 } }));
        QCOMPARE(waiter.wait(0.0),
            (QueuedEvent { DOWNLOAD_FAIL_TRANSFER_ABORT, { 64, Feld::ByteVector { 'l', 'i', 'n', 'k' } } }));
        QCOMPARE(waiter.wait(0.0), (QueuedEvent { DOWNLOAD_FAIL_MEMORY_FULL, { 300, 40 } }));
        const TimeoutOutcome after = wait_expecting_timeout(waiter, 0.0);
        QVERIFY2(after.timed_out, qPrintable(after.text));
    }

    void watched_codes_and_time_out_text_data()
    {
        QTest::addColumn<QList<QList<int>>>("listens"); // one list per listen_for call
        QTest::addColumn<QList<int>>("delivered");
        QTest::addColumn<QList<int>>("returned");
        QTest::addColumn<QString>("text");

        QTest::newRow("unwatched code dropped") << QList<QList<int>> { { 1, 7 } } << QList<int> { 3 } << QList<int> {}
                                                << QStringLiteral("Timeout waiting for any of [1, 7]");
        QTest::newRow("unwatched among watched")
            << QList<QList<int>> { { 1, 7 } } << QList<int> { 7, 3, 1, 3 } << QList<int> { 7, 1 }
            << QStringLiteral("Timeout waiting for any of [1, 7]");
        QTest::newRow("repeated listen_for") << QList<QList<int>> { { 7, 1 }, { 1, 7, 1 } } << QList<int> { 1 }
                                             << QList<int> { 1 } << QStringLiteral("Timeout waiting for any of [1, 7]");
        QTest::newRow("later listen_for adds")
            << QList<QList<int>> { { 1 }, { 7 } } << QList<int> { 7, 1 } << QList<int> { 7, 1 }
            << QStringLiteral("Timeout waiting for any of [1, 7]");
        QTest::newRow("nothing watched") << QList<QList<int>> {} << QList<int> { 1, 7 } << QList<int> {}
                                         << QStringLiteral("Timeout waiting for any of []");
        QTest::newRow("empty listen_for") << QList<QList<int>> { {} } << QList<int> { 0 } << QList<int> {}
                                          << QStringLiteral("Timeout waiting for any of []");
        QTest::newRow("codes in ascending order")
            << QList<QList<int>> { { 12, 3, -2, 100 } } << QList<int> {} << QList<int> {}
            << QStringLiteral("Timeout waiting for any of [-2, 3, 12, 100]");
    }

    void watched_codes_and_time_out_text()
    {
        QFETCH(QList<QList<int>>, listens);
        QFETCH(QList<int>, delivered);
        QFETCH(QList<int>, returned);
        QFETCH(QString, text);

        EventWaiter waiter;
        for (const QList<int>& codes : listens)
            waiter.listen_for(std::vector<int>(codes.begin(), codes.end()));
        for (const int code : delivered)
            waiter.EventAction(kSender, code);

        for (const int code : returned)
            QCOMPARE(waiter.wait(0.0), (QueuedEvent { code, {} }));
        const TimeoutOutcome outcome = wait_expecting_timeout(waiter, 0.2);
        QVERIFY2(outcome.timed_out, qPrintable(outcome.text));
        QCOMPARE(outcome.text, text);
        QVERIFY(outcome.elapsed >= 200ms);
        QVERIFY(outcome.elapsed < kHangGuard);
    }

    void wakes_for_an_event_after_a_time_out_data()
    {
        QTest::addColumn<WaitCall>("wait_call");
        QTest::newRow("with a time-out") << WaitCall([](EventWaiter& w) { return w.wait(kHangGuardSeconds); });
        QTest::newRow("without a time-out") << WaitCall([](EventWaiter& w) { return w.wait(); });
    }

    // The waiter stays usable after a time-out, and an append from another thread wakes it
    // rather than the end of its time-out.
    void wakes_for_an_event_after_a_time_out()
    {
        QFETCH(WaitCall, wait_call);
        EventWaiter waiter;
        waiter.listen_for({ Feld::DownloadEvents::DOWNLOAD_FINISHED });
        const TimeoutOutcome first = wait_expecting_timeout(waiter, 0.05);
        QVERIFY2(first.timed_out, qPrintable(first.text));

        const auto started = Clock::now();
        std::jthread producer([&waiter] {
            // Gives the test thread time to block in wait first.
            std::this_thread::sleep_for(100ms);
            waiter.EventAction(kSender, Feld::DownloadEvents::DOWNLOAD_FINISHED, 5);
        });
        QCOMPARE(wait_call(waiter), (QueuedEvent { Feld::DownloadEvents::DOWNLOAD_FINISHED, { 5 } }));
        QVERIFY(Clock::now() - started < kHangGuard);
    }

    void time_out_edge_values_data()
    {
        QTest::addColumn<double>("timeout");
        QTest::addColumn<bool>("waits"); // blocks until an event arrives, rather than raising at once

        QTest::newRow("zero") << 0.0 << false;
        QTest::newRow("negative") << -1.0 << false;
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << false;
        // A deadline past the clock's range must not wrap round into the past.
        QTest::newRow("beyond the clock's range") << 1e300 << true;
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << true;
    }

    void time_out_edge_values()
    {
        QFETCH(double, timeout);
        QFETCH(bool, waits);
        EventWaiter waiter;
        waiter.listen_for({ 1 });

        if (!waits) {
            const TimeoutOutcome outcome = wait_expecting_timeout(waiter, timeout);
            QVERIFY2(outcome.timed_out, qPrintable(outcome.text));
            QCOMPARE(outcome.text, QStringLiteral("Timeout waiting for any of [1]"));
            QVERIFY(outcome.elapsed < kHangGuard);
            return;
        }
        std::jthread producer([&waiter] {
            std::this_thread::sleep_for(100ms);
            waiter.EventAction(kSender, 1);
        });
        QCOMPARE(waiter.wait(timeout), (QueuedEvent { 1, {} }));
    }

    // Callbacks from many threads at once: none lost, each thread's in the order it sent them,
    // unwatched ones dropped. Each producer reuses one buffer, as the library may.
    void many_producers_lose_nothing_and_keep_their_order()
    {
        constexpr int kProducers = 8;
        constexpr std::uint32_t kPerProducer = 2000;
        constexpr std::uint32_t kUnwatchedEvery = 5; // every fifth callback has an unwatched code
        static constexpr int kWatched[] = { 21, 22 };
        constexpr int kUnwatched = 23;

        EventWaiter waiter;
        waiter.listen_for({ kWatched[0], kWatched[1] });
        std::latch start(kProducers + 1);
        std::vector<std::jthread> producers;
        producers.reserve(kProducers);
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([&waiter, &start, p] {
                Feld::ByteVector buffer;
                start.arrive_and_wait();
                for (std::uint32_t i = 0; i < kPerProducer; ++i) {
                    if (i % kUnwatchedEvery == kUnwatchedEvery - 1) {
                        waiter.EventAction(kSender, kUnwatched, p, int(i));
                        continue;
                    }
                    buffer = bytes_of(i);
                    waiter.EventAction(kSender, kWatched[i % 2], p, buffer);
                }
            });
        }
        start.arrive_and_wait();

        constexpr std::uint32_t kWatchedPerProducer = kPerProducer - kPerProducer / kUnwatchedEvery;
        std::vector<std::uint32_t> next(kProducers, 0); // per producer, the sequence number due next
        for (std::uint32_t taken = 0; taken < kProducers * kWatchedPerProducer; ++taken) {
            const QueuedEvent event = waiter.wait(kHangGuardSeconds);
            QCOMPARE(event.args.size(), std::size_t(2));
            const int* producer = std::get_if<int>(&event.args[0]);
            const auto* bytes = std::get_if<Feld::ByteVector>(&event.args[1]);
            QVERIFY2(producer && bytes && *producer >= 0 && *producer < kProducers, qPrintable(describe(event)));
            std::uint32_t& due = next[std::size_t(*producer)];
            if (due % kUnwatchedEvery == kUnwatchedEvery - 1)
                ++due;
            QCOMPARE(value_of(*bytes), due);
            QCOMPARE(event.message, kWatched[due % 2]);
            ++due;
        }
        producers.clear(); // joins
        const TimeoutOutcome after = wait_expecting_timeout(waiter, 0.0);
        QVERIFY2(after.timed_out, qPrintable(after.text));
    }

    // The thread that waits may destroy the waiter as soon as it holds its event, while the thread
    // that delivered it may not have left EventAction yet: nothing may touch the waiter once its
    // event can be taken. ThreadSanitizer reports the race when something does, once it watches
    // the standard library too (ignore_noninstrumented_modules=0): the condition variable's
    // destructor lives there.
    void may_be_destroyed_once_its_event_is_taken()
    {
        constexpr int kRounds = 200;
        for (int round = 0; round < kRounds; ++round) {
            auto waiter = std::make_unique<EventWaiter>();
            waiter->listen_for({ Feld::DownloadEvents::DOWNLOAD_FINISHED });
            std::jthread producer([delivered_to = waiter.get(), round] {
                delivered_to->EventAction(kSender, Feld::DownloadEvents::DOWNLOAD_FINISHED, round);
            });
            QCOMPARE(
                waiter->wait(kHangGuardSeconds), (QueuedEvent { Feld::DownloadEvents::DOWNLOAD_FINISHED, { round } }));
            waiter.reset();
        }
    }

    // The library's own event threads into the waiter: a tiny image downloads and verifies.
    void downloads_through_the_simulated_device()
    {
        using namespace Feld::DownloadEvents;
        auto systems = Feld::Sim::DefaultSystems();
        for (auto& described : systems) {
            described.properties.link_bits_per_second = 0;
            described.properties.latency = 0us;
            described.properties.discovery_time = 0ms;
        }
        Feld::Sim::ClearFaults();
        Feld::Sim::ResetWorld(systems);
        for (const auto& found : Feld::ConnectionList().Scan()) {
            if (found->ConnPort() == "SIM0")
                _system = found;
        }
        QVERIFY(_system);
        _system->Connect();

        Feld::Image image("tiny", 2);
        Feld::ImagePoint point(2);
        point.SetFAP(Feld::RFChannel(1), Feld::MHz(80.0), Feld::Percent(50.0), Feld::Degrees(0.0));
        image.push_back(point);

        // Declared before the download, which unsubscribes it when destroyed.
        EventWaiter waiter;
        const std::vector<int> outcomes { DOWNLOAD_FINISHED, DOWNLOAD_ERROR, DOWNLOAD_FAIL_MEMORY_FULL,
            DOWNLOAD_FAIL_TRANSFER_ABORT, VERIFY_SUCCESS, VERIFY_FAIL };
        waiter.listen_for(outcomes);
        Feld::ImageDownload download(_system, image);
        for (const int code : outcomes)
            download.ImageDownloadEventSubscribe(code, &waiter);
        // Sent just before DOWNLOAD_FINISHED; not watched, so the waiter must drop it.
        download.ImageDownloadEventSubscribe(IMAGE_DOWNLOAD_NEW_HANDLE, &waiter);

        QVERIFY(download.StartDownload());
        const QueuedEvent finished = waiter.wait(kHangGuardSeconds);
        QCOMPARE(finished.message, int(DOWNLOAD_FINISHED));
        QCOMPARE(finished.args.size(), std::size_t(1));
        const int* handle = std::get_if<int>(&finished.args[0]);
        QVERIFY(handle);
        const auto table = Feld::Sim::Device("SIM0").ImageTable();
        QCOMPARE(table.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(table[0].Name()), QStringLiteral("tiny"));
        QCOMPARE(table[0].Handle(), *handle);

        QVERIFY(download.StartVerify());
        QCOMPARE(waiter.wait(kHangGuardSeconds), (QueuedEvent { VERIFY_SUCCESS, {} }));
    }

private:
    std::shared_ptr<Feld::FeldSystem> _system;
};

QTEST_GUILESS_MAIN(TestEventWaiter)
#include "tst_eventwaiter.moc"
