// SPDX-License-Identifier: GPL-3.0-or-later
// Compensation tables: download into the channel slots, verification, non-volatile store.

#include "SimTestSupport.h"

#include <algorithm>
#include <cctype>

using namespace Feld;
using namespace FeldTest;

using CompensationTest = SimTest;

namespace {

std::string Lower(std::string s)
{
    // The lambda takes unsigned char because tolower is undefined for a negative char, which a
    // byte above 0x7F is where char is signed.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// Every whole number a text gives.
std::vector<std::uint64_t> NumbersIn(const std::string& text)
{
    std::vector<std::uint64_t> out;
    // The loop has no step of its own: each branch moves i, by one past a non-digit or to the end
    // of a run of digits. "12.5 of 300" gives 12, 5 and 300.
    for (std::size_t i = 0; i < text.size();) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        const std::size_t end = text.find_first_not_of("0123456789", i);
        // When the digits run to the end of the text, end is npos and the count is still large
        // enough for substr to take the rest. A number beyond 64 bits makes stoull throw, which
        // fails the calling test.
        out.push_back(std::stoull(text.substr(i, end - i)));
        i = end == std::string::npos ? text.size() : end;
    }
    return out;
}

} // namespace

struct SlotCase {
    const char* name;
    int channel;
};

class CompensationSlots : public SimTest, public ::testing::WithParamInterface<SlotCase> { };

// Takes one table through the whole cycle: verify refused, download, slots compared, verify
// passed. The parameter decides which of the four slots must hold the 64 points.
TEST_P(CompensationSlots, DownloadFillsTheSlotsOfItsChannelAndVerifies)
{
    const int channel = GetParam().channel;
    const CompensationTable table = MakeTable(64, channel, 60.0, 140.0);
    EventRecorder rec;
    CompensationTableDownload dl(sys, table);
    SubscribeAll(dl, rec);
    EXPECT_FALSE(dl.StartVerify()) << "nothing downloaded yet";

    ASSERT_TRUE(dl.StartDownload());
    const auto done = rec.Next();
    ASSERT_TRUE(done);
    ASSERT_EQ(done->code, CompensationEvents::DOWNLOAD_FINISHED);
    EXPECT_TRUE(done->ints.empty());
    EXPECT_FALSE(done->real);

    const auto slots = Sim0().CompensationSlots();
    ASSERT_EQ(slots.size(), 4u);
    for (const auto& s : slots) {
        // A table for all channels must fill the four slots. One for channel 4 must fill that slot
        // and leave the other three at 0 points, so a download that spills over is caught as well.
        const bool covered = channel == RFChannel::all || s.channel == channel;
        EXPECT_EQ(s.points, covered ? 64u : 0u) << "slot of channel " << s.channel;
        if (covered) {
            EXPECT_EQ(s.lower_mhz, 60.0);
            EXPECT_EQ(s.upper_mhz, 140.0);
        }
    }

    ASSERT_TRUE(dl.StartVerify());
    const auto v = rec.Next();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->code, CompensationEvents::VERIFY_SUCCESS);
    EXPECT_EQ(dl.GetVerifyError(), 0);

    // Checked at the end over the whole recording: handlers run on a thread other than the
    // caller's, and the sender they get is the address of the download object.
    for (const auto& e : rec.All()) {
        EXPECT_NE(e.thread, std::this_thread::get_id()) << "event " << e.code << " on the caller's thread";
        EXPECT_EQ(e.sender, &dl) << "event " << e.code;
    }
}

INSTANTIATE_TEST_SUITE_P(Channels, CompensationSlots,
    ::testing::Values(
        SlotCase { "AllChannels", RFChannel::all }, SlotCase { "Channel1", 1 }, SlotCase { "Channel4", 4 }),
    CaseName {});

// The simulated device has four slots, so channel 5 is one too many. StartDownload still returns
// true: the refusal comes later as an event whose one integer is the reason.
TEST_F(CompensationTest, TableForAChannelTheSynthesiserLacksIsRejected)
{
    EventRecorder rec;
    CompensationTableDownload dl(sys, MakeTable(16, 5));
    SubscribeAll(dl, rec);
    ASSERT_TRUE(dl.StartDownload());
    const auto e = rec.Next();
    ASSERT_TRUE(e);
    ASSERT_EQ(e->code, CompensationEvents::DOWNLOAD_ERROR);
    EXPECT_EQ(e->ints, std::vector<int> { DownloadError::REJECTED });
    for (const auto& s : Sim0().CompensationSlots())
        EXPECT_EQ(s.points, 0u) << "slot of channel " << s.channel;
}

TEST_F(CompensationTest, VerificationFailsOnANoisyLink)
{
    // One bit in a thousand is flipped. The download still ends with DOWNLOAD_FINISHED, so bad
    // data shows up only once the verification compares it.
    ChangeProperties([](auto& p) { p.bit_error_rate = 1e-3; });
    const CompensationTable table = MakeTable(512, 2);
    EventRecorder rec;
    CompensationTableDownload dl(sys, table);
    SubscribeAll(dl, rec);
    ASSERT_TRUE(dl.StartDownload());
    const auto done = rec.Next();
    ASSERT_TRUE(done);
    ASSERT_EQ(done->code, CompensationEvents::DOWNLOAD_FINISHED);

    ASSERT_TRUE(dl.StartVerify());
    const auto v = rec.Next();
    ASSERT_TRUE(v);
    ASSERT_EQ(v->code, CompensationEvents::VERIFY_FAIL);
    ASSERT_TRUE(v->real);
    const double fraction = *v->real;
    EXPECT_GT(fraction, 0.0);
    EXPECT_LE(fraction, 1.0);
    EXPECT_GT(dl.GetVerifyError(), 0);
    // The event carries the bad points as a fraction, the getter as a count. With 3 bad points of
    // 512 the fraction is about 0.00586, and times 512 that is 3 again; half a point of tolerance
    // absorbs rounding.
    EXPECT_NEAR(fraction * double(table.size()), double(dl.GetVerifyError()), 0.5)
        << "the fraction and the count of bad points disagree";
}

TEST_F(CompensationTest, DisconnectEndsASlowDownloadWithLinkLost)
{
    const CompensationTable table = MakeTable(20000, RFChannel::all);
    // Sets the speed so that the table needs ten seconds whatever its size: 1,000,000 bytes are
    // 8,000,000 bits, sent at 800,000 bits per second. The disconnect after 100 ms therefore falls
    // well inside the transfer.
    ChangeProperties([&](auto& p) { p.link_bits_per_second = double(table.ByteSize()) * 8.0 / 10.0; });
    EventRecorder rec;
    CompensationTableDownload dl(sys, table);
    SubscribeAll(dl, rec);
    ASSERT_TRUE(dl.StartDownload());
    EXPECT_FALSE(dl.StartDownload()) << "a transfer is still running";
    std::this_thread::sleep_for(100ms);

    sys->Disconnect();
    const auto e = rec.Next(3s); // a hang guard, not a speed claim
    ASSERT_TRUE(e) << "the transfer did not end after Disconnect";
    EXPECT_EQ(e->code, CompensationEvents::DOWNLOAD_ERROR);
    EXPECT_EQ(e->ints, std::vector<int> { DownloadError::LINK_LOST });
    // The event may arrive slightly before the operation is counted as over, so the count is given
    // time to reach zero.
    EXPECT_TRUE(Eventually([] { return Sim0().OperationsInFlight() == 0; }));
    for (const auto& s : Sim0().CompensationSlots())
        EXPECT_EQ(s.points, 0u) << "a partial table reached the slot of channel " << s.channel;
}

TEST_F(CompensationTest, StoreAddsByNameAndReplacesTheSameName)
{
    // The download object is a temporary that is gone at the end of this statement, and the device
    // is inspected right after it. Store must thus be complete when it returns, unlike
    // StartDownload, which reports through events.
    const FileSystemIndex first
        = CompensationTableDownload(sys, MakeTable(64, 1)).Store(FileDefault::NON_DEFAULT, "LUT1_CH1");
    auto stored = Sim0().StoredTables();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "LUT1_CH1");
    EXPECT_EQ(stored[0].index, first);
    EXPECT_EQ(stored[0].def, FileDefault::NON_DEFAULT);
    EXPECT_EQ(stored[0].points, 64u);
    EXPECT_EQ(stored[0].channel, 1);
    EXPECT_GT(stored[0].bytes, 0u);

    // Both the number of points and the default flag differ from the first store, so an old entry
    // left in place would show in either.
    CompensationTableDownload(sys, MakeTable(128, 1)).Store(FileDefault::DEFAULT, "LUT1_CH1");
    stored = Sim0().StoredTables();
    ASSERT_EQ(stored.size(), 1u) << "the same name is replaced, not added";
    EXPECT_EQ(stored[0].points, 128u);
    EXPECT_EQ(stored[0].def, FileDefault::DEFAULT);

    const FileSystemIndex other
        = CompensationTableDownload(sys, MakeTable(16, RFChannel::all)).Store(FileDefault::NON_DEFAULT, "LUT2");
    stored = Sim0().StoredTables();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_NE(other, stored[0].index);
    // The use must be the sum of the two entries present; space still held by the replaced 64
    // point table would make it larger.
    EXPECT_EQ(Sim0().NonVolatileUsed(), stored[0].bytes + stored[1].bytes);

    // Storing is not downloading: the active slots are untouched.
    for (const auto& s : Sim0().CompensationSlots())
        EXPECT_EQ(s.points, 0u) << "slot of channel " << s.channel;
    // Non-volatile memory outlives the connection.
    sys->Disconnect();
    sys->Connect();
    EXPECT_EQ(Sim0().StoredTables().size(), 2u);
}

TEST_F(CompensationTest, StoreIntoFullMemoryRaisesAndKeepsWhatWasStored)
{
    const CompensationTable table = MakeTable(256, 1);
    CompensationTableDownload dl(sys, table);
    dl.Store(FileDefault::NON_DEFAULT, "A");
    // The size the device reports for one table is the unit for the limits below, so the test does
    // not depend on the stored format.
    const std::uint64_t one = Sim0().StoredTables().at(0).bytes;

    // Room for one table only: replacing it fits, a second name does not.
    ChangeProperties([one](auto& p) { p.nvm_bytes = one + one / 2; });
    // If one is 2000 bytes, the memory now holds 3000. Storing A again passes only when the old
    // copy is not counted beside the new one; a second name would need 4000.
    EXPECT_NO_THROW(dl.Store(FileDefault::NON_DEFAULT, "A"));
    try {
        dl.Store(FileDefault::NON_DEFAULT, "B");
        ADD_FAILURE() << "storing past the memory's capacity did not raise";
    } catch (const Feld::Error& e) {
        EXPECT_NE(Lower(e.what()).find("full"), std::string::npos) << e.what();
    }
    const auto stored = Sim0().StoredTables();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].name, "A");

    // Memory made smaller than what it already holds: refused, and the text's sizes stay sane.
    ChangeProperties([](auto& p) { p.nvm_bytes = 16; });
    try {
        dl.Store(FileDefault::NON_DEFAULT, "C");
        ADD_FAILURE() << "storing into a memory smaller than one table did not raise";
    } catch (const Feld::Error& e) {
        // An unsigned "free = capacity - used" would wrap here: 16 - 2000 comes out near 2^64.
        // Bounding each number in the message by the size of one table catches that.
        for (std::uint64_t n : NumbersIn(e.what()))
            EXPECT_LE(n, one) << "a size larger than the table or the memory: " << e.what();
    }
    EXPECT_EQ(Sim0().StoredTables().size(), 1u);
}

// The name to store is a std::string because one case has a NUL inside, which a plain C string
// could not carry.
struct NameCase {
    const char* name;
    std::string file_name;
    bool accepted;
};

class StoredName : public SimTest, public ::testing::WithParamInterface<NameCase> { };

TEST_P(StoredName, OnlyShortNamesOfSafeCharactersAreAccepted)
{
    CompensationTableDownload dl(sys, MakeTable(8));
    if (GetParam().accepted) {
        EXPECT_NO_THROW(dl.Store(FileDefault::NON_DEFAULT, GetParam().file_name));
        ASSERT_EQ(Sim0().StoredTables().size(), 1u);
        EXPECT_EQ(Sim0().StoredTables()[0].name, GetParam().file_name);
    } else {
        EXPECT_THROW(dl.Store(FileDefault::NON_DEFAULT, GetParam().file_name), Feld::Error);
        EXPECT_TRUE(Sim0().StoredTables().empty());
    }
}

// The length limit is tested on both sides, 32 accepted and 33 refused. The last case passes its
// length of 5 explicitly; without it the string would stop at the NUL and become "LUT", a name
// with nothing wrong in it.
INSTANTIATE_TEST_SUITE_P(Names, StoredName,
    ::testing::Values(NameCase { "OneCharacter", "A", true }, NameCase { "AllowedPunctuation", "a-b_c.9", true },
        NameCase { "ThirtyTwoCharacters", std::string(32, 'x'), true }, NameCase { "Empty", "", false },
        NameCase { "ThirtyThreeCharacters", std::string(33, 'x'), false }, NameCase { "Space", "LUT 1", false },
        NameCase { "Slash", "LUT/1", false }, NameCase { "Colon", "C:LUT", false },
        NameCase { "NonAscii", "L\xc3\xbcT", false }, NameCase { "EmbeddedNul", std::string("LUT\0X", 5), false }),
    CaseName {});
