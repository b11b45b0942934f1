// SPDX-License-Identifier: GPL-3.0-or-later
// Subscriptions against handlers that are running, and calls from several threads at once.

#include "SimTestSupport.h"

#include <array>
#include <atomic>
#include <latch>
#include <set>
#include <string>

using namespace Feld;
using namespace FeldTest;

namespace {

// Holds every DOWNLOAD_FINISHED call inside EventAction until opened.
class GateHandler : public IEventHandler {
public:
    // Blocks the thread that delivers the event. The wait releases _m, so Inside() and Calls() can
    // be read meanwhile. The gate is not closed again, so a call after Open() passes straight
    // through.
    void EventAction(void*, const int, const int) override
    {
        std::unique_lock lock(_m);
        _inside = true;
        ++_calls;
        _cv.notify_all();
        _cv.wait(lock, [&] { return _open; });
        _inside = false;
    }
    // Returns false when no call came within kDeadline. It looks at the present state, not at the
    // past, so it is meant for use before Open(), while a handler that entered cannot have left.
    bool WaitEntered()
    {
        std::unique_lock lock(_m);
        return _cv.wait_for(lock, kDeadline, [&] { return _inside; });
    }
    void Open()
    {
        {
            std::lock_guard lock(_m);
            _open = true;
        }
        // EventAction and WaitEntered wait on the same condition variable for different things, so
        // all waiters are woken and each checks its own predicate.
        _cv.notify_all();
    }
    bool Inside() const
    {
        std::lock_guard lock(_m);
        return _inside;
    }
    int Calls() const
    {
        std::lock_guard lock(_m);
        return _calls;
    }

private:
    mutable std::mutex _m;
    std::condition_variable _cv;
    bool _inside = false;
    bool _open = false;
    int _calls = 0;
};

// A flag one thread sets and another waits for.
class Flag {
public:
    // Flag and value change under one lock, so a thread that has seen WaitFor succeed also reads
    // the value that belongs to it.
    void Set(bool value_at_set = false)
    {
        {
            std::lock_guard lock(_m);
            _set = true;
            _value = value_at_set;
        }
        _cv.notify_all();
    }
    bool WaitFor(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(_m);
        return _cv.wait_for(lock, timeout, [&] { return _set; });
    }
    bool Value() const
    {
        std::lock_guard lock(_m);
        return _value;
    }

private:
    mutable std::mutex _m;
    std::condition_variable _cv;
    bool _set = false;
    bool _value = false;
};

} // namespace

struct RemovalCase {
    const char* name;
    bool destroy_operation; // otherwise unsubscribe
};

// Runs the same check for both ways a handler can stop being needed: unsubscribing it and
// destroying the object that calls it.
class HandlerRemoval : public SimTest, public ::testing::WithParamInterface<RemovalCase> { };

TEST_P(HandlerRemoval, WaitsUntilTheRunningEventActionHasLeft)
{
    // The handlers are declared before dl, so dl, which was given their addresses, is destroyed
    // first.
    GateHandler gate;
    EventRecorder later;
    auto dl = std::make_unique<ImageDownload>(sys, MakeImage("Gate", 4));
    dl->ImageDownloadEventSubscribe(DownloadEvents::DOWNLOAD_FINISHED, &gate);
    ASSERT_TRUE(dl->StartDownload());
    ASSERT_TRUE(gate.WaitEntered()) << "the handler was never called";

    Flag returned; // its value: whether the handler was still inside on return
    // The removal needs a thread of its own: it should block until the gate opens, and the test's
    // own thread is the one that opens it.
    std::thread remover([&] {
        if (GetParam().destroy_operation)
            dl.reset();
        else
            dl->ImageDownloadEventUnsubscribe(DownloadEvents::DOWNLOAD_FINISHED, &gate);
        // Samples the handler the moment the removal returns. EventAction clears _inside as its
        // last step, so true here means the removal did not wait.
        returned.Set(gate.Inside());
    });
    // A removal that blocks as it should stays blocked however slow the machine is, so this wait
    // cannot fail by bad timing. It costs 200 ms on each good run.
    EXPECT_FALSE(returned.WaitFor(200ms)) << "returned while the handler was still running";
    // Has to come before the join: the remover waits for the handler, and the handler waits for
    // this.
    gate.Open();
    EXPECT_TRUE(returned.WaitFor(kDeadline)) << "never returned after the handler left";
    remover.join();
    EXPECT_FALSE(returned.Value()) << "returned while the handler was still running";

    // In the other case dl is already null, so the second download is possible only after an
    // unsubscribe.
    if (!GetParam().destroy_operation) {
        // The removed handler hears nothing more from this object.
        dl->ImageDownloadEventSubscribe(DownloadEvents::DOWNLOAD_FINISHED, &later);
        ASSERT_TRUE(dl->StartDownload());
        ASSERT_TRUE(later.NextOf(DownloadEvents::DOWNLOAD_FINISHED));
        dl.reset();
    }
    // By now the object is gone in both cases and no later call can change the count. A second
    // call would mean the unsubscribed handler heard the second download.
    EXPECT_EQ(gate.Calls(), 1);
}

INSTANTIATE_TEST_SUITE_P(Ways, HandlerRemoval,
    ::testing::Values(RemovalCase { "Unsubscribe", false }, RemovalCase { "DestroyOperation", true }), CaseName {});

using SubscriptionTest = SimTest;

TEST_F(SubscriptionTest, UnsubscribingFromInsideTheHandlerDoesNotDeadlock)
{
    struct SelfRemoving : IEventHandler {
        ImageDownload* dl = nullptr;
        std::atomic<int> calls { 0 };
        Flag done;
        void EventAction(void*, const int message, const int) override
        {
            ++calls;
            // Unsubscribing normally waits for a running handler to leave. Here the caller is that
            // handler, so the wait must be left out or it would wait for itself.
            dl->ImageDownloadEventUnsubscribe(message, this);
            done.Set();
        }
    } self;
    EventRecorder rec;
    ImageDownload dl(sys, MakeImage("Self", 4));
    // Set before the download starts, since the handler reads the pointer on another thread
    // without a lock.
    self.dl = &dl;
    dl.ImageDownloadEventSubscribe(DownloadEvents::DOWNLOAD_FINISHED, &self);
    dl.ImageDownloadEventSubscribe(DownloadEvents::DOWNLOAD_FINISHED, &rec);
    ASSERT_TRUE(dl.StartDownload());
    ASSERT_TRUE(self.done.WaitFor(kDeadline)) << "unsubscribing inside EventAction did not return";
    ASSERT_TRUE(rec.NextOf(DownloadEvents::DOWNLOAD_FINISHED));

    // self was subscribed ahead of rec. Were it still subscribed, it would be called before rec in
    // this second run, so once rec has the event the count of 1 is final.
    ASSERT_TRUE(dl.StartDownload());
    ASSERT_TRUE(rec.NextOf(DownloadEvents::DOWNLOAD_FINISHED));
    EXPECT_EQ(self.calls.load(), 1);
}

TEST_F(SubscriptionTest, AnExceptionFromAHandlerIsDroppedAndOthersStillHear)
{
    // Subscribed to two codes that one download raises once each, which gives the 2 calls expected
    // below. rec comes after it on DOWNLOAD_FINISHED, so an exception that ended the delivery
    // would keep rec from hearing.
    struct Thrower : IEventHandler {
        std::atomic<int> calls { 0 };
        void EventAction(void*, const int, const int) override
        {
            ++calls;
            throw std::runtime_error("handler failure");
        }
    } thrower;
    EventRecorder rec;
    ImageDownload dl(sys, MakeImage("Throw", 4));
    dl.ImageDownloadEventSubscribe(DownloadEvents::IMAGE_DOWNLOAD_NEW_HANDLE, &thrower);
    dl.ImageDownloadEventSubscribe(DownloadEvents::DOWNLOAD_FINISHED, &thrower);
    dl.ImageDownloadEventSubscribe(DownloadEvents::DOWNLOAD_FINISHED, &rec);
    dl.ImageDownloadEventSubscribe(DownloadEvents::VERIFY_SUCCESS, &rec);
    ASSERT_TRUE(dl.StartDownload());
    ASSERT_TRUE(rec.NextOf(DownloadEvents::DOWNLOAD_FINISHED));
    ASSERT_TRUE(dl.StartVerify());
    ASSERT_TRUE(rec.NextOf(DownloadEvents::VERIFY_SUCCESS)) << "the operation broke after a handler threw";
    EXPECT_EQ(thrower.calls.load(), 2);
    EXPECT_EQ(Sim0().ImageTable().size(), 1u);
}

// Each code keeps its own handlers: a handler subscribed twice hears once, one removed from a code
// still hears the others, and the handlers of a code hear in the order they subscribed.
TEST_F(SubscriptionTest, EachCodeReachesItsOwnHandlersOnceInSubscriptionOrder)
{
    struct Named : IEventHandler {
        Named(char n, std::mutex& m, std::string& heard)
            : name(n)
            , mutex(m)
            , log(heard)
        {
        }
        // Both overloads lead to note(), so the log does not depend on which of them a code is
        // delivered through.
        void EventAction(void*, const int message) override { note(message); }
        void EventAction(void*, const int message, const int) override { note(message); }
        void note(int message)
        {
            std::lock_guard lock(mutex);
            log += name;
            log += message == DownloadEvents::DOWNLOAD_FINISHED ? 'F' : 'V';
        }
        char name;
        std::mutex& mutex;
        std::string& log;
    };
    // Lock and log stand before dl because the handlers use them for as long as dl may call.
    std::mutex m;
    std::string heard;
    Named a('a', m, heard), b('b', m, heard), c('c', m, heard);
    EventRecorder last;
    ImageDownload dl(sys, MakeImage("Order", 4));
    using namespace DownloadEvents;
    dl.ImageDownloadEventSubscribe(DOWNLOAD_FINISHED, &b);
    dl.ImageDownloadEventSubscribe(VERIFY_SUCCESS, &c);
    dl.ImageDownloadEventSubscribe(DOWNLOAD_FINISHED, &a);
    dl.ImageDownloadEventSubscribe(VERIFY_SUCCESS, &a);
    dl.ImageDownloadEventSubscribe(DOWNLOAD_FINISHED, &b);
    dl.ImageDownloadEventSubscribe(DOWNLOAD_FINISHED, &c);
    dl.ImageDownloadEventSubscribe(VERIFY_SUCCESS, &b);
    dl.ImageDownloadEventUnsubscribe(DOWNLOAD_FINISHED, &a);
    dl.ImageDownloadEventUnsubscribe(VERIFY_SUCCESS, &b);
    // The recorder goes last on both codes. When it has an event, the handlers ahead of it have
    // already written, so the log is complete for that code.
    dl.ImageDownloadEventSubscribe(DOWNLOAD_FINISHED, &last);
    dl.ImageDownloadEventSubscribe(VERIFY_SUCCESS, &last);

    ASSERT_TRUE(dl.StartDownload());
    ASSERT_TRUE(last.NextOf(DOWNLOAD_FINISHED));
    ASSERT_TRUE(dl.StartVerify());
    ASSERT_TRUE(last.NextOf(VERIFY_SUCCESS));
    std::lock_guard lock(m);
    // DOWNLOAD_FINISHED: b, a, b again (no effect), c, then a removed, leaves b and c.
    // VERIFY_SUCCESS: c, a, b, then b removed, leaves c and a. Download and verify in turn give bF
    // cF, then cV aV.
    EXPECT_EQ(heard, "bFcFcVaV");
}

// Four threads share one system and one SignalPath, as the program's GUI and workers do.
TEST_F(SubscriptionTest, FourThreadsAtOnceLeaveAConsistentDevice)
{
    constexpr int kRounds = 15;
    const ImageTableEntry playable = DownloadEntry(MakeImage("Playable", 100));
    const CompensationTable lut = MakeTable(64, 4);
    SignalPath sp(sys);
    SystemFunc sf(sys);
    // Taken after the playable image was downloaded, so that image is part of the base and the
    // growth is the first thread's downloads alone.
    const std::size_t table_before = Sim0().ImageTable().size();

    std::array<double, 4> last_written {};
    std::atomic<int> downloads { 0 };
    // A plain bool, like the elements of last_written: one thread writes it and the test reads it
    // after the join. The failures list has several writers and needs its mutex.
    bool last_amplifier = false;
    // Holds each thread until all four have arrived, so that none finishes its rounds before
    // another has begun.
    std::latch start(4);
    std::mutex failures_mutex;
    std::vector<std::string> failures;

    // Every thread writes the amplitude of its own channel each round, then does its own work.
    auto worker = [&](int k, std::function<void(int)> work) {
        // k and work are copied because they are parameters of worker, which returns while the
        // thread still runs. The rest is captured by reference and outlives the joins below.
        return std::thread([&, k, work] {
            start.arrive_and_wait();
            // An exception that left the thread function would end the whole process, so it is
            // kept as text and reported after the join.
            try {
                for (int i = 0; i < kRounds; ++i) {
                    // Thread 0 writes 0 to 7, thread 1 writes 10 to 17, and so on, so a value that
                    // lands on another channel is recognised. Multiples of 0.5 are exact in
                    // binary, which allows the exact comparison at the end.
                    const double v = 10.0 * k + 0.5 * i;
                    if (!sp.UpdateRFAmplitude(SignalPath::AmplitudeControl::INDEPENDENT, Percent(v), RFChannel(k + 1)))
                        throw std::runtime_error("amplitude not taken");
                    last_written[std::size_t(k)] = v;
                    work(i);
                }
            } catch (const std::exception& e) {
                std::lock_guard lock(failures_mutex);
                failures.push_back(std::to_string(k).append(": ").append(e.what()));
            }
        });
    };

    std::vector<std::thread> threads;
    threads.push_back(worker(0, [&](int i) {
        EventRecorder rec;
        ImageDownload dl(sys, MakeImage(std::string("T").append(std::to_string(i)), 20));
        SubscribeAll(dl, rec);
        if (!dl.StartDownload())
            throw std::runtime_error("download did not start");
        const auto e = rec.NextOf(DownloadEvents::DOWNLOAD_FINISHED);
        if (!e)
            throw std::runtime_error("download did not finish");
        ++downloads;
    }));
    // Lives outside the lambda to carry over from round to round. No thread deletes images, so the
    // size may only stay or grow.
    std::size_t seen = 0;
    threads.push_back(worker(1, [&](int) {
        const ImageTableViewer viewer(sys);
        if (viewer.size() < seen)
            throw std::runtime_error("the image table shrank");
        seen = viewer.size();
        std::set<int> handles;
        // The insert fails for a handle already met in this snapshot; an empty name points to an
        // entry read half written.
        for (std::size_t j = 0; j < viewer.size(); ++j)
            if (viewer[j].Name().empty() || !handles.insert(viewer[j].Handle()).second)
                throw std::runtime_error("a torn or duplicate table entry");
    }));
    // Kept outside the worker so that one player serves all rounds. It is created in the first
    // round, on the thread that uses it.
    std::unique_ptr<ImagePlayer> player;
    threads.push_back(worker(2, [&](int i) {
        if (!player)
            player = std::make_unique<ImagePlayer>(sys, playable, kHz(100.0));
        player->Play(ImageTrigger::CONTINUOUS);
        // Odd rounds stop at once, even ones gracefully. The last round is 14, an even one, so it
        // is named separately to end with an immediate stop.
        player->Stop(i + 1 == kRounds || i % 2 ? StopStyle::IMMEDIATELY : StopStyle::GRACEFULLY);
    }));
    threads.push_back(worker(3, [&](int i) {
        EventRecorder rec;
        CompensationTableDownload dl(sys, lut);
        SubscribeAll(dl, rec);
        if (!dl.StartDownload() || !rec.NextOf(CompensationEvents::DOWNLOAD_FINISHED))
            throw std::runtime_error("compensation download failed");
        last_amplifier = i % 2 == 0;
        if (!sf.EnableAmplifier(last_amplifier))
            throw std::runtime_error("amplifier switch not taken");
    }));
    // The join also orders memory: only after it may the plain variables the threads wrote be read
    // here.
    for (auto& t : threads)
        t.join();

    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
    const auto rf = Sim0().RF();
    EXPECT_EQ(rf.amplitude_percent, std::vector<double>(last_written.begin(), last_written.end()));
    EXPECT_EQ(rf.amplifier_enabled, last_amplifier);
    EXPECT_EQ(downloads.load(), kRounds);
    // Each of the 15 rounds adds one image, so the table must have grown by exactly 15, with none
    // lost and none entered twice.
    EXPECT_EQ(Sim0().ImageTable().size(), table_before + std::size_t(downloads.load()));
    EXPECT_TRUE(Eventually([] { return Sim0().Player().mode == Sim::PlayerState::Mode::IDLE; }));
    EXPECT_EQ(Sim0().CompensationSlots().at(3).points, 64u);
    EXPECT_TRUE(Eventually([] { return Sim0().OperationsInFlight() == 0; }));
}
