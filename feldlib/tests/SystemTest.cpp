// SPDX-License-Identifier: GPL-3.0-or-later
// Discovery, system handles and the connection they need.

#include "SimTestSupport.h"

using namespace Feld;
using namespace FeldTest;

using SystemTest = SimTest;

// SetUp has already scanned once and connected systems[0]. This test scans a second time and
// compares the two results.
TEST_F(SystemTest, ScanFindsTheDefaultSystemsWithTheSameHandlesEachTime)
{
    ASSERT_EQ(systems.size(), 2u);
    EXPECT_EQ(systems[0]->ConnPort(), "SIM0");
    EXPECT_EQ(systems[1]->ConnPort(), "SIM1");

    const auto again = ConnectionList().Scan();
    ASSERT_EQ(again.size(), 2u);
    // Comparing shared_ptr values compares addresses, so this demands the very same system object
    // from both scans, not merely one with equal contents.
    EXPECT_EQ(again[0], systems[0]);
    EXPECT_EQ(again[1], systems[1]);
    // The connection belongs to the system, not to the scan that found it.
    EXPECT_TRUE(again[0]->IsConnected());
    EXPECT_FALSE(again[1]->IsConnected());
}

TEST_F(SystemTest, DiscoveryFactsAnswerWithoutConnectionAndVersionsNeedOne)
{
    // FastSystems() builds the same specs that SetUp passed to ResetWorld, so index 1 describes
    // systems[1]. The element is copied because the vector is a temporary, and a reference into it
    // would dangle after this line.
    const auto known = FastSystems()[1];
    const auto& other = systems[1];
    ASSERT_FALSE(other->IsConnected());

    EXPECT_EQ(other->ConnPort(), known.port);
    EXPECT_EQ(other->Ctlr().Model(), known.ctlr_model);
    EXPECT_EQ(other->Ctlr().Description(), known.ctlr_description);
    EXPECT_EQ(other->Synth().Model(), known.synth_model);
    EXPECT_EQ(other->Synth().Description(), known.synth_description);
    // Before Connect the models and descriptions can be read while IsValid is still false. The
    // same two checks turn true after Connect below, so validity here depends on the connection
    // and not on discovery.
    EXPECT_FALSE(other->Ctlr().IsValid());
    EXPECT_FALSE(other->Synth().IsValid());
    EXPECT_THROW(other->Ctlr().GetVersion(), Feld::Error);
    EXPECT_THROW(other->Synth().GetVersion(), Feld::Error);

    other->Connect();
    EXPECT_TRUE(other->IsConnected());
    EXPECT_TRUE(Sim::Device(known.port).Connected());
    EXPECT_EQ(other->Ctlr().GetVersion(), known.ctlr_version);
    EXPECT_EQ(other->Synth().GetVersion(), known.synth_version);
    EXPECT_TRUE(other->Ctlr().IsValid());
    EXPECT_TRUE(other->Synth().IsValid());
    EXPECT_FALSE(LibVersion::GetVersion().empty());
}

TEST_F(SystemTest, ConnectAndDisconnectTwiceDoNothingMore)
{
    // Downloaded while SetUp's connection is still up. Its handle is the marker looked for after
    // the reconnect at the end.
    ImageTableEntry entry = DownloadEntry(MakeImage("Kept", 4));
    EXPECT_NO_THROW(sys->Connect());
    EXPECT_TRUE(sys->IsConnected());

    sys->Disconnect();
    EXPECT_NO_THROW(sys->Disconnect());
    EXPECT_FALSE(sys->IsConnected());
    EXPECT_FALSE(Sim0().Connected());

    // Open alone is the recovery path: the link is open, Connect completes it.
    EXPECT_TRUE(sys->Open());
    sys->Connect();
    EXPECT_TRUE(sys->IsConnected());
    // The device keeps its state across connections.
    ImageTableViewer viewer(sys);
    // SetUp gave this test a fresh world, so the one expected entry is the image downloaded above.
    // The ASSERT also stops the test before viewer[0] could index an empty table.
    ASSERT_EQ(viewer.size(), 1u);
    EXPECT_EQ(viewer[0].Handle(), entry.Handle());
}

TEST_F(SystemTest, ResetWorldReplacesTheSystemsAndRetiresOldHandles)
{
    // The values are picked to be recognised later: version { 3, 1, 4, 159 } must read back as
    // "3.1.4 (build 159)", and two channels must give two amplitude entries.
    Sim::SystemSpec usb;
    usb.port = "USB3";
    usb.ctlr_model = "Test controller";
    usb.synth_model = "Test synth";
    usb.synth_description = "two channels";
    usb.ctlr_version = { 3, 1, 4, 159 };
    // Stays false even after Connect, which separates a synthesiser reported as invalid from one
    // that is merely unconnected. The controller of the same system does become valid.
    usb.synth_valid = false;
    usb.properties.channel_count = 2;
    // This spec does not come from FastSystems, so its discovery time and latency have to be
    // zeroed here to keep the scan and the calls from waiting.
    usb.properties.discovery_time = std::chrono::milliseconds(0);
    usb.properties.latency = std::chrono::microseconds(0);
    Sim::ResetWorld({ usb });

    const auto found = ConnectionList().Scan();
    ASSERT_EQ(found.size(), 1u);
    const auto& s = found[0];
    EXPECT_EQ(s->ConnPort(), "USB3");
    EXPECT_EQ(s->Ctlr().Model(), "Test controller");
    EXPECT_EQ(s->Synth().Model(), "Test synth");
    EXPECT_EQ(s->Synth().Description(), "two channels");
    s->Connect();
    EXPECT_EQ(s->Ctlr().GetVersion().ToString(), "3.1.4 (build 159)");
    EXPECT_TRUE(s->Ctlr().IsValid());
    EXPECT_FALSE(s->Synth().IsValid());
    EXPECT_EQ(Sim::Device("USB3").RF().amplitude_percent.size(), 2u);

    EXPECT_THROW(Sim::Device("SIM0"), Feld::Error);
    // The fixture's shared_ptr keeps the old system object alive after the reset, so the call
    // reaches a live object and must fail with an error.
    EXPECT_THROW(sys->Connect(), Feld::Error);
    EXPECT_THROW(ImageTableViewer { sys }, Feld::Error);
    // Both pointers are still held, so the new object cannot have reused the old address and the
    // inequality is meaningful.
    EXPECT_NE(found[0], sys);
}

TEST_F(SystemTest, ScanLeavesOutASystemSlowerThanItsTimeOut)
{
    auto world = FastSystems();
    // 300 ms lies between the two time-outs used below: a scan with 50 misses SIM1 and one with
    // 1000 finds it. SIM0 keeps a discovery time of zero and appears in both.
    world[1].properties.discovery_time = std::chrono::milliseconds(300);
    Sim::ResetWorld(world);

    const auto quick = ConnectionList(50).Scan();
    ASSERT_EQ(quick.size(), 1u);
    EXPECT_EQ(quick[0]->ConnPort(), "SIM0");
    const auto patient = ConnectionList(1000).Scan();
    ASSERT_EQ(patient.size(), 2u);
    EXPECT_EQ(patient[1]->ConnPort(), "SIM1");
}

// Every per-device object refuses an empty system handle with an error, never a crash.
using EmptyHandleAction = std::function<void(std::shared_ptr<FeldSystem>)>;
// Derives from plain TestWithParam and not from SimTest, so no world is reset and no system is
// connected for these cases.
class EmptyHandle : public ::testing::TestWithParam<NamedCase<EmptyHandleAction>> { };

TEST_P(EmptyHandle, RaisesFeldError) { EXPECT_THROW(GetParam().action(std::shared_ptr<FeldSystem>()), Feld::Error); }

// CaseName turns the name field into the test's suffix, so names must be unique within the suite
// and hold just letters, digits or underscores. The two ImagePlayer cases differ in the third
// argument, a frequency or an int, which selects the constructor.
INSTANTIATE_TEST_SUITE_P(PerDeviceObjects, EmptyHandle,
    ::testing::Values(NamedCase<EmptyHandleAction> { "SignalPath", [](auto s) { SignalPath x(s); } },
        NamedCase<EmptyHandleAction> { "SystemFunc", [](auto s) { SystemFunc x(s); } },
        NamedCase<EmptyHandleAction> { "ImageDownload", [](auto s) { ImageDownload x(s, MakeImage("x", 1)); } },
        NamedCase<EmptyHandleAction> { "ImageTableViewer", [](auto s) { ImageTableViewer x(s); } },
        NamedCase<EmptyHandleAction> {
            "ImagePlayerInternalClock", [](auto s) { ImagePlayer x(s, ImageTableEntry(), kHz(100.0)); } },
        NamedCase<EmptyHandleAction> {
            "ImagePlayerExternalClock", [](auto s) { ImagePlayer x(s, ImageTableEntry(), 1); } },
        NamedCase<EmptyHandleAction> {
            "CompensationTableDownload", [](auto s) { CompensationTableDownload x(s, MakeTable(4)); } }),
    CaseName {});

// Calls that need the device raise while the system is disconnected, and work again after Connect.
using ConnectedAction = std::function<void(std::shared_ptr<FeldSystem>, const ImageTableEntry&)>;
// Uses WithParamInterface because SimTest already derives from testing::Test; TestWithParam would
// add a second Test base.
class NeedsConnection : public SimTest, public ::testing::WithParamInterface<NamedCase<ConnectedAction>> { };

TEST_P(NeedsConnection, RaisesUntilConnectedAgain)
{
    // Must come before Disconnect, since the download itself needs the connection. The player
    // cases then get a real table entry, so a bad handle cannot be the cause of their error.
    const ImageTableEntry entry = DownloadEntry(MakeImage("Entry", 8));
    sys->Disconnect();
    EXPECT_THROW(GetParam().action(sys, entry), Feld::Error);
    sys->Connect();
    // Repeats the identical action with the same arguments, which shows that the earlier error
    // came from the missing connection.
    EXPECT_NO_THROW(GetParam().action(sys, entry));
}

INSTANTIATE_TEST_SUITE_P(Calls, NeedsConnection,
    ::testing::Values(NamedCase<ConnectedAction> { "SignalPath", [](auto s, auto&) { SignalPath x(s); } },
        NamedCase<ConnectedAction> { "SystemFunc", [](auto s, auto&) { SystemFunc x(s); } },
        NamedCase<ConnectedAction> { "ImageTableViewer", [](auto s, auto&) { ImageTableViewer x(s); } },
        NamedCase<ConnectedAction> { "ControllerVersion", [](auto s, auto&) { s->Ctlr().GetVersion(); } },
        NamedCase<ConnectedAction> { "SynthesiserVersion", [](auto s, auto&) { s->Synth().GetVersion(); } },
        NamedCase<ConnectedAction> { "ImageDownloadStart",
            [](auto s, auto&) {
                // An error from either the constructor or StartDownload satisfies the disconnected
                // run. The result of StartDownload is ignored, so exceptions alone decide this
                // case.
                ImageDownload x(s, MakeImage("x", 1));
                x.StartDownload();
            } },
        NamedCase<ConnectedAction> { "CompensationDownloadStart",
            [](auto s, auto&) {
                CompensationTableDownload x(s, MakeTable(4));
                x.StartDownload();
            } },
        NamedCase<ConnectedAction> { "CompensationStore",
            [](auto s, auto&) { CompensationTableDownload(s, MakeTable(4)).Store(FileDefault::NON_DEFAULT, "T1"); } },
        NamedCase<ConnectedAction> { "PlayerPlay",
            [](auto s, auto& e) {
                ImagePlayer p(s, e, kHz(10.0));
                p.Play(ImageTrigger::CONTINUOUS);
            } },
        NamedCase<ConnectedAction> { "PlayerStop",
            [](auto s, auto& e) {
                // This player was never started, so the connected run also requires that Stop
                // without a preceding Play raises nothing.
                ImagePlayer p(s, e, kHz(10.0));
                p.Stop(StopStyle::IMMEDIATELY);
            } }),
    CaseName {});

// Calls that block for the link's time end promptly with an error when another thread disconnects.
using BlockingAction = std::function<void(std::shared_ptr<FeldSystem>, SignalPath&, SystemFunc&)>;
class DisconnectUnblocks : public SimTest, public ::testing::WithParamInterface<NamedCase<BlockingAction>> { };

TEST_P(DisconnectUnblocks, TheBlockedCallRaises)
{
    // Both objects are built before the latency goes up, so any link time their constructors take
    // is not stretched to 20 s on the test's own thread.
    SignalPath sp(sys);
    SystemFunc sf(sys);
    // 20 s is far more than the 100 ms and 3 s this test waits, so a call that ends inside that
    // window was ended by Disconnect and not by the latency running out.
    ChangeProperties([](auto& p) { p.latency = std::chrono::seconds(20); });

    // The mutex guards ended and outcome while the caller thread runs. The final read of outcome
    // needs no lock because it follows join().
    std::mutex m;
    std::condition_variable cv;
    bool ended = false;
    std::string outcome = "returned normally";
    std::thread caller([&] {
        // Left empty when the action returns normally, in which case outcome keeps its initial
        // text. Exceptions are caught inside the thread because one escaping it would terminate
        // the whole test program.
        std::string what;
        try {
            GetParam().action(sys, sp, sf);
        } catch (const Feld::Error&) {
            what = "raised Feld::Error";
        } catch (const std::exception& e) {
            what = std::string("raised another exception: ") + e.what();
        }
        std::lock_guard lock(m);
        ended = true;
        if (!what.empty())
            outcome = what;
        cv.notify_all();
    });
    std::this_thread::sleep_for(100ms); // let the call reach the link
    {
        std::lock_guard lock(m);
        // Without this check a call that never waits could pass unnoticed. It is an EXPECT because
        // a fatal assertion would return while the thread is still joinable, and destroying such a
        // thread terminates the program.
        EXPECT_FALSE(ended) << "the call did not wait for the link";
    }
    sys->Disconnect();
    {
        std::unique_lock lock(m);
        // The predicate covers a call that ended before this wait began as well as spurious
        // wake-ups.
        EXPECT_TRUE(cv.wait_for(lock, 3s, [&] { return ended; })) << "still blocked after Disconnect"; // hang guard
    }
    // Needed even after a failed wait, since the thread uses this function's locals by reference.
    // In that case the join lasts until the call ends by itself.
    caller.join();
    EXPECT_EQ(outcome, "raised Feld::Error");
}

// Cases on sp and sf use the objects built beforehand, so the wait falls in the call under test.
// For ImageTableViewer the construction itself is the blocking call.
INSTANTIATE_TEST_SUITE_P(Calls, DisconnectUnblocks,
    ::testing::Values(NamedCase<BlockingAction> { "UpdateRFAmplitude",
                          [](auto, auto& sp, auto&) {
                              sp.UpdateRFAmplitude(SignalPath::AmplitudeControl::INDEPENDENT, Percent(5.0));
                          } },
        NamedCase<BlockingAction> { "EnableAmplifier", [](auto, auto&, auto& sf) { sf.EnableAmplifier(true); } },
        NamedCase<BlockingAction> { "ImageTableViewer", [](auto s, auto&, auto&) { ImageTableViewer v(s); } },
        NamedCase<BlockingAction> { "SynthesiserVersion", [](auto s, auto&, auto&) { s->Synth().GetVersion(); } },
        NamedCase<BlockingAction> { "CompensationStore",
            [](auto s, auto&, auto&) {
                CompensationTableDownload(s, MakeTable(16)).Store(FileDefault::NON_DEFAULT, "T1");
            } }),
    CaseName {});
