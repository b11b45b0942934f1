// SPDX-License-Identifier: GPL-3.0-or-later
// RF settings per channel and system switches, as the device holds them.

#include "SimTestSupport.h"

#include <limits>

using namespace Feld;
using namespace FeldTest;
using Src = SignalPath::AmplitudeControl;

namespace {

// The comparison goes field by field with EXPECT, so one mismatch does not hide the others. A
// field added to RFState has to be added here too, or a rejected call that changes it would go
// unnoticed.
void ExpectSameRF(const Sim::RFState& a, const Sim::RFState& b)
{
    EXPECT_EQ(a.dds_power_percent, b.dds_power_percent);
    EXPECT_EQ(a.amplitude_percent, b.amplitude_percent);
    EXPECT_EQ(a.amplitude_source, b.amplitude_source);
    EXPECT_EQ(a.amplifier_enabled, b.amplifier_enabled);
    EXPECT_EQ(a.rf_channels_1_2, b.rf_channels_1_2);
    EXPECT_EQ(a.rf_channels_3_4, b.rf_channels_3_4);
    EXPECT_EQ(a.amplitude_compensation, b.amplitude_compensation);
    EXPECT_EQ(a.phase_compensation, b.phase_compensation);
}

} // namespace

// The parameter is the channel number as callers give it, counted from 1.
class ChannelSettings : public SimTest, public ::testing::WithParamInterface<int> { };

TEST_P(ChannelSettings, OneChannelChangesOnlyThatChannel)
{
    const int k = GetParam();
    SignalPath sp(sys);
    // Both calls leave the channel out, which gives the four channels one common value and source.
    // A later difference can then come only from the calls made for channel k.
    ASSERT_TRUE(sp.UpdateRFAmplitude(Src::INDEPENDENT, Percent(10.0))); // the default is every channel
    ASSERT_TRUE(sp.SwitchRFAmplitudeControlSource(Src::INDEPENDENT));
    EXPECT_EQ(Sim0().RF().amplitude_percent, std::vector<double>(4, 10.0));

    ASSERT_TRUE(sp.UpdateRFAmplitude(Src::INDEPENDENT, Percent(51.0), RFChannel(k)));
    ASSERT_TRUE(sp.SwitchRFAmplitudeControlSource(Src::WAVEFORM, RFChannel(k)));
    std::vector<double> ampl(4, 10.0);
    // Channels count from 1 and the vector from 0, so k = 3 changes ampl[2] and the device must
    // hold {10, 10, 51, 10}.
    ampl[k - 1] = 51.0;
    std::vector<Src> src(4, Src::INDEPENDENT);
    src[k - 1] = Src::WAVEFORM;
    const auto rf = Sim0().RF();
    EXPECT_EQ(rf.amplitude_percent, ampl);
    EXPECT_EQ(rf.amplitude_source, src);

    // Naming RFChannel::all has to act like leaving the channel out, and it also overwrites the 51
    // set on channel k.
    ASSERT_TRUE(sp.UpdateRFAmplitude(Src::INDEPENDENT, Percent(33.0), RFChannel(RFChannel::all)));
    EXPECT_EQ(Sim0().RF().amplitude_percent, std::vector<double>(4, 33.0));
}

INSTANTIATE_TEST_SUITE_P(Channels, ChannelSettings, ::testing::Values(1, 2, 3, 4),
    [](const auto& info) { return std::string("Channel").append(std::to_string(info.param)); });

// One row of the table below: a call, or several joined with &&, and the state it must leave in
// the device.
struct SettingCase {
    const char* name;
    // Both objects are passed to each action, so a row can use either one and leave the other
    // parameter unnamed.
    std::function<bool(SignalPath&, SystemFunc&)> action;
    std::function<void(const Sim::RFState&)> check;
};

class Settings : public SimTest, public ::testing::WithParamInterface<SettingCase> { };

TEST_P(Settings, DeviceHoldsWhatWasSet)
{
    SignalPath sp(sys);
    SystemFunc sf(sys);
    // The check runs only if the action returned true, so a refused call is reported here and not
    // as a wrong value later.
    ASSERT_TRUE(GetParam().action(sp, sf));
    GetParam().check(Sim0().RF());
}

INSTANTIATE_TEST_SUITE_P(Calls, Settings,
    ::testing::Values(SettingCase { "DdsPower", [](auto& sp, auto&) { return sp.UpdateDDSPowerLevel(Percent(75.0)); },
                          [](auto& rf) { EXPECT_EQ(rf.dds_power_percent, 75.0); } },
        SettingCase { "AmplitudeBounds",
            [](auto& sp, auto&) {
                // Both ends of the range are accepted values. They go to different channels so
                // that one state shows both, where a second call on the same channel would
                // overwrite the first.
                return sp.UpdateRFAmplitude(Src::INDEPENDENT, Percent(0.0), RFChannel(1))
                    && sp.UpdateRFAmplitude(Src::INDEPENDENT, Percent(100.0), RFChannel(2));
            },
            [](auto& rf) {
                // The size is asserted before indexing. A failed ASSERT returns from this lambda,
                // so the element reads below are skipped.
                ASSERT_EQ(rf.amplitude_percent.size(), 4u);
                EXPECT_EQ(rf.amplitude_percent[0], 0.0);
                EXPECT_EQ(rf.amplitude_percent[1], 100.0);
            } },
        SettingCase { "AmplifierOn", [](auto&, auto& sf) { return sf.EnableAmplifier(true); },
            [](auto& rf) { EXPECT_TRUE(rf.amplifier_enabled); } },
        SettingCase { "AmplifierOff",
            [](auto&, auto& sf) { return sf.EnableAmplifier(true) && sf.EnableAmplifier(false); },
            [](auto& rf) { EXPECT_FALSE(rf.amplifier_enabled); } },
        SettingCase { "RFChannels12Only", [](auto&, auto& sf) { return sf.EnableRFChannels(true, false); },
            [](auto& rf) {
                // The two flags of the call are told apart by giving them different values; the
                // next case swaps them.
                EXPECT_TRUE(rf.rf_channels_1_2);
                EXPECT_FALSE(rf.rf_channels_3_4);
            } },
        SettingCase { "RFChannels34Only",
            [](auto&, auto& sf) { return sf.EnableRFChannels(true, true) && sf.EnableRFChannels(false, true); },
            [](auto& rf) {
                // Both pairs were switched on first, so false here shows that the second call
                // switched channels 1 and 2 off, not that they had never been on.
                EXPECT_FALSE(rf.rf_channels_1_2);
                EXPECT_TRUE(rf.rf_channels_3_4);
            } },
        SettingCase { "AmplitudeCompensationOnly",
            [](auto& sp, auto&) {
                // The first argument is for amplitude and the second for phase. This case and the
                // next are mirror images, so arguments passed on in the wrong order fail both.
                return sp.EnableImagePathCompensation(
                    SignalPath::Compensation::ACTIVE, SignalPath::Compensation::BYPASS);
            },
            [](auto& rf) {
                EXPECT_TRUE(rf.amplitude_compensation);
                EXPECT_FALSE(rf.phase_compensation);
            } },
        SettingCase { "PhaseCompensationOnly",
            [](auto& sp, auto&) {
                return sp.EnableImagePathCompensation(
                    SignalPath::Compensation::BYPASS, SignalPath::Compensation::ACTIVE);
            },
            [](auto& rf) {
                EXPECT_FALSE(rf.amplitude_compensation);
                EXPECT_TRUE(rf.phase_compensation);
            } }),
    CaseName {});

using RejectedSetting = NamedCase<std::function<void(SignalPath&)>>;
class InvalidSetting : public SimTest, public ::testing::WithParamInterface<RejectedSetting> { };

// Accepted values are set first, so the comparison at the end runs against a known state that is
// not just the start-up one.
TEST_P(InvalidSetting, RaisesAndLeavesTheDeviceAsItWas)
{
    SignalPath sp(sys);
    ASSERT_TRUE(sp.UpdateRFAmplitude(Src::INDEPENDENT, Percent(20.0)));
    ASSERT_TRUE(sp.UpdateDDSPowerLevel(Percent(40.0)));
    // The state is copied into `before`, so the rejected call cannot change what it is compared
    // with.
    const auto before = Sim0().RF();
    // A value out of range is reported by an exception and not by a false return.
    EXPECT_THROW(GetParam().action(sp), Feld::Error);
    ExpectSameRF(Sim0().RF(), before);
}

INSTANTIATE_TEST_SUITE_P(Values, InvalidSetting,
    ::testing::Values(RejectedSetting { "AmplitudeChannelPastCount",
                          [](auto& sp) { sp.UpdateRFAmplitude(Src::INDEPENDENT, Percent(50.0), RFChannel(5)); } },
        RejectedSetting { "AmplitudeNegative",
            [](auto& sp) { sp.UpdateRFAmplitude(Src::INDEPENDENT, Percent(-0.1), RFChannel(1)); } },
        RejectedSetting {
            "AmplitudeAbove100", [](auto& sp) { sp.UpdateRFAmplitude(Src::INDEPENDENT, Percent(100.1)); } },
        RejectedSetting { "AmplitudeNaN",
            [](auto& sp) {
                // NaN compares false with both bounds, so a test written as "below 0 or above 100"
                // would let it through. It needs a case of its own.
                sp.UpdateRFAmplitude(Src::INDEPENDENT, Percent(std::numeric_limits<double>::quiet_NaN()));
            } },
        RejectedSetting { "DdsPowerAbove100", [](auto& sp) { sp.UpdateDDSPowerLevel(Percent(100.5)); } },
        RejectedSetting { "DdsPowerNegative", [](auto& sp) { sp.UpdateDDSPowerLevel(Percent(-1.0)); } },
        RejectedSetting { "SourceChannelPastCount",
            [](auto& sp) { sp.SwitchRFAmplitudeControlSource(Src::WAVEFORM, RFChannel(5)); } }),
    CaseName {});

// The number of channels comes from the simulated system's properties and is not fixed at four.
TEST(SignalPathChannels, ChannelCountFollowsTheSynthesiser)
{
    auto world = FastSystems();
    // The count is changed before ResetWorld builds the world from this description, and the scan
    // comes after it so that the system found belongs to the new world.
    world[0].properties.channel_count = 2;
    Sim::ResetWorld(world);
    const auto s = ConnectionList().Scan().at(0);
    s->Connect();
    SignalPath sp(s);
    ASSERT_TRUE(sp.UpdateRFAmplitude(Src::INDEPENDENT, Percent(12.0)));
    EXPECT_EQ(Sim0().RF().amplitude_percent, std::vector<double>(2, 12.0));
    EXPECT_TRUE(sp.UpdateRFAmplitude(Src::INDEPENDENT, Percent(13.0), RFChannel(2)));
    EXPECT_THROW(sp.UpdateRFAmplitude(Src::INDEPENDENT, Percent(14.0), RFChannel(3)), Feld::Error);
    // Channel 2 is the last valid one and took 13. Channel 3 was refused, so 14 must not appear on
    // either channel.
    EXPECT_EQ(Sim0().RF().amplitude_percent, (std::vector<double> { 12.0, 13.0 }));
}
