// SPDX-License-Identifier: GPL-3.0-or-later
// Value types that need no device: images, points, compensation tables, versions, ids.

#include "SimTestSupport.h"

#include <cmath>
#include <limits>
#include <sstream>

using namespace Feld;
using FeldTest::CaseName;
using FeldTest::MakeImage;
using FeldTest::NamedCase;

namespace {

// Checks the value types by what they give back: copies are compared after the other side changes,
// points and tables are read back against the numbers put in, and bad calls must raise
// Feld::Error. Most checks are table-driven, with a case struct, a parameterised fixture and a
// list of named cases, so a new case is usually one more list entry. The step constants below are
// the tolerances for values that a point stores in rounded form.
constexpr double kFreqStep = kFullScaleFrequencyMHz / 4294967296.0;
// Divided by 65535, not 65536, because 100 percent is itself a storable value and takes the top
// code.
constexpr double kAmplStep = 100.0 / 65535.0;
// Phase is a circle, so 360 is the same as 0 and needs no code of its own; one step is about
// 0.0055 degrees.
constexpr double kPhaseStep = 360.0 / 65536.0;
// Every ordered comparison with NaN is false, so a range check of the form x < low || x > high
// would let it through.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

double PhaseDistance(double a, double b)
{
    double d = std::fmod(std::fabs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

void ExpectSamePoint(const ImagePoint& a, const ImagePoint& b)
{
    // A failed ASSERT returns from this helper only, which keeps the loop from reading channels
    // that b lacks; the calling test goes on.
    ASSERT_EQ(a.Channels(), b.Channels());
    for (int c = 1; c <= a.Channels(); ++c) {
        auto fa = a.GetFAP(RFChannel(c));
        auto fb = b.GetFAP(RFChannel(c));
        EXPECT_EQ(double(fa.freq), double(fb.freq)) << "channel " << c;
        EXPECT_EQ(double(fa.ampl), double(fb.ampl)) << "channel " << c;
        EXPECT_EQ(double(fa.phase), double(fb.phase)) << "channel " << c;
    }
    EXPECT_EQ(a.SyncData(), b.SyncData());
}

} // namespace

TEST(ImageValue, CopyNeverSeesChangesOfTheOther)
{
    Image a = MakeImage("Original", 3);
    a.SetClockRate(Frequency(kHz(250.0)));
    a.SetDescription("kept");
    // Taken by value before any change, so the later comparison does not lean on the image under
    // test.
    const ImagePoint first = a[0];

    Image b = a;
    EXPECT_EQ(b.GetUUID(), a.GetUUID()) << "a copy is the same image";
    // The point needs as many channels as the image, since an image refuses a point of another
    // channel count.
    ImagePoint other(4);
    other.SetFAP(RFChannel(1), MHz(12.0), Percent(3.0), Degrees(4.0));
    // Points and properties are each changed through the copy, so storage shared by either would
    // show up in a.
    b.set(0, other);
    b.push_back(other);
    b.SetName("Copy");
    b.SetClockRate(Frequency(1.0));
    b.SetDescription("changed");

    EXPECT_EQ(a.Name(), "Original");
    EXPECT_EQ(a.size(), 3u);
    // A Frequency converts to hertz, so 250 kHz reads back as 250e3.
    EXPECT_EQ(double(a.ClockRate()), 250e3);
    EXPECT_EQ(a.Description(), "kept");
    ExpectSamePoint(a[0], first);
    ExpectSamePoint(b[0], other);

    // And the other way round: changing the original leaves an earlier copy.
    Image c = a;
    a.clear();
    EXPECT_EQ(c.size(), 3u);
    ExpectSamePoint(c[0], first);
}

TEST(ImageValue, FreshImagesHaveDistinctVersion4Ids)
{
    Image a("a"), b("b");
    EXPECT_FALSE(a.GetUUID().IsNil());
    EXPECT_FALSE(a.GetUUID() == b.GetUUID());
    const std::string s = a.GetUUID().ToString();
    // Must stop the test on failure, because the checks below index the string up to position 23.
    ASSERT_EQ(s.size(), 36u) << s;
    for (std::size_t i : { 8u, 13u, 18u, 23u })
        EXPECT_EQ(s[i], '-') << s;
    // Position 14 starts the third group and holds the version digit; position 19 starts the
    // fourth, where the leading bits 10 allow only 8, 9, a or b.
    EXPECT_EQ(s[14], '4') << s;
    EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos) << "RFC 4122 variant: " << s;
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef-"), std::string::npos) << s;
    EXPECT_TRUE(UUID().IsNil());
}

// Only the phase has an expected value of its own, because it wraps; frequency and amplitude must
// come back as given.
struct QuantCase {
    const char* name;
    double freq, ampl, phase, expected_phase;
};

class PointQuantisation : public ::testing::TestWithParam<QuantCase> { };

TEST_P(PointQuantisation, ReadsBackWithinOneStep)
{
    const auto& p = GetParam();
    for (int channels : { 1, 4, kMaxImageChannels }) {
        ImagePoint pt(channels);
        // Writes the last channel, so that the largest index of each point size is exercised.
        pt.SetFAP(RFChannel(channels), MHz(p.freq), Percent(p.ampl), Degrees(p.phase));
        auto got = pt.GetFAP(RFChannel(channels));
        // A whole step of tolerance accepts both rounding to nearest and cutting off.
        EXPECT_NEAR(double(got.freq), p.freq, kFreqStep) << channels << " channels";
        EXPECT_NEAR(double(got.ampl), p.ampl, kAmplStep) << channels << " channels";
        EXPECT_LE(PhaseDistance(double(got.phase), p.expected_phase), kPhaseStep) << double(got.phase);
        // PhaseDistance takes 360 for 0 and -90 for 270, so the half-open range needs checks of
        // its own.
        EXPECT_GE(double(got.phase), 0.0);
        EXPECT_LT(double(got.phase), 360.0);

        // Storing what was read back is stable.
        ImagePoint again(channels);
        // A value read back already lies on a step, so storing it again must give exactly the same
        // number, with no drift by a step.
        again.SetFAP(RFChannel(1), got.freq, got.ampl, got.phase);
        EXPECT_EQ(double(again.GetFAP(RFChannel(1)).freq), double(got.freq));
        EXPECT_EQ(double(again.GetFAP(RFChannel(1)).ampl), double(got.ampl));
    }
}

// Amplitude 100 is accepted here, while the full-scale frequency is refused further down, so the
// frequency case stops just short of it.
INSTANTIATE_TEST_SUITE_P(Values, PointQuantisation,
    ::testing::Values(QuantCase { "Zero", 0.0, 0.0, 0.0, 0.0 }, QuantCase { "Typical", 80.5, 51.0, 90.0, 90.0 },
        QuantCase { "Fine", 123.456789, 33.333, 45.5, 45.5 },
        QuantCase { "TopOfRange", 999.9999, 100.0, 359.99, 359.99 },
        QuantCase { "PhaseAbove360Wraps", 10.0, 0.5, 370.0, 10.0 },
        QuantCase { "NegativePhaseWraps", 1.0, 1.0, -90.0, 270.0 }),
    CaseName {});

using Action = std::function<void()>;
// Each parameter is a closure that makes one bad call. An exception of another type fails the case
// just as no exception does.
class RejectedValue : public ::testing::TestWithParam<NamedCase<Action>> { };

TEST_P(RejectedValue, RaisesFeldError) { EXPECT_THROW(GetParam().action(), Feld::Error); }

namespace {
void SetOnFourChannelPoint(int chan, double f, double a)
{
    ImagePoint pt(4);
    try {
        // RFChannel is built inside the try as well, so a channel number it refuses takes the same
        // path as a refused value.
        pt.SetFAP(RFChannel(chan), MHz(f), Percent(a), Degrees(0));
    } catch (...) {
        // A rejected value leaves the point as it was.
        EXPECT_EQ(double(pt.GetFAP(RFChannel(1)).freq), 0.0);
        // Passed on so that EXPECT_THROW in the test body sees it; swallowing it here would fail
        // the case.
        throw;
    }
}
} // namespace

// Limits are mostly probed at the first value outside: channel 5 of 4, index 2 of 2, or one
// channel above the maximum.
INSTANTIATE_TEST_SUITE_P(Values, RejectedValue,
    ::testing::Values(NamedCase<Action> { "ChannelAll", [] { SetOnFourChannelPoint(RFChannel::all, 1, 1); } },
        NamedCase<Action> { "ChannelPastCount", [] { SetOnFourChannelPoint(5, 1, 1); } },
        NamedCase<Action> { "NegativeChannel", [] { RFChannel c(-1); } },
        NamedCase<Action> { "NegativeFrequency", [] { SetOnFourChannelPoint(1, -0.001, 1); } },
        NamedCase<Action> { "FullScaleFrequency", [] { SetOnFourChannelPoint(1, kFullScaleFrequencyMHz, 1); } },
        NamedCase<Action> { "NaNFrequency", [] { SetOnFourChannelPoint(1, kNaN, 1); } },
        NamedCase<Action> { "NegativeAmplitude", [] { SetOnFourChannelPoint(1, 1, -0.01); } },
        NamedCase<Action> { "AmplitudeAbove100", [] { SetOnFourChannelPoint(1, 1, 100.01); } },
        NamedCase<Action> { "NaNAmplitude", [] { SetOnFourChannelPoint(1, 1, kNaN); } },
        NamedCase<Action> { "PointOfNoChannels", [] { ImagePoint p(0); } },
        NamedCase<Action> { "PointOfTooManyChannels", [] { ImagePoint p(kMaxImageChannels + 1); } },
        NamedCase<Action> { "ImageOfNoChannels", [] { Image i("x", 0); } },
        NamedCase<Action> { "ImageIndexPastEnd", [] { (void)MakeImage("x", 2).at(2); } },
        NamedCase<Action> { "ImageSubscriptPastEnd", [] { (void)MakeImage("x", 2)[2]; } },
        NamedCase<Action> { "ImageSetPastEnd", [] { MakeImage("x", 2).set(2, ImagePoint(4)); } },
        NamedCase<Action> { "PointOfOtherChannelCount", [] { Image("x", 4).push_back(ImagePoint(2)); } },
        NamedCase<Action> { "PackedLengthNotWholePoints",
            [] {
                // One word too many: a four-channel point takes 2 * 4 + 1 = 9 words, so these 10
                // make one point and a remainder.
                std::vector<std::uint32_t> words(Image("x", 4).WordsPerPoint() + 1);
                Image("x", 4).AppendPacked(words);
            } },
        NamedCase<Action> { "GroupIndexPastEnd", [] { (void)ImageGroup("g").at(0); } },
        NamedCase<Action> {
            "TableUpperBelowLower", [] { CompensationTable({ CompensationPoint() }, MHz(100), MHz(99)); } },
        NamedCase<Action> { "TablePointPastEnd", [] { (void)FeldTest::MakeTable(4).at(4); } },
        NamedCase<Action> { "TableFrequencyPastEnd", [] { (void)FeldTest::MakeTable(4).FrequencyAt(4); } },
        NamedCase<Action> { "EmptyTableFrequency", [] { (void)CompensationTable().FrequencyAt(0); } }),
    CaseName {});

TEST(ImageValue, PackedFormRoundTrips)
{
    for (int channels : { 1, 4, kMaxImageChannels }) {
        const Image a = MakeImage("a", 7, channels);
        // Two words for each channel and one for the point: with 4 channels that is 9 words, so
        // the 7 points pack into 63.
        ASSERT_EQ(a.WordsPerPoint(), std::size_t(2 * channels + 1));
        ASSERT_EQ(a.PackedData().size(), a.size() * a.WordsPerPoint());
        EXPECT_GE(a.ByteSize(), 4 * a.PackedData().size());

        // Built with the same channel count, because the packed words are passed without one.
        Image b("b", channels);
        b.AppendPacked(a.PackedData());
        ASSERT_EQ(b.size(), a.size());
        for (std::size_t i = 0; i < a.size(); ++i)
            ExpectSamePoint(b[i], a[i]);
    }
}

struct SpacingCase {
    const char* name;
    std::size_t points;
    double lower, upper;
};

class TableSpacing : public ::testing::TestWithParam<SpacingCase> { };

TEST_P(TableSpacing, PointsAreEvenlySpacedFromLowerToUpper)
{
    const auto& p = GetParam();
    const CompensationTable t = FeldTest::MakeTable(p.points, 2, p.lower, p.upper);
    ASSERT_EQ(t.size(), p.points);
    EXPECT_EQ(double(t.LowerFrequency()), p.lower);
    EXPECT_EQ(double(t.UpperFrequency()), p.upper);
    EXPECT_EQ(int(t.Channel()), 2);
    // The first point is checked apart from the loop, whose formula would divide by zero for a
    // table of one point.
    EXPECT_DOUBLE_EQ(double(t.FrequencyAt(0)), p.lower);
    for (std::size_t i = 1; i < p.points; ++i) {
        // Both ends are included, so n points span n - 1 gaps: five points from 50 to 150 put
        // point 1 at 50 + 100 * 1 / 4 = 75.
        const double expected = p.lower + (p.upper - p.lower) * double(i) / double(p.points - 1);
        EXPECT_NEAR(double(t.FrequencyAt(unsigned(i))), expected, 1e-9) << "point " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Values, TableSpacing,
    ::testing::Values(SpacingCase { "FivePoints", 5, 50.0, 150.0 }, SpacingCase { "TwoPoints", 2, 10.0, 11.0 },
        SpacingCase { "OnePoint", 1, 80.0, 120.0 }, SpacingCase { "ManyPoints", 4097, 0.0, 400.0 }),
    CaseName {});

TEST(CompensationTableValue, CopiesAreIndependentValues)
{
    CompensationTable a = FeldTest::MakeTable(8, 3);
    CompensationTable b = a;
    EXPECT_EQ(b.size(), 8u);
    EXPECT_EQ(b[5], a[5]);
    // Assignment replaces points, channel and range together, and a must keep all three.
    b = FeldTest::MakeTable(2, RFChannel::all, 1.0, 2.0);
    EXPECT_EQ(a.size(), 8u);
    EXPECT_EQ(int(a.Channel()), 3);
    EXPECT_EQ(double(a.LowerFrequency()), 50.0);

    const CompensationTable empty;
    EXPECT_TRUE(empty.empty());
    EXPECT_TRUE(empty.Channel().IsAll());
}

// The fourth number of v is the build; 0 stands for none and leaves the bracketed part out of the
// text.
struct VersionCase {
    const char* name;
    FWVersion v;
    const char* text;
};

class VersionText : public ::testing::TestWithParam<VersionCase> { };

// Checks both ways of printing against the same literal, so they cannot drift apart.
TEST_P(VersionText, ToStringAndStreamAgree)
{
    EXPECT_EQ(GetParam().v.ToString(), GetParam().text);
    std::ostringstream os;
    os << GetParam().v;
    EXPECT_EQ(os.str(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Values, VersionText,
    ::testing::Values(VersionCase { "NoBuild", { 1, 4, 2, 0 }, "1.4.2" },
        VersionCase { "WithBuild", { 1, 4, 2, 318 }, "1.4.2 (build 318)" },
        VersionCase { "Zero", { 0, 0, 0, 0 }, "0.0.0" },
        VersionCase { "MultiDigit", { 12, 0, 105, 7 }, "12.0.105 (build 7)" }),
    CaseName {});
