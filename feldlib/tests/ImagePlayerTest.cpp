// SPDX-License-Identifier: GPL-3.0-or-later
// The device's player: clocks, triggers, latches, stop styles and passes.

#include "SimTestSupport.h"

#include <atomic>
#include <latch>
#include <limits>

using namespace Feld;
using namespace FeldTest;
using Mode = Sim::PlayerState::Mode;

namespace {

// The trigger goes into the configuration here and is also passed to Play(). The tests give both
// the same value.
ImagePlayerConfiguration Cfg(ImageRepeats rpts, PointClock clk, ImageTrigger trig, int n_rpts = 1)
{
    ImagePlayerConfiguration c;
    c.rpts = rpts;
    c.n_rpts = n_rpts;
    c.set_int_ext(clk);
    c.set_trig(trig);
    return c;
}

// Each call reads the player afresh, so two calls can see different moments. Tests that compare
// several fields of one moment keep a copy.
Sim::PlayerState State() { return Sim0().Player(); }

// This also succeeds at once if the mode already holds, so waiting for IDLE right after Play()
// could pass before the playback has begun.
bool ReachesMode(Mode m)
{
    return Eventually([m] { return State().mode == m; });
}

} // namespace

// SIM0 with a 1000-point image in its table.
class PlayerTest : public SimTest {
protected:
    // A player can be built only for an entry in the device's table, so the image is downloaded
    // first. Its 1000 points make pass times simple: at 100 kHz a pass takes 1000 / 100000 s = 10
    // ms.
    void SetUp() override
    {
        SimTest::SetUp();
        entry = DownloadEntry(MakeImage("Long", 1000));
    }
    ImageTableEntry entry;
};

TEST_F(PlayerTest, InternalClockContinuousPlaysPassAfterPassUntilStopped)
{
    ImagePlayer p(sys, entry, kHz(100.0)); // 10 ms a pass
    p.Config(Cfg(ImageRepeats::FOREVER, PointClock::INTERNAL, ImageTrigger::CONTINUOUS));
    // The counters are compared as differences from this copy, so the test does not depend on
    // where they start.
    const auto before = State();

    ASSERT_TRUE(p.Play(ImageTrigger::CONTINUOUS));
    ASSERT_TRUE(ReachesMode(Mode::PLAYING));
    const auto st = State();
    EXPECT_EQ(st.handle, entry.Handle());
    EXPECT_EQ(st.clock, PointClock::INTERNAL);
    EXPECT_EQ(st.trigger, ImageTrigger::CONTINUOUS);
    EXPECT_EQ(st.clock_hz, 100e3);
    EXPECT_EQ(st.repeats, ImageRepeats::FOREVER);
    // The play count rises by one for each Play(), however many passes follow.
    EXPECT_EQ(st.plays, before.plays + 1);
    EXPECT_FALSE(st.latched_external_clock);
    EXPECT_FALSE(st.latched_external_trigger);
    EXPECT_TRUE(Eventually([&] { return State().passes_completed >= before.passes_completed + 2; }))
        << "a forever playback keeps completing passes";
    EXPECT_EQ(State().mode, Mode::PLAYING);

    ASSERT_TRUE(p.Stop(StopStyle::IMMEDIATELY));
    // The mode is read once, without polling, because an immediate stop must have taken effect by
    // the time Stop() returns.
    EXPECT_EQ(State().mode, Mode::IDLE);
    EXPECT_TRUE(p.Stop(StopStyle::GRACEFULLY)) << "stopping a stopped player does nothing";
    EXPECT_EQ(State().mode, Mode::IDLE);
}

// The mode is the one seen as soon as Stop() returns. The pass count is how many more passes
// complete after the stop.
struct StopCase {
    const char* name;
    StopStyle style;
    Mode right_after_stop;
    std::uint64_t passes_after_stop;
};

class StopStyles : public PlayerTest, public ::testing::WithParamInterface<StopCase> { };

TEST_P(StopStyles, GracefulEndsAtTheEndOfThePassImmediateAtOnce)
{
    // The pass must outlast the steps between reading the counter and stopping. With short passes
    // another one could end in that gap and upset the exact count below.
    ImagePlayer p(sys, entry, kHz(2.0)); // half a second a pass
    p.Config(Cfg(ImageRepeats::FOREVER, PointClock::INTERNAL, ImageTrigger::CONTINUOUS));
    ASSERT_TRUE(p.Play(ImageTrigger::CONTINUOUS));
    ASSERT_TRUE(ReachesMode(Mode::PLAYING));
    const std::uint64_t passes = State().passes_completed;

    ASSERT_TRUE(p.Stop(GetParam().style));
    EXPECT_EQ(State().mode, GetParam().right_after_stop);
    // A graceful stop stays in STOPPING until the current pass ends, up to half a second here.
    // That pass still counts, giving 1, while an immediate stop drops it and gives 0.
    ASSERT_TRUE(ReachesMode(Mode::IDLE));
    EXPECT_EQ(State().passes_completed, passes + GetParam().passes_after_stop);
}

INSTANTIATE_TEST_SUITE_P(Styles, StopStyles,
    ::testing::Values(StopCase { "Gracefully", StopStyle::GRACEFULLY, Mode::STOPPING, 1 },
        StopCase { "Immediately", StopStyle::IMMEDIATELY, Mode::IDLE, 0 }),
    CaseName {});

struct RepeatCase {
    const char* name;
    ImageRepeats rpts;
    int n_rpts;
    std::uint64_t passes;
};

class Repeats : public PlayerTest, public ::testing::WithParamInterface<RepeatCase> { };

TEST_P(Repeats, PlaybackEndsByItselfAfterItsPasses)
{
    ImagePlayer p(sys, entry, kHz(200.0)); // 5 ms a pass
    p.Config(Cfg(GetParam().rpts, PointClock::INTERNAL, ImageTrigger::CONTINUOUS, GetParam().n_rpts));
    // The count is read before Play(), since a pass of 5 ms could be over before a later read.
    const std::uint64_t before = State().passes_completed;
    ASSERT_TRUE(p.Play(ImageTrigger::CONTINUOUS));
    // The test waits for the pass count and not for PLAYING, because a single pass could start and
    // end between two polls. Waiting for IDLE alone would not do either, as the player is idle
    // before it starts.
    ASSERT_TRUE(Eventually([&] { return State().passes_completed >= before + GetParam().passes; }));
    ASSERT_TRUE(ReachesMode(Mode::IDLE));
    std::this_thread::sleep_for(20ms); // four more passes' time: none may start
    EXPECT_EQ(State().passes_completed, before + GetParam().passes);
    EXPECT_EQ(State().mode, Mode::IDLE);
}

// Three programmed passes take about 15 ms at this clock, after which the player must go idle
// without a Stop().
INSTANTIATE_TEST_SUITE_P(Counts, Repeats,
    ::testing::Values(
        RepeatCase { "Once", ImageRepeats::NONE, 1, 1 }, RepeatCase { "ProgrammedThree", ImageRepeats::PROGRAM, 3, 3 }),
    CaseName {});

TEST_F(PlayerTest, ExternalClockStaysLatchedUntilAnInternalContinuousPlay)
{
    // An int as the last argument divides the external clock, whereas a kHz value sets the
    // internal one. With an external clock of 40 MHz, a divider of 4 would give 10 MHz.
    ImagePlayer ext(sys, entry, 4);
    ext.Config(Cfg(ImageRepeats::FOREVER, PointClock::EXTERNAL, ImageTrigger::CONTINUOUS));
    ASSERT_TRUE(ext.Play(ImageTrigger::CONTINUOUS));
    ASSERT_TRUE(ReachesMode(Mode::PLAYING));
    EXPECT_EQ(State().clock, PointClock::EXTERNAL);
    EXPECT_EQ(State().clock_hz, Sim0().Properties().external_clock_hz / 4);
    ASSERT_TRUE(ext.Stop(StopStyle::IMMEDIATELY));
    EXPECT_EQ(State().mode, Mode::IDLE);
    // The latch outlives the playback, so one external-clock run affects what later plays do, even
    // those of another ImagePlayer.
    EXPECT_TRUE(State().latched_external_clock);
    EXPECT_EQ(State().clock, PointClock::EXTERNAL);

    // An internal clock with an external trigger does not release the clock latch.
    ImagePlayer in(sys, entry, kHz(100.0));
    in.Config(Cfg(ImageRepeats::FOREVER, PointClock::INTERNAL, ImageTrigger::EXTERNAL));
    ASSERT_TRUE(in.Play(ImageTrigger::EXTERNAL));
    ASSERT_TRUE(ReachesMode(Mode::WAITING_TRIGGER));
    EXPECT_TRUE(State().latched_external_clock);
    // The configuration asks for the internal clock, yet the device still reports the external
    // one. While the latch is set, it wins over the configured clock.
    EXPECT_EQ(State().clock, PointClock::EXTERNAL);
    ASSERT_TRUE(in.Stop(StopStyle::IMMEDIATELY));
    EXPECT_EQ(State().mode, Mode::IDLE);

    // The same player is configured again with both settings internal, and playing it releases
    // both latches together. Changing only the clock or only the trigger is not enough to rely on.
    in.Config(Cfg(ImageRepeats::FOREVER, PointClock::INTERNAL, ImageTrigger::CONTINUOUS));
    ASSERT_TRUE(in.Play(ImageTrigger::CONTINUOUS));
    ASSERT_TRUE(ReachesMode(Mode::PLAYING));
    const auto st = State();
    EXPECT_FALSE(st.latched_external_clock);
    EXPECT_FALSE(st.latched_external_trigger);
    EXPECT_EQ(st.clock, PointClock::INTERNAL);
    EXPECT_EQ(st.trigger, ImageTrigger::CONTINUOUS);
    EXPECT_EQ(st.clock_hz, 100e3);
    in.Stop(StopStyle::IMMEDIATELY);
}

TEST_F(PlayerTest, ExternalTriggerWaitsForTheTriggerAndStaysLatched)
{
    ImagePlayer p(sys, entry, kHz(100.0));
    p.Config(Cfg(ImageRepeats::FOREVER, PointClock::INTERNAL, ImageTrigger::EXTERNAL));
    // This baseline shows that no pass completes while the player waits. Without a trigger wait,
    // about three would complete in the 30 ms sleep.
    const std::uint64_t passes = State().passes_completed;
    ASSERT_TRUE(p.Play(ImageTrigger::EXTERNAL));
    ASSERT_TRUE(ReachesMode(Mode::WAITING_TRIGGER));
    EXPECT_TRUE(State().latched_external_trigger);
    EXPECT_EQ(State().trigger, ImageTrigger::EXTERNAL);
    std::this_thread::sleep_for(30ms); // three passes' time
    EXPECT_EQ(State().passes_completed, passes) << "played before the trigger";
    EXPECT_EQ(State().mode, Mode::WAITING_TRIGGER);

    // The trigger is fired only after the player has been seen waiting, so the change to PLAYING
    // can be put down to it.
    Sim0().FireExternalTrigger();
    ASSERT_TRUE(ReachesMode(Mode::PLAYING));
    ASSERT_TRUE(p.Stop(StopStyle::IMMEDIATELY));
    EXPECT_EQ(State().mode, Mode::IDLE);
    // Like the clock latch, the trigger latch survives the stop.
    EXPECT_TRUE(State().latched_external_trigger);
}

TEST_F(PlayerTest, PlayReplacesWhateverPlaysAndStopOnlyStopsItsOwnPlayback)
{
    const ImageTableEntry other = DownloadEntry(MakeImage("Other", 10));
    ImagePlayer a(sys, entry, kHz(100.0));
    // The two players differ in both handle and clock, so the state shows which one is playing.
    ImagePlayer b(sys, other, kHz(50.0));
    a.Config(Cfg(ImageRepeats::FOREVER, PointClock::INTERNAL, ImageTrigger::CONTINUOUS));
    b.Config(Cfg(ImageRepeats::FOREVER, PointClock::INTERNAL, ImageTrigger::CONTINUOUS));

    ASSERT_TRUE(a.Play(ImageTrigger::CONTINUOUS));
    ASSERT_TRUE(ReachesMode(Mode::PLAYING));
    ASSERT_TRUE(b.Play(ImageTrigger::CONTINUOUS));
    // The mode alone would prove nothing, since it was already PLAYING for the first player. The
    // handle must have changed too.
    ASSERT_TRUE(Eventually([&] { return State().handle == other.Handle() && State().mode == Mode::PLAYING; }));
    EXPECT_EQ(State().clock_hz, 50e3);

    // Stop() returns true even though this player no longer has a playback to stop, so the result
    // does not tell whether anything was stopped.
    EXPECT_TRUE(a.Stop(StopStyle::IMMEDIATELY));
    EXPECT_EQ(State().mode, Mode::PLAYING) << "a player that no longer plays stopped another's playback";
    EXPECT_EQ(State().handle, other.Handle());
    ASSERT_TRUE(b.Stop(StopStyle::IMMEDIATELY));
    EXPECT_EQ(State().mode, Mode::IDLE);
}

TEST_F(PlayerTest, StopFromAnotherThreadWhileAThreadPlaysIsSafe)
{
    constexpr int kRounds = 200;
    ImagePlayer p(sys, entry, kHz(100.0));
    p.Config(Cfg(ImageRepeats::FOREVER, PointClock::INTERNAL, ImageTrigger::CONTINUOUS));
    const std::uint64_t plays = State().plays;
    // The latch holds both threads until each has arrived, so the two loops overlap as much as
    // possible.
    std::latch start(2);
    std::atomic<int> failures { 0 };
    // The wrapper catches exceptions inside the thread, because one that left the thread function
    // would end the whole program through std::terminate. The body is captured by copy, since the
    // returned lambda outlives this parameter. The latch and the failure counter are used by
    // reference and outlive both threads, which are joined below.
    auto guarded = [&](auto body) {
        return [&, body] {
            start.arrive_and_wait();
            try {
                body();
            } catch (const std::exception& e) {
                ++failures;
                ADD_FAILURE() << e.what();
            }
        };
    };
    std::thread player(guarded([&] {
        for (int i = 0; i < kRounds; ++i)
            p.Play(ImageTrigger::CONTINUOUS);
    }));
    std::thread stopper(guarded([&] {
        // Odd rounds stop at once and even rounds gracefully, so both styles meet a Play() from
        // the other thread.
        for (int i = 0; i < kRounds; ++i)
            p.Stop(i % 2 ? StopStyle::IMMEDIATELY : StopStyle::GRACEFULLY);
    }));
    player.join();
    stopper.join();

    EXPECT_EQ(failures.load(), 0);
    // Each of the 200 plays must count, even one that was replaced or stopped straight away.
    EXPECT_EQ(State().plays, plays + kRounds);
    // The last call to reach the device may have been a Play(), so the player can still be running
    // and needs a final stop.
    ASSERT_TRUE(p.Stop(StopStyle::IMMEDIATELY));
    EXPECT_EQ(State().mode, Mode::IDLE);
}

using PlayerAction = std::function<void(std::shared_ptr<FeldSystem>, const ImageTableEntry&)>;
class PlayerRefuses : public PlayerTest, public ::testing::WithParamInterface<NamedCase<PlayerAction>> { };

TEST_P(PlayerRefuses, RaisesFeldError)
{
    // The actions build a player and never play it, so the error must come from the constructor.
    // The fixture's entry is valid, and each case spoils one thing.
    EXPECT_THROW(GetParam().action(sys, entry), Feld::Error);
    EXPECT_EQ(State().mode, Mode::IDLE);
}

// The clock cases cover zero, negative and NaN. NaN needs its own case because comparisons such as
// NaN <= 0 are false, so a simple range check would let it through.
INSTANTIATE_TEST_SUITE_P(Constructors, PlayerRefuses,
    ::testing::Values(NamedCase<PlayerAction> { "ZeroClock", [](auto s, auto& e) { ImagePlayer p(s, e, kHz(0.0)); } },
        NamedCase<PlayerAction> { "NegativeClock", [](auto s, auto& e) { ImagePlayer p(s, e, kHz(-1.0)); } },
        NamedCase<PlayerAction> {
            "NaNClock", [](auto s, auto& e) { ImagePlayer p(s, e, kHz(std::numeric_limits<double>::quiet_NaN())); } },
        NamedCase<PlayerAction> { "ZeroDivide", [](auto s, auto& e) { ImagePlayer p(s, e, 0); } },
        NamedCase<PlayerAction> { "NegativeDivide", [](auto s, auto& e) { ImagePlayer p(s, e, -2); } },
        NamedCase<PlayerAction> {
            "DefaultEntry", [](auto s, auto&) { ImagePlayer p(s, ImageTableEntry(), kHz(1.0)); } },
        NamedCase<PlayerAction> { "HandleNotInTable",
            [](auto s, auto& e) {
                // Only the handle is changed, and the table holds a single entry, so the handle
                // plus 1000 matches nothing. Plausible values in the other fields must not be
                // enough.
                ImagePlayer p(s,
                    ImageTableEntry(
                        e.Handle() + 1000, e.Name(), e.Address(), e.NPts(), e.Size(), e.Format(), e.GetUUID()),
                    kHz(1.0));
            } },
        NamedCase<PlayerAction> { "EntryClearedFromTable",
            [](auto s, auto& e) {
                // The entry was valid when SetUp() fetched it. Clearing the table before
                // construction shows that the player checks the device's present table and does
                // not rely on the entry it is given.
                Sim0().ClearImageTable();
                ImagePlayer p(s, e, kHz(1.0));
            } }),
    CaseName {});
