// SPDX-License-Identifier: GPL-3.0-or-later
// Image downloads against the simulated device: the image table, image memory, link faults.

#include "SimTestSupport.h"

using namespace Feld;
using namespace FeldTest;

namespace {

// The next event other than the new-handle notice that precedes DOWNLOAD_FINISHED.
std::optional<RecordedEvent> NextOutcome(EventRecorder& rec, std::chrono::milliseconds timeout = kDeadline)
{
    // Each pass waits the full timeout again, so a call can take longer than the given time when a
    // new-handle notice comes first. An empty result means one such wait ran out. The notices are
    // dropped unchecked, so a test that cares about them must call Next() itself.
    for (;;) {
        auto e = rec.Next(timeout);
        if (!e || e->code != DownloadEvents::IMAGE_DOWNLOAD_NEW_HANDLE)
            return e;
    }
}

// The fields are compared one by one with EXPECT, so a mismatch shows which field differs and the
// others are still checked.
void ExpectSameEntry(const ImageTableEntry& a, const ImageTableEntry& b)
{
    EXPECT_EQ(a.Handle(), b.Handle());
    EXPECT_EQ(a.Name(), b.Name());
    EXPECT_EQ(a.Address(), b.Address());
    EXPECT_EQ(a.NPts(), b.NPts());
    EXPECT_EQ(a.Size(), b.Size());
    EXPECT_EQ(a.Format(), b.Format());
    EXPECT_EQ(a.GetUUID(), b.GetUUID());
}

} // namespace

using ImageDownloadTest = SimTest;

TEST_F(ImageDownloadTest, DownloadFillsTheTableAndVerifiesOnACleanLink)
{
    const Image img = MakeImage("Alpha", 50, 2);
    EventRecorder rec;
    ImageDownload dl(sys, img);
    SubscribeAll(dl, rec);
    // Verification needs a finished download on the same object. The refusal comes back as false,
    // not as an exception, and leaves the verify error at 0.
    EXPECT_FALSE(dl.StartVerify()) << "nothing downloaded yet";
    EXPECT_EQ(dl.GetVerifyError(), 0);

    ASSERT_TRUE(dl.StartDownload());
    const auto handle = rec.Next();
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->code, DownloadEvents::IMAGE_DOWNLOAD_NEW_HANDLE);
    const auto finished = rec.Next();
    ASSERT_TRUE(finished);
    ASSERT_EQ(finished->code, DownloadEvents::DOWNLOAD_FINISHED);
    // Both events must carry the same ints. The first of them is the table handle, which is
    // compared with the entry below.
    EXPECT_EQ(finished->ints, handle->ints);

    const ImageTableViewer viewer(sys);
    ASSERT_EQ(viewer.size(), 1u);
    const ImageTableEntry& entry = viewer[0];
    EXPECT_EQ(entry.Handle(), finished->ints.at(0));
    EXPECT_EQ(entry.Name(), "Alpha");
    EXPECT_EQ(entry.NPts(), 50u);
    EXPECT_EQ(entry.Format(), 2);
    EXPECT_EQ(entry.GetUUID(), img.GetUUID());
    // This is a lower bound only, since an entry may take more memory than its points alone. With
    // 3 words per point it would be 50 * 4 * 3 = 600 bytes.
    EXPECT_GE(entry.Size(), 50u * 4 * img.WordsPerPoint());
    // The table holds one entry, so index 1 is the first one past the end. It must raise an error,
    // not read out of range as a plain vector could.
    EXPECT_THROW(viewer[1], Feld::Error);

    // The viewer shows what the library read from the device. Comparing it with the simulator's
    // own table catches a field that both the download and the viewer might otherwise agree on
    // wrongly.
    const auto table = Sim0().ImageTable();
    ASSERT_EQ(table.size(), 1u);
    ExpectSameEntry(table[0], entry);
    EXPECT_EQ(Sim0().ImageMemoryUsed(), entry.Size());

    ASSERT_TRUE(dl.StartVerify());
    const auto verified = rec.Next();
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->code, DownloadEvents::VERIFY_SUCCESS);
    EXPECT_EQ(dl.GetVerifyError(), 0);

    // Handlers run on a thread other than the one that starts the operation, so any state a
    // handler shares with its caller needs synchronization.
    for (const auto& e : rec.All()) {
        EXPECT_NE(e.thread, std::this_thread::get_id()) << "event " << e.code << " on the caller's thread";
        EXPECT_EQ(e.sender, &dl) << "event " << e.code;
    }
}

TEST_F(ImageDownloadTest, SecondDownloadOfTheSameNameAddsASecondEntry)
{
    const Image img = MakeImage("Same", 30);
    const ImageTableEntry first = DownloadEntry(img);
    const ImageTableEntry second = DownloadEntry(img);

    EXPECT_NE(first.Handle(), second.Handle());
    const ImageTableViewer viewer(sys);
    ASSERT_EQ(viewer.size(), 2u);
    ExpectSameEntry(viewer[0], first); // oldest first
    ExpectSameEntry(viewer[1], second);
    EXPECT_EQ(second.Name(), "Same");
    EXPECT_EQ(Sim0().ImageMemoryUsed(), first.Size() + second.Size());
    // The entries fill half-open ranges, so they are apart when one ends at or before the start of
    // the other. Touching is allowed: 100 bytes at 0 and a second entry at 100 give 0 + 100 <=
    // 100.
    const bool disjoint
        = first.Address() + first.Size() <= second.Address() || second.Address() + second.Size() <= first.Address();
    EXPECT_TRUE(disjoint) << "entries overlap in image memory";
}

TEST_F(ImageDownloadTest, TakesTheImageAsItWasWhenTheDownloadWasMade)
{
    Image img = MakeImage("Before", 10);
    EventRecorder rec;
    ImageDownload dl(sys, img);
    SubscribeAll(dl, rec);
    // These edits fall between construction and StartDownload(), which pins the moment of the copy
    // to the constructor. A download that read the source at start would find the name "After" and
    // no points.
    img.SetName("After");
    img.push_back(ImagePoint(4));
    img.clear();

    ASSERT_TRUE(dl.StartDownload());
    const auto e = NextOutcome(rec);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->code, DownloadEvents::DOWNLOAD_FINISHED);
    const auto table = Sim0().ImageTable();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].Name(), "Before");
    EXPECT_EQ(table[0].NPts(), 10u);
}

TEST_F(ImageDownloadTest, MemoryFullArisesWhenImageMemoryRunsOut)
{
    constexpr std::uint64_t kMemory = 16 * 1024;
    ChangeProperties([](auto& p) { p.image_memory_bytes = kMemory; });
    const Image img = MakeImage("Fill", 100); // a few KB: some fit, not all

    int finished = 0;
    std::optional<RecordedEvent> full;
    // The bound of 20 keeps the loop finite if memory never fills. It also means an image must
    // take at least 820 bytes, since 20 * 819 = 16380 still fits in 16384. A smaller image or a
    // larger kMemory needs more rounds.
    for (int i = 0; i < 20 && !full; ++i) {
        const auto e = Download(img);
        ASSERT_TRUE(e) << "no outcome for download " << i;
        if (e->code == DownloadEvents::DOWNLOAD_FINISHED)
            ++finished;
        else if (e->code == DownloadEvents::DOWNLOAD_FAIL_MEMORY_FULL)
            full = e;
        else
            FAIL() << "unexpected event " << e->code;
    }
    ASSERT_TRUE(full) << "image memory never ran out";
    EXPECT_GE(finished, 1);

    // The refused image left no entry and took no memory.
    const auto table = Sim0().ImageTable();
    ASSERT_EQ(table.size(), std::size_t(finished));
    const std::uint64_t used = Sim0().ImageMemoryUsed();
    // The memory-full event carries two ints: the bytes the image needs, then the bytes still
    // free. If an image took 5000 bytes, three would fit and the fourth would report 5000 and
    // 16384 - 15000 = 1384.
    ASSERT_EQ(full->ints.size(), 2u);
    const int needed = full->ints[0];
    const int free_bytes = full->ints[1];
    // Each round sends the same image, so the size of a stored entry is also what the refused one
    // needed.
    EXPECT_EQ(std::uint64_t(needed), table[0].Size());
    EXPECT_EQ(std::uint64_t(free_bytes), kMemory - used);
    EXPECT_GT(needed, free_bytes);

    // Freeing the memory makes room again.
    Sim0().ClearImageTable();
    EXPECT_EQ(Sim0().ImageMemoryUsed(), 0u);
    const auto again = Download(img);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code, DownloadEvents::DOWNLOAD_FINISHED);
}

TEST_F(ImageDownloadTest, VerifyOfAnImageNoLongerInMemoryCannotReadBack)
{
    EventRecorder rec;
    ImageDownload dl(sys, MakeImage("Gone", 10));
    SubscribeAll(dl, rec);
    ASSERT_TRUE(dl.StartDownload());
    const auto done = NextOutcome(rec);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->code, DownloadEvents::DOWNLOAD_FINISHED);

    Sim0().ClearImageTable(); // as a power cycle does
    // The start is still accepted, because this object's download did finish. That the image is
    // gone shows only in the event that follows.
    ASSERT_TRUE(dl.StartVerify());
    const auto v = rec.Next();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->code, DownloadEvents::VERIFY_FAIL);
    // The pair -1, -1 means that nothing could be compared, unlike a mismatch, which gives an
    // offset and a count. GetVerifyError() then returns -1, so a test for failure must look for
    // nonzero, not for a positive value.
    EXPECT_EQ(v->ints, (std::vector<int> { -1, -1 }));
    EXPECT_EQ(dl.GetVerifyError(), -1);
}

// The two noise flags separate where bits flip. Noise during the download damages the stored image
// for good, while noise during the read-back damages only the bytes on their way back.
struct NoiseCase {
    const char* name;
    bool noisy_download;
    bool noisy_read_back;
    // Whether the image in memory is intact, so a later read-back over a clean link passes.
    bool clean_reverify_passes;
};

class NoisyLink : public SimTest, public ::testing::WithParamInterface<NoiseCase> { };

TEST_P(NoisyLink, VerificationFailsWithTheBadBytes)
{
    const auto& p = GetParam();
    // The rate must make at least one flip nearly certain, or the expected failure would be left
    // to chance. Read as a rate per bit, 1e-3 over 2000 bytes gives about 16 flips.
    const auto setNoise = [](bool on) { ChangeProperties([on](auto& d) { d.bit_error_rate = on ? 1e-3 : 0.0; }); };
    const Image img = MakeImage("Noisy", 100);
    EventRecorder rec;
    ImageDownload dl(sys, img);
    SubscribeAll(dl, rec);

    setNoise(p.noisy_download);
    ASSERT_TRUE(dl.StartDownload());
    const auto done = NextOutcome(rec);
    ASSERT_TRUE(done);
    // A download over a noisy link still ends as finished. The damage is found only by verifying.
    ASSERT_EQ(done->code, DownloadEvents::DOWNLOAD_FINISHED);

    setNoise(p.noisy_read_back);
    ASSERT_TRUE(dl.StartVerify());
    const auto v = rec.Next();
    ASSERT_TRUE(v);
    ASSERT_EQ(v->code, DownloadEvents::VERIFY_FAIL);
    ASSERT_EQ(v->ints.size(), 2u);
    const int first_bad = v->ints[0];
    const int bad_bytes = v->ints[1];
    EXPECT_GE(first_bad, 0);
    EXPECT_LT(std::uint64_t(first_bad), img.ByteSize());
    EXPECT_GE(bad_bytes, 1);
    // The bad bytes lie at or after the first bad offset, which counts from 0. In an image of 1000
    // bytes with the first at 990, there can be at most 10.
    EXPECT_LE(std::uint64_t(bad_bytes), img.ByteSize() - std::uint64_t(first_bad));
    EXPECT_EQ(dl.GetVerifyError(), bad_bytes);

    // A second read-back over a clean link tells the two cases apart. It also shows that a failed
    // verification does not stop the object from verifying again.
    setNoise(false);
    ASSERT_TRUE(dl.StartVerify());
    const auto again = rec.Next();
    ASSERT_TRUE(again);
    if (p.clean_reverify_passes) {
        EXPECT_EQ(again->code, DownloadEvents::VERIFY_SUCCESS);
        EXPECT_EQ(dl.GetVerifyError(), 0);
    } else {
        EXPECT_EQ(again->code, DownloadEvents::VERIFY_FAIL);
        // The image was read back here but differs, so the error is a positive count and not the
        // -1 of a failed read-back.
        EXPECT_GT(dl.GetVerifyError(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(BitErrors, NoisyLink,
    ::testing::Values(NoiseCase { "CorruptedOnTheWayIn", true, false, false },
        NoiseCase { "CorruptedOnReadBack", false, true, true }),
    CaseName {});

// A download that the link would need about ten seconds for.
class SlowDownload : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        // The rate is the image's bits divided by ten seconds, so it follows the image size. An
        // image of 10000 bytes would give 8000 bits per second.
        ChangeProperties([this](auto& p) { p.link_bits_per_second = double(img.ByteSize()) * 8.0 / 10.0; });
    }
    // As a member, the image is built before SetUp() runs, which needs its size for the link rate.
    const Image img = MakeImage("Slow", 10000);
};

TEST_F(SlowDownload, DisconnectEndsItPromptlyWithTransferAbort)
{
    EventRecorder rec;
    ImageDownload dl(sys, img);
    SubscribeAll(dl, rec);
    ASSERT_TRUE(dl.StartDownload());
    // An object runs one operation at a time, and a start during a transfer is refused with false.
    // The exceptions further down are for a missing connection.
    EXPECT_FALSE(dl.StartDownload()) << "a transfer is still running";
    EXPECT_FALSE(dl.StartVerify()) << "a transfer is still running";
    // The wait for the device comes before the sleep, so that the 300 ms are spent on the transfer
    // itself. That is about 3% of the ten seconds, enough for some bytes but far from all.
    ASSERT_TRUE(Eventually([] { return Sim0().OperationsInFlight() > 0; }));
    std::this_thread::sleep_for(300ms); // let part of the image cross the link

    sys->Disconnect();
    // Next() is used here and not NextOutcome(), so a new-handle notice for the unfinished image
    // would fail the test.
    const auto e = rec.Next(3s); // a hang guard, not a speed claim
    ASSERT_TRUE(e) << "the transfer did not end after Disconnect";
    ASSERT_EQ(e->code, DownloadEvents::DOWNLOAD_FAIL_TRANSFER_ABORT);
    ASSERT_EQ(e->ints.size(), 1u);
    EXPECT_GT(e->ints[0], 0) << "some bytes were sent before the disconnect";
    EXPECT_LT(std::uint64_t(e->ints[0]), img.ByteSize());
    EXPECT_FALSE(e->data.empty()) << "the abort carries a reason";

    // The device may notice the end a little after the event arrives, so its operation count is
    // polled. Only then must the table and memory show no trace of the partial image.
    EXPECT_TRUE(Eventually([] { return Sim0().OperationsInFlight() == 0; }));
    EXPECT_TRUE(Sim0().ImageTable().empty());
    EXPECT_EQ(Sim0().ImageMemoryUsed(), 0u);
    EXPECT_THROW(dl.StartDownload(), Feld::Error);
    EXPECT_THROW(ImageTableViewer { sys }, Feld::Error);
    EXPECT_THROW(SignalPath { sys }, Feld::Error);

    // After reconnecting, the same object can download again.
    sys->Connect();
    // A rate of 0 lifts the limit and does not stop the link, as the download that then finishes
    // shows. The earlier subscriptions still deliver events after the reconnect.
    ChangeProperties([](auto& p) { p.link_bits_per_second = 0; });
    ASSERT_TRUE(dl.StartDownload());
    const auto done = NextOutcome(rec);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->code, DownloadEvents::DOWNLOAD_FINISHED);
    EXPECT_EQ(ImageTableViewer(sys).size(), 1u);
}

TEST_F(SlowDownload, DisconnectDuringVerificationEndsItAsNotReadBack)
{
    // The slow rate is saved and lifted for the download, so that only the read-back is slow.
    // Otherwise the test would first spend ten seconds on the download.
    const double slow = Sim0().Properties().link_bits_per_second;
    ChangeProperties([](auto& p) { p.link_bits_per_second = 0; });
    EventRecorder rec;
    ImageDownload dl(sys, img);
    SubscribeAll(dl, rec);
    ASSERT_TRUE(dl.StartDownload());
    const auto done = NextOutcome(rec);
    ASSERT_TRUE(done);
    ASSERT_EQ(done->code, DownloadEvents::DOWNLOAD_FINISHED);

    ChangeProperties([slow](auto& p) { p.link_bits_per_second = slow; });
    ASSERT_TRUE(dl.StartVerify());
    std::this_thread::sleep_for(100ms);
    sys->Disconnect();
    const auto v = rec.Next(3s); // a hang guard, not a speed claim
    ASSERT_TRUE(v) << "the read-back did not end after Disconnect";
    EXPECT_EQ(v->code, DownloadEvents::VERIFY_FAIL);
    // A read-back cut short counts as not read back at all, with the same pair as for an image
    // that is gone, and not as a mismatch in the part that arrived.
    EXPECT_EQ(v->ints, (std::vector<int> { -1, -1 }));
    EXPECT_EQ(dl.GetVerifyError(), -1);
}

TEST_F(SlowDownload, DestroyingTheObjectCancelsTheTransfer)
{
    EventRecorder rec;
    // The pointer lets the test choose the moment of destruction while the recorder lives on to
    // catch late events.
    auto dl = std::make_unique<ImageDownload>(sys, img);
    SubscribeAll(*dl, rec);
    ASSERT_TRUE(dl->StartDownload());
    ASSERT_TRUE(Eventually([] { return Sim0().OperationsInFlight() > 0; }));
    std::this_thread::sleep_for(100ms);

    const auto t0 = std::chrono::steady_clock::now();
    dl.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s) << "destruction waited for the transfer"; // hang guard
    // The count is taken after destruction, so events raised while the object was going away are
    // allowed, but none may follow.
    const auto seen = rec.All().size();

    EXPECT_TRUE(Eventually([] { return Sim0().OperationsInFlight() == 0; }));
    EXPECT_TRUE(Sim0().ImageTable().empty());
    EXPECT_EQ(Sim0().ImageMemoryUsed(), 0u);
    // Cancelling one transfer must leave the connection up for other users of the system.
    EXPECT_TRUE(sys->IsConnected());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(rec.All().size(), seen) << "an event reached a handler after its operation was destroyed";
}
