// SPDX-License-Identifier: GPL-3.0-or-later
// Library behaviours the simulator shows only when asked, so that a client's defences can be tested.

#include "SimTestSupport.h"

using namespace Feld;
using namespace FeldTest;

namespace {

// The flags are positional: the first gives each scan new handle objects, the second lets a
// handler survive an unsubscribe that fails. Every call states both, so a test never depends on a
// default.
Sim::LibraryQuirks Quirks(bool fresh_handles, bool keep_handler)
{
    Sim::LibraryQuirks q;
    q.fresh_handles_per_scan = fresh_handles;
    q.failed_unsubscribe_keeps_handler = keep_handler;
    return q;
}

class LibraryQuirksTest : public SimTest {
protected:
    // Faults and quirks are set through free functions of the simulator, not through the fixture
    // object, so they would carry over into the next test. Clearing them here also covers a test
    // that left early through a failed ASSERT.
    void TearDown() override
    {
        Sim::ClearFaults();
        Sim::SetLibraryQuirks({});
    }
};

} // namespace

TEST_F(LibraryQuirksTest, FreshHandlesPerScanAreNewObjectsForTheSameDevices)
{
    Sim::SetLibraryQuirks(Quirks(true, false));
    const auto first = ConnectionList().Scan();
    const auto second = ConnectionList().Scan();
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    // The same index is used in both scans, so the devices have to come in the same order each
    // time. The handles must differ while their ports agree.
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_NE(first[i], second[i]) << "scan " << i << " handed out the same handle object again";
        EXPECT_EQ(first[i]->ConnPort(), second[i]->ConnPort());
    }

    // SIM0 is connected by the fixture; SIM1 is not.
    EXPECT_TRUE(second[0]->IsConnected());
    // Connects through the second scan's handle, then asks the first scan's and the fixture's:
    // connection state has to belong to the device, not to the handle object.
    second[1]->Connect();
    EXPECT_TRUE(first[1]->IsConnected()) << "a connection through one handle shows through the other";
    EXPECT_TRUE(systems[1]->IsConnected());

    // What one handle downloads is in the image table the other reads.
    Download(MakeImage("seen by both", 4));
    ImageTableViewer viewer(second[0]);
    ASSERT_EQ(viewer.size(), 1u);
    EXPECT_EQ(viewer[0].Name(), "seen by both");

    first[0]->Disconnect();
    EXPECT_FALSE(second[0]->IsConnected());
    EXPECT_FALSE(sys->IsConnected());
}

TEST_F(LibraryQuirksTest, ResetWorldTurnsEveryQuirkOff)
{
    // Both quirks start on, so the false values after the reset can only come from the reset.
    Sim::SetLibraryQuirks(Quirks(true, true));
    const auto set = Sim::GetLibraryQuirks();
    EXPECT_TRUE(set.fresh_handles_per_scan);
    EXPECT_TRUE(set.failed_unsubscribe_keeps_handler);

    Sim::ResetWorld(FastSystems());
    const auto after = Sim::GetLibraryQuirks();
    EXPECT_FALSE(after.fresh_handles_per_scan);
    EXPECT_FALSE(after.failed_unsubscribe_keeps_handler);
    // Checks the behaviour as well as the flags: two separate lists must now hand out equal
    // handles for each device.
    const auto a = ConnectionList().Scan();
    const auto b = ConnectionList().Scan();
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
}

// ---- a failed unsubscribe that keeps the handler, on both download objects --------------------

namespace {

// The image and compensation downloads behind one face.
class AnyDownload {
public:
    // The test destroys its download through this base with dl.reset(), so the destructor must be
    // virtual for the wrapped download object to be destroyed too.
    virtual ~AnyDownload() = default;
    virtual void Subscribe(int code, IEventHandler* h) = 0;
    virtual void Unsubscribe(int code, IEventHandler* h) = 0;
    virtual bool Start() = 0;
    virtual std::uint64_t Bytes() const = 0;
};

class ImageCase : public AnyDownload {
public:
    explicit ImageCase(std::shared_ptr<FeldSystem> sys)
        : _img(MakeImage("kept", 10000))
        , _dl(std::move(sys), _img)
    {
    }
    void Subscribe(int code, IEventHandler* h) override { _dl.ImageDownloadEventSubscribe(code, h); }
    void Unsubscribe(int code, IEventHandler* h) override { _dl.ImageDownloadEventUnsubscribe(code, h); }
    bool Start() override { return _dl.StartDownload(); }
    std::uint64_t Bytes() const override { return _img.ByteSize(); }

private:
    // Must stay declared before _dl: members are built in declaration order and _dl is constructed
    // from this image. It is also destroyed after _dl.
    Image _img;
    ImageDownload _dl;
};

class CompensationCase : public AnyDownload {
public:
    explicit CompensationCase(std::shared_ptr<FeldSystem> sys)
        : _table(MakeTable(256))
        , _dl(std::move(sys), _table)
    {
    }
    void Subscribe(int code, IEventHandler* h) override { _dl.CompensationTableDownloadEventSubscribe(code, h); }
    void Unsubscribe(int code, IEventHandler* h) override { _dl.CompensationTableDownloadEventUnsubscribe(code, h); }
    bool Start() override { return _dl.StartDownload(); }
    std::uint64_t Bytes() const override { return _table.ByteSize(); }

private:
    // As in ImageCase, the data comes before the download that is built from it.
    CompensationTable _table;
    CompensationTableDownload _dl;
};

// All that differs between the two download classes for this test: how to build one, the operation
// name a fault rule must match, and the event codes. The codes are plain ints because they come
// from two different sets of events.
struct Kind {
    std::unique_ptr<AnyDownload> (*make)(std::shared_ptr<FeldSystem>);
    const char* unsubscribe_op;
    int finished;
    int link_lost;
};

const Kind kImage {
    [](std::shared_ptr<FeldSystem> s) -> std::unique_ptr<AnyDownload> { return std::make_unique<ImageCase>(s); },
    "ImageDownloadEventUnsubscribe",
    DownloadEvents::DOWNLOAD_FINISHED,
    DownloadEvents::DOWNLOAD_FAIL_TRANSFER_ABORT,
};

const Kind kCompensation {
    [](std::shared_ptr<FeldSystem> s) -> std::unique_ptr<AnyDownload> { return std::make_unique<CompensationCase>(s); },
    "CompensationTableDownloadEventUnsubscribe",
    CompensationEvents::DOWNLOAD_FINISHED,
    CompensationEvents::DOWNLOAD_ERROR,
};

// What happens to the transfer still running once its download object is destroyed. It matters
// only with the quirk on, since the test returns before reading it otherwise.
enum class AfterTheObject { STEP_COMPLETES, LINK_LOST };

struct KeptHandlerCase {
    const char* name;
    const Kind* kind;
    bool quirk;
    AfterTheObject then;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const KeptHandlerCase& c, std::ostream* os) { *os << c.name; }

} // namespace

class KeptHandler : public LibraryQuirksTest, public ::testing::WithParamInterface<KeptHandlerCase> { };

TEST_P(KeptHandler, HearsTheOutcomeAfterAFailedUnsubscribeOnlyWithTheQuirk)
{
    const auto& c = GetParam();
    const Kind& kind = *c.kind;
    Sim::SetLibraryQuirks(Quirks(false, c.quirk));
    Sim::FaultRule raise;
    raise.op = kind.unsubscribe_op;
    raise.text = "unsubscribe refused";
    Sim::AddFault(raise);

    // Both handlers outlive the download object. `other` is subscribed first, so a delivery would
    // reach it before `kept`. Only `kept` tries to leave, and fails.
    EventRecorder other;
    EventRecorder kept;
    auto dl = kind.make(sys);
    for (int code : { kind.finished, kind.link_lost }) {
        dl->Subscribe(code, &other);
        dl->Subscribe(code, &kept);
    }
    // Both codes must be refused, because the later part of the test waits for either one
    // depending on the case.
    for (int code : { kind.finished, kind.link_lost })
        EXPECT_THROW(dl->Unsubscribe(code, &kept), Feld::Error);

    // While the object lives.
    ASSERT_TRUE(dl->Start());
    // Waiting for `other` first proves the download finished, so silence from `kept` in the next
    // check means it was not called, not that the event is still to come.
    ASSERT_TRUE(other.NextOf(kind.finished)) << "the download did not finish";
    // With the quirk the event must come, so the full deadline applies. Without it only absence
    // can be shown, and a short wait keeps the test quick.
    EXPECT_EQ(kept.NextOf(kind.finished, c.quirk ? kDeadline : 200ms).has_value(), c.quirk);
    ASSERT_TRUE(Eventually([] { return Sim0().OperationsInFlight() == 0; }));

    // After the object is gone, with a download in flight that takes a while.
    const double bits = double(dl->Bytes()) * 8.0;
    ChangeProperties([bits](auto& p) { p.link_bits_per_second = bits / 1.5; });
    ASSERT_TRUE(dl->Start());
    dl.reset();
    // Only the first download may have reported so far: one event in `other`, plus one in `kept`
    // with the quirk. A higher total means the second transfer ended too early to test anything.
    ASSERT_EQ(kept.All().size() + other.All().size(), c.quirk ? 2u : 1u)
        << "the transfer ended before the object was destroyed; the link is too fast for this machine";
    if (!c.quirk) {
        // Checked at once, without Eventually: the cancellation must be complete when the
        // destructor returns.
        EXPECT_EQ(Sim0().OperationsInFlight(), 0) << "destroying the object cancels its transfer";
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(kept.All().empty());
        EXPECT_EQ(other.All().size(), 1u);
        return;
    }

    if (c.then == AfterTheObject::LINK_LOST)
        sys->Disconnect();
    const int expected = c.then == AfterTheObject::LINK_LOST ? kind.link_lost : kind.finished;
    // The first download's event was already taken by NextOf, so this waits for the outcome of the
    // second.
    const auto late = kept.Next();
    ASSERT_TRUE(late) << "the kept handler never heard the outcome of the step in flight";
    EXPECT_EQ(late->code, expected);
    EXPECT_TRUE(Eventually([] { return Sim0().OperationsInFlight() == 0; }));
    EXPECT_EQ(other.All().size(), 1u) << "a handler that was not kept heard from the destroyed object";
}

// The quirk-off cases have no LINK_LOST variant because the test returns before that choice is
// used.
INSTANTIATE_TEST_SUITE_P(Downloads, KeptHandler,
    ::testing::Values(KeptHandlerCase { "ImageQuirkOff", &kImage, false, AfterTheObject::STEP_COMPLETES },
        KeptHandlerCase { "ImageStepCompletes", &kImage, true, AfterTheObject::STEP_COMPLETES },
        KeptHandlerCase { "ImageLinkLost", &kImage, true, AfterTheObject::LINK_LOST },
        KeptHandlerCase { "CompensationQuirkOff", &kCompensation, false, AfterTheObject::STEP_COMPLETES },
        KeptHandlerCase { "CompensationStepCompletes", &kCompensation, true, AfterTheObject::STEP_COMPLETES },
        KeptHandlerCase { "CompensationLinkLost", &kCompensation, true, AfterTheObject::LINK_LOST }),
    CaseName {});

TEST_F(LibraryQuirksTest, WithTheQuirkAnUnsubscribeThatSucceedsStillRemovesTheHandler)
{
    Sim::SetLibraryQuirks(Quirks(false, true));
    EventRecorder rec;
    auto dl = std::make_unique<ImageDownload>(sys, MakeImage("x", 4));
    dl->ImageDownloadEventSubscribe(DownloadEvents::DOWNLOAD_FINISHED, &rec);
    dl->ImageDownloadEventUnsubscribe(DownloadEvents::DOWNLOAD_FINISHED, &rec);
    ASSERT_TRUE(dl->StartDownload());
    EXPECT_FALSE(rec.Next(200ms));
    EXPECT_TRUE(Eventually([] { return Sim0().OperationsInFlight() == 0; }));
    // The image did arrive, so the recorder's silence comes from the unsubscribe and not from a
    // download that never happened.
    EXPECT_EQ(Sim0().ImageTable().size(), 1u);
}
