// SPDX-License-Identifier: GPL-3.0-or-later
// Fault rules, the call journal and the JSON configuration of the simulator.

#include "SimTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <sys/stat.h>

using namespace FeldTest;
namespace Sim = Feld::Sim;
namespace fs = std::filesystem;

namespace {

// Truncating drops whatever an earlier use of the same name left behind. The stream is a temporary
// that closes at the end of its statement, so the file is complete when the path is returned.
// Empty content still creates the file.
fs::path TempFile(const std::string& name, const std::string& content)
{
    const fs::path p = TempPath(name);
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
    return p;
}

// The JSON examples of docs/simulator.md, by the name in their "<!-- example: NAME -->" marker,
// so that the documented configurations are the ones tested.
std::map<std::string, std::string> DocExamples()
{
    // A document that cannot be opened yields an empty text and so an empty map; DocExample then
    // reports the name it could not find.
    std::ifstream in(FELDLIB_SIM_DOC);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string doc = ss.str();
    std::map<std::string, std::string> out;
    // The body is matched lazily, so it ends at the first closing fence and does not run on into
    // the next example. If a name occurs twice, the later block replaces the earlier one in the
    // map.
    const std::regex block(R"(<!-- example: ([a-z0-9-]+) -->\s*```json\n([\s\S]*?)```)");
    for (auto it = std::sregex_iterator(doc.begin(), doc.end(), block); it != std::sregex_iterator(); ++it)
        out[(*it)[1]] = (*it)[2];
    return out;
}

// A missing name throws instead of giving an empty text, so a renamed example shows up under its
// own name and not as a JSON error.
std::string DocExample(const std::string& name)
{
    auto all = DocExamples();
    auto it = all.find(name);
    if (it == all.end())
        throw std::runtime_error("docs/simulator.md has no example named " + name);
    return it->second;
}

// Loads a configuration as the next scan sees it, with the link made instant for speed.
void LoadFast(const std::string& json, const std::string& file = "config.json")
{
    Sim::LoadConfiguration(TempFile(file, json).string());
    // The scan is needed to learn the ports of the loaded world. It is a call like any other: it
    // is journaled, which is why the test of the complete example finds a scan on the first line
    // of its journal.
    for (auto& s : Feld::ConnectionList().Scan()) {
        Sim::Device dev(s->ConnPort());
        // The properties are read, changed in three timing fields and written back, so the other
        // values from the configuration stay in force.
        auto p = dev.Properties();
        p.link_bits_per_second = 0;
        p.latency = std::chrono::microseconds(0);
        p.discovery_time = std::chrono::milliseconds(0);
        dev.SetProperties(p);
    }
}

// Fixture for tests that use fault rules and the journal. Both are global to the simulator and
// outlive a test, so they are reset on both sides of it.
class SimControlTest : public SimTest {
protected:
    void SetUp() override
    {
        // Leftovers go before the base set-up runs, so that a rule from an earlier test cannot hit
        // a call made there.
        Sim::ClearFaults();
        Sim::ClearJournal();
        Sim::SetJournalFile({});
        SimTest::SetUp();
    }
    void TearDown() override
    {
        // Rules and the journal file are dropped even when an ASSERT ended the test early, because
        // TearDown still runs then.
        Sim::ClearFaults();
        Sim::SetJournalFile({});
    }

    // Runs the awaited step and returns its outcome event, or nothing within `wait`.
    std::optional<RecordedEvent> Step(
        Feld::ImageDownload& dl, EventRecorder& rec, bool verify, std::chrono::milliseconds wait = kDeadline)
    {
        // A step that did not start and a step that stayed silent both come back as nothing, so
        // callers assert the result before they read it.
        const bool started = verify ? dl.StartVerify() : dl.StartDownload();
        if (!started)
            return std::nullopt;
        for (;;) {
            auto e = rec.Next(wait);
            // Events that announce a new handle are progress and not an outcome, so they are
            // passed over. Each turn waits up to the full `wait` again, so the total can be longer
            // than one `wait`.
            if (!e || e->code != Feld::DownloadEvents::IMAGE_DOWNLOAD_NEW_HANDLE)
                return e;
        }
    }
};

} // namespace

// ---- fault kinds: each from a C++ rule and from a JSON rule ---------------------------

struct FaultKindCase {
    // Each kind appears twice in the table, once per source of the rule, and both must meet the
    // same expectations.
    const char* name;
    bool from_json;
    const char* kind;
};

// AddRule hides where the rule comes from, so the test body is written once for C++ and JSON.
class FaultKindTest : public SimControlTest, public ::testing::WithParamInterface<FaultKindCase> {
protected:
    void AddRule(Sim::FaultRule cpp, const std::string& json)
    {
        if (!GetParam().from_json) {
            Sim::AddFault(cpp);
            return;
        }
        // keep the fast world of the fixture: only the faults come from the file
        LoadFast(R"({ "systems": [ { "port": "SIM0" }, { "port": "SIM1" } ], "faults": [ )" + json + " ] }");
        // Loading a file replaces the world, so the systems found during set-up no longer belong
        // to it. They are looked up again and the first is connected before the test goes on with
        // `sys`.
        systems = Feld::ConnectionList().Scan();
        sys = systems[0];
        sys->Connect();
    }
};

TEST_P(FaultKindTest, RuleChangesWhatTheCallDoes)
{
    // In each branch AddRule comes before any object is built on `sys`, because the JSON path
    // points `sys` at a new system.
    const std::string kind = GetParam().kind;
    if (kind == "raise") {
        Sim::FaultRule r;
        // No action is set on the rule and none is given in the JSON: raising an error is the
        // default in both forms.
        r.op = "EnableAmplifier";
        r.text = "Amplifier interlock open";
        AddRule(r, R"({ "op": "EnableAmplifier", "text": "Amplifier interlock open" })");
        Feld::SystemFunc sf(sys);
        try {
            sf.EnableAmplifier(true);
            FAIL() << "no error raised";
        } catch (const Feld::Error& e) {
            EXPECT_STREQ(e.what(), "Amplifier interlock open");
        }
        // The error replaces the call's effect, so the amplifier that was to be enabled is still
        // off.
        EXPECT_FALSE(Sim0().RF().amplifier_enabled);
    } else if (kind == "return_false") {
        Sim::FaultRule r;
        r.op = "ImageDownload.StartDownload";
        r.action = Sim::FaultAction::RETURN_FALSE;
        AddRule(r, R"({ "op": "ImageDownload.StartDownload", "action": "return_false" })");
        EventRecorder rec;
        Feld::ImageDownload dl(sys, MakeImage("ramp", 16));
        SubscribeAll(dl, rec);
        EXPECT_FALSE(dl.StartDownload());
        // Silence can only be shown by waiting. The 200 ms are spent in full on every good run, so
        // they are kept short.
        EXPECT_FALSE(rec.Next(200ms)) << "no outcome may follow a download that did not start";
        EXPECT_TRUE(Sim0().ImageTable().empty());
    } else if (kind == "send_event") {
        Sim::FaultRule r;
        r.op = "ImageDownload.StartDownload";
        r.action = Sim::FaultAction::SEND_EVENT;
        // The code, the integer and the bytes match "code" and the two "args" of the JSON rule:
        // 4096 goes into i1 and "cable" into bytes.
        r.event.code = Feld::DownloadEvents::DOWNLOAD_FAIL_TRANSFER_ABORT;
        r.event.form = Sim::EventSpec::Form::INT_BYTES;
        r.event.i1 = 4096;
        r.event.bytes = { 'c', 'a', 'b', 'l', 'e' };
        AddRule(r, R"({ "op": "ImageDownload.StartDownload", "action": "send_event",
                        "event": { "code": "DOWNLOAD_FAIL_TRANSFER_ABORT", "args": [4096, "cable"] } })");
        EventRecorder rec;
        Feld::ImageDownload dl(sys, MakeImage("ramp", 16));
        SubscribeAll(dl, rec);
        // The start itself still succeeds under this rule. Only the outcome event is exchanged, so
        // Step returns that event and not nothing.
        auto e = Step(dl, rec, false);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->code, Feld::DownloadEvents::DOWNLOAD_FAIL_TRANSFER_ABORT);
        EXPECT_EQ(e->ints, std::vector<int> { 4096 });
        EXPECT_EQ(std::string(e->data.begin(), e->data.end()), "cable");
        EXPECT_FALSE(rec.Next(200ms)) << "the chosen event is the step's only outcome";
    } else if (kind == "no_event") {
        Sim::FaultRule r;
        // The rule names the verify step alone, so the download before it runs normally and shows
        // that the recorder does hear events. Without that, the silence checked at the end would
        // prove little.
        r.op = "CompensationTableDownload.StartVerify";
        r.action = Sim::FaultAction::NO_EVENT;
        AddRule(r, R"({ "op": "CompensationTableDownload.StartVerify", "action": "no_event" })");
        EventRecorder rec;
        Feld::CompensationTableDownload dl(sys, MakeTable(8));
        SubscribeAll(dl, rec);
        ASSERT_TRUE(dl.StartDownload());
        auto done = rec.Next();
        ASSERT_TRUE(done);
        EXPECT_EQ(done->code, Feld::CompensationEvents::DOWNLOAD_FINISHED);
        // The call reports that the step started; just its event is held back. This is how code
        // that waits for an outcome can be driven into its timeout.
        EXPECT_TRUE(dl.StartVerify());
        EXPECT_FALSE(rec.Next(300ms));
    } else if (kind == "delay") {
        Sim::FaultRule r;
        r.op = "UpdateDDSPowerLevel";
        r.action = Sim::FaultAction::DELAY;
        r.delay = 150ms;
        AddRule(r, R"({ "op": "UpdateDDSPowerLevel", "action": "delay", "delay_ms": 150 })");
        Feld::SignalPath sp(sys);
        // A steady clock is used because the wall clock may be set during the test. The delay is
        // checked from below only, since a busy machine can make the call take longer.
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(sp.UpdateDDSPowerLevel(Feld::Percent(42)));
        EXPECT_GE(std::chrono::steady_clock::now() - t0, 150ms);
        EXPECT_EQ(Sim0().RF().dds_power_percent, 42.0) << "a delayed call still takes effect";
    } else {
        // A misspelt kind in the table has to fail, or its case would pass without testing
        // anything.
        FAIL() << "unknown kind " << kind;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultKindTest,
    ::testing::Values(FaultKindCase { "RaiseCpp", false, "raise" }, FaultKindCase { "RaiseJson", true, "raise" },
        FaultKindCase { "ReturnFalseCpp", false, "return_false" },
        FaultKindCase { "ReturnFalseJson", true, "return_false" },
        FaultKindCase { "SendEventCpp", false, "send_event" }, FaultKindCase { "SendEventJson", true, "send_event" },
        FaultKindCase { "NoEventCpp", false, "no_event" }, FaultKindCase { "NoEventJson", true, "no_event" },
        FaultKindCase { "DelayCpp", false, "delay" }, FaultKindCase { "DelayJson", true, "delay" }),
    CaseName {});

// ---- selection ----------------------------------------------------------------------

TEST_F(SimControlTest, OccurrenceSelectsExactlyTheNthCallOrEveryCallFromIt)
{
    Feld::SignalPath sp(sys);
    // Makes the given number of calls on channel 2 and returns the numbers, from 1, of those that
    // raised. The caller's rule counts calls for itself, so the two counts agree only when the
    // rule was added just before.
    auto failures = [&](int calls) {
        std::vector<int> failed;
        for (int i = 1; i <= calls; ++i) {
            try {
                sp.UpdateRFAmplitude(
                    Feld::SignalPath::AmplitudeControl::INDEPENDENT, Feld::Percent(i), Feld::RFChannel(2));
            } catch (const Feld::Error&) {
                failed.push_back(i);
            }
        }
        return failed;
    };
    Sim::FaultRule r;
    r.op = "UpdateRFAmplitude";
    r.channel = 2;
    r.occurrence = 3;
    Sim::AddFault(r);
    // An occurrence of 3 without and_after hits one call: the first two pass, the third raises,
    // and the fourth and fifth pass again.
    EXPECT_EQ(failures(5), (std::vector<int> { 3 }));

    // Clearing and adding the rule again starts its count anew. Had the five earlier calls still
    // counted, the first call of the next batch would be the sixth and fail at once.
    Sim::ClearFaults();
    r.and_after = true;
    Sim::AddFault(r);
    EXPECT_EQ(failures(5), (std::vector<int> { 3, 4, 5 }));

    // Calls on another channel are not counted by a rule for channel 2.
    Sim::ClearFaults();
    // `r` keeps its channel and its occurrence of 3 from above; only and_after is taken back.
    r.and_after = false;
    Sim::AddFault(r);
    sp.UpdateRFAmplitude(Feld::SignalPath::AmplitudeControl::INDEPENDENT, Feld::Percent(1), Feld::RFChannel(1));
    sp.UpdateRFAmplitude(Feld::SignalPath::AmplitudeControl::INDEPENDENT, Feld::Percent(1), Feld::RFChannel(1));
    // Were the two calls on channel 1 counted, the first call on channel 2 would be the third and
    // the result would be {1}.
    EXPECT_EQ(failures(4), (std::vector<int> { 3 }));
}

TEST_F(SimControlTest, RuleByImageNameFailsOnlyThatImage)
{
    Sim::FaultRule r;
    r.op = "ImageDownload.StartVerify";
    // The rule is narrowed by the image's name, so it does not matter at which position "b" is
    // handled.
    r.name = "b";
    r.action = Sim::FaultAction::SEND_EVENT;
    r.event.code = Feld::DownloadEvents::VERIFY_FAIL;
    // This form carries two integers, i1 and i2, unlike the integer with bytes used for the
    // aborted transfer.
    r.event.form = Sim::EventSpec::Form::INT_INT;
    r.event.i1 = 10;
    r.event.i2 = 2;
    Sim::AddFault(r);
    std::map<std::string, int> outcome;
    for (const char* name : { "a", "b", "c" }) {
        // Recorder and download are new for each image, so an event of one image cannot be taken
        // for the outcome of the next.
        EventRecorder rec;
        Feld::ImageDownload dl(sys, MakeImage(name, 32));
        SubscribeAll(dl, rec);
        auto d = Step(dl, rec, false);
        ASSERT_TRUE(d);
        // The download must have finished normally before the verify starts, so that the failure
        // of "b" can only come from the rule on StartVerify.
        ASSERT_EQ(d->code, Feld::DownloadEvents::DOWNLOAD_FINISHED);
        auto v = Step(dl, rec, true);
        ASSERT_TRUE(v);
        outcome[name] = v->code;
    }
    // The images before and after "b" both verify, so the failure neither spreads nor stays in
    // force.
    EXPECT_EQ(outcome["a"], Feld::DownloadEvents::VERIFY_SUCCESS);
    EXPECT_EQ(outcome["b"], Feld::DownloadEvents::VERIFY_FAIL);
    EXPECT_EQ(outcome["c"], Feld::DownloadEvents::VERIFY_SUCCESS);
}

TEST_F(SimControlTest, InMemoryReadsCanBeMadeToFail)
{
    // These calls are plain reads of an image object, with no download and no device involved, yet
    // rules can select them by operation and image name.
    Feld::Image img = MakeImage("clocked", 4);
    img.SetClockRate(Feld::Frequency(250e3));
    for (const char* op : { "Image.ClockRate", "Image.ExtClockDivide", "Image.Name" }) {
        // Each pass starts without the previous rule, so the error can only come from the
        // operation under test.
        Sim::ClearFaults();
        Sim::FaultRule r;
        r.op = op;
        r.name = "clocked";
        r.text = std::string(op) + " unreadable";
        Sim::AddFault(r);
        EXPECT_THROW(
            {
                if (std::string(op) == "Image.ClockRate")
                    (void)img.ClockRate();
                else if (std::string(op) == "Image.ExtClockDivide")
                    (void)img.ExtClockDivide();
                else
                    (void)img.Name();
            },
            Feld::Error)
            << op;
    }
    Sim::ClearFaults();
    // Once the rule is gone the clock rate reads as it was set, so the failures left the image's
    // data alone.
    EXPECT_EQ(double(img.ClockRate()), 250e3);
    // The clock rate was read just before this check, so a journaled read would be the last entry.
    // An empty journal is just as good.
    EXPECT_TRUE(Sim::JournalCalls().empty() || Sim::JournalCalls().back().find("ClockRate") == std::string::npos)
        << "in-memory reads are not journaled";
}

// A caller whose unsubscribe raises must still be able to destroy its handler, so the handler has
// to be gone by the time the error arrives.
TEST_F(SimControlTest, FailedUnsubscribeStillRemovesTheHandler)
{
    // The rule may be added before subscribing because it names the unsubscribe call alone.
    Sim::FaultRule r;
    r.op = "ImageDownloadEventUnsubscribe";
    Sim::AddFault(r);
    EventRecorder rec;
    Feld::ImageDownload dl(sys, MakeImage("x", 4));
    dl.ImageDownloadEventSubscribe(Feld::DownloadEvents::DOWNLOAD_FINISHED, &rec);
    EXPECT_THROW(dl.ImageDownloadEventUnsubscribe(Feld::DownloadEvents::DOWNLOAD_FINISHED, &rec), Feld::Error);
    ASSERT_TRUE(dl.StartDownload());
    // The download did start, so its finished event would have reached the recorder had it still
    // been subscribed.
    EXPECT_FALSE(rec.Next(200ms));
}

// ---- journal ------------------------------------------------------------------------

TEST_F(SimControlTest, JournalRecordsCallsWithArgumentsInOrderAndTheFileMatches)
{
    // The empty file is created first, so lines from an earlier run cannot be mixed into the
    // comparison.
    const fs::path file = TempFile("journal.log", "");
    Sim::SetJournalFile(file.string());
    // The journal is cleared after the file is set and before the first call, so the list in
    // memory and the file begin with the same entry.
    Sim::ClearJournal();

    Feld::SignalPath sp(sys);
    Feld::SystemFunc sf(sys);
    // No channel is given here, and the journal writes that as ALL.
    sp.SwitchRFAmplitudeControlSource(Feld::SignalPath::AmplitudeControl::INDEPENDENT);
    // Percentages are written as decimals: 50 becomes 50.0, while 12.25 below keeps its two
    // places.
    sp.UpdateDDSPowerLevel(Feld::Percent(50));
    sp.UpdateRFAmplitude(Feld::SignalPath::AmplitudeControl::INDEPENDENT, Feld::Percent(51), Feld::RFChannel(2));
    sp.UpdateRFAmplitude(Feld::SignalPath::AmplitudeControl::INDEPENDENT, Feld::Percent(12.25), Feld::RFChannel(1));
    sf.EnableAmplifier(false);
    sf.EnableRFChannels(false, true);
    {
        EventRecorder rec;
        Feld::ImageDownload dl(sys, MakeImage("ramp", 4));
        dl.ImageDownloadEventSubscribe(Feld::DownloadEvents::DOWNLOAD_FINISHED, &rec);
        ASSERT_TRUE(dl.StartDownload());
        // The outcome is awaited before unsubscribing, so the handler is not removed while the
        // step is still running.
        ASSERT_TRUE(rec.Next());
        dl.ImageDownloadEventUnsubscribe(Feld::DownloadEvents::DOWNLOAD_FINISHED, &rec);
    }
    Feld::CompensationTableDownload cd(sys, MakeTable(8, 1));
    cd.Store(Feld::FileDefault::NON_DEFAULT, "LUT1_CH1");

    // Constructors are journaled as calls, and calls on a download carry its constructor text as a
    // prefix. Events and destructors leave no entry, so the end of the block above adds no line.
    const std::vector<std::string> expected {
        "SignalPath()",
        "SystemFunc()",
        "SwitchRFAmplitudeControlSource(INDEPENDENT, ALL)",
        "UpdateDDSPowerLevel(50.0)",
        "UpdateRFAmplitude(INDEPENDENT, 51.0, 2)",
        "UpdateRFAmplitude(INDEPENDENT, 12.25, 1)",
        "EnableAmplifier(false)",
        "EnableRFChannels(false, true)",
        "ImageDownload(\"ramp\")",
        "ImageDownload(\"ramp\").ImageDownloadEventSubscribe(DOWNLOAD_FINISHED)",
        "ImageDownload(\"ramp\").StartDownload()",
        "ImageDownload(\"ramp\").ImageDownloadEventUnsubscribe(DOWNLOAD_FINISHED)",
        "CompensationTableDownload(CH1, 8 points)",
        "CompensationTableDownload(CH1).Store(NON_DEFAULT, \"LUT1_CH1\")",
    };
    EXPECT_EQ(Sim::JournalCalls("SIM0"), expected);

    const auto entries = Sim::Journal();
    ASSERT_FALSE(entries.empty());
    // The entry's fields are checked apart from its text, with indexes from 0: entry 4 is the
    // first amplitude call and entry 8 the construction of the image download.
    EXPECT_EQ(entries[4].op, "UpdateRFAmplitude");
    EXPECT_EQ(entries[4].channel, 2);
    EXPECT_EQ(entries[8].name, "ramp");

    // Writing to the file is ended before it is read back, so that the comparison sees it
    // complete.
    Sim::SetJournalFile({});
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::vector<std::string> want;
    for (const auto& e : entries)
        want.push_back(e.Line());
    EXPECT_EQ(lines, want);
    // A line in the file is the call text with the port in front of it, which the expected list
    // above does not show.
    EXPECT_EQ(lines.at(4), "SIM0 UpdateRFAmplitude(INDEPENDENT, 51.0, 2)");
}

// The observer hears each entry as the journal keeps it, every field, scans without a port and long
// texts included.
TEST_F(SimControlTest, TheObserverHearsEachEntryAsTheJournalKeepsIt)
{
    // The name is far longer than usual so that its entry cannot fit the storage used for short
    // texts.
    const std::string long_name(40'000, 'x');
    std::mutex m;
    std::vector<Sim::JournalEntry> heard;
    // The observer holds references to `m` and `heard`, so it must be removed before they go out
    // of scope. The lock keeps the vector whole if calls are reported from several threads.
    Sim::SetJournalObserver([&](const Sim::JournalEntry& e) {
        std::lock_guard lock(m);
        heard.push_back(e);
    });
    Sim::ClearJournal();
    {
        Feld::SignalPath sp(sys);
        sp.UpdateRFAmplitude(Feld::SignalPath::AmplitudeControl::INDEPENDENT, Feld::Percent(51), Feld::RFChannel(2));
        Feld::ImageDownload dl(sys, MakeImage("a \"long\" image name, well past a short string", 4));
        // The null handler does no harm because this download is never started. The subscription
        // is made for its journal entry alone.
        dl.ImageDownloadEventSubscribe(Feld::DownloadEvents::DOWNLOAD_FINISHED, nullptr);
        Feld::ImageDownload longer(sys, MakeImage(long_name, 4)); // a text past the journal's pooled sizes
        (void)Feld::ConnectionList().Scan();
    }
    // The observer is removed ahead of the assertions, since a failed ASSERT leaves the test at
    // once and would leave an observer with dangling references behind.
    Sim::SetJournalObserver({});

    const auto kept = Sim::Journal();
    std::lock_guard lock(m);
    // Equal sizes are asserted first because the loop uses one index for both lists. The five
    // entries required next cover the fixed indexes read after the loop.
    ASSERT_EQ(heard.size(), kept.size());
    ASSERT_GE(kept.size(), 5u);
    for (std::size_t i = 0; i < kept.size(); ++i) {
        SCOPED_TRACE(kept[i].call);
        EXPECT_EQ(heard[i].port, kept[i].port);
        EXPECT_EQ(heard[i].op, kept[i].op);
        EXPECT_EQ(heard[i].name, kept[i].name);
        EXPECT_EQ(heard[i].channel, kept[i].channel);
        EXPECT_EQ(heard[i].call, kept[i].call);
    }
    // The entries are, from 0: the SignalPath, the amplitude call, the first download, its
    // subscription and the second download. The scan comes last.
    EXPECT_EQ(kept[1].channel, 2);
    EXPECT_EQ(kept[2].name, "a \"long\" image name, well past a short string");
    // Quotes inside a name are escaped in the call text, while the entry's name field above keeps
    // them as given.
    EXPECT_EQ(kept[3].call,
        R"(ImageDownload("a \"long\" image name, well past a short string").ImageDownloadEventSubscribe(DOWNLOAD_FINISHED))");
    EXPECT_EQ(kept[4].call, "ImageDownload(\"" + long_name + "\")");
    // A scan belongs to no system, so its port is empty.
    EXPECT_EQ(kept.back().port, "");
    EXPECT_EQ(kept.back().op, "Scan");
}

struct JournalNameCase {
    const char* name;
    // This is a std::string and not a char pointer because one case holds a zero byte, at which a
    // C string would end.
    std::string image; // the image's name as given
    std::string quoted; // as the journal writes it
};

class JournalName : public SimTest, public ::testing::WithParamInterface<JournalNameCase> { };

TEST_P(JournalName, IsQuotedOnOneLine)
{
    // The case name is part of the file name, so the cases do not write into each other's files.
    const fs::path file = TempFile(std::string("journal-") + GetParam().name + ".log", "");
    Sim::SetJournalFile(file.string());
    Sim::ClearJournal();
    {
        // Constructing the download is enough to get the image's name journaled, and its
        // destruction adds nothing.
        Feld::ImageDownload dl(sys, MakeImage(GetParam().image, 4));
    }
    Sim::SetJournalFile({});
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Comparing the whole list also proves that there is just one line: an unescaped line feed in
    // "new\nline" would make getline return two.
    EXPECT_EQ(lines, std::vector<std::string> { "SIM0 ImageDownload(" + GetParam().quoted + ")" });
}

// Line feed, carriage return and tab have short escapes. Other control bytes become \x and two
// upper-case digits, so byte 0x1b is written \x1B. Bytes above 0x7f pass unchanged, which keeps
// UTF-8 readable. The UTF-8 literals are split before the "e" because a hex escape would otherwise
// take that letter as a further digit.
INSTANTIATE_TEST_SUITE_P(Cases, JournalName,
    ::testing::Values(JournalNameCase { "Plain", "ramp", R"("ramp")" },
        JournalNameCase { "QuoteAndBackslash", R"(a"b\c)", R"("a\"b\\c")" },
        JournalNameCase { "LineFeed", "new\nline", R"("new\nline")" },
        JournalNameCase { "CarriageReturnAndTab", "a\rb\tc", R"("a\rb\tc")" },
        JournalNameCase {
            "OtherControlBytes", std::string("a\x01") + '\0' + "\x1b\x1f\x7f", R"("a\x01\x00\x1B\x1F\x7F")" },
        JournalNameCase { "Utf8KeptAsItIs",
            "Stra\xc3\x9f"
            "e",
            "\"Stra\xc3\x9f"
            "e\"" },
        JournalNameCase { "BackslashBeforeN", R"(a\n)", R"("a\\n")" }),
    CaseName {});

TEST_F(SimControlTest, JournalKeepsEveryCallOfConcurrentThreadsInTheirOwnOrder)
{
    Sim::ClearJournal();
    // Each thread keeps to one of the four channels, so the channel in an entry tells which thread
    // made the call.
    constexpr int kThreads = 4, kCalls = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // The threads share the system but have a SignalPath each, so what is tested is
            // concurrent use of the system and the journal.
            Feld::SignalPath sp(sys);
            for (int i = 0; i < kCalls; ++i)
                sp.UpdateRFAmplitude(
                    Feld::SignalPath::AmplitudeControl::INDEPENDENT, Feld::Percent(i), Feld::RFChannel(t + 1));
        });
    for (auto& th : threads)
        th.join();
    // Order is defined within a thread only, so the entries are split by channel before they are
    // checked.
    std::map<int, std::vector<double>> per_channel;
    // The amplitude is cut from the call text: in "UpdateRFAmplitude(INDEPENDENT, 7.0, 2)" the
    // text after the first ", " is "7.0, 2)", and stod stops at the comma and gives 7.
    for (const auto& e : Sim::Journal())
        if (e.op == "UpdateRFAmplitude")
            per_channel[*e.channel].push_back(std::stod(e.call.substr(e.call.find(", ") + 2)));
    ASSERT_EQ(per_channel.size(), std::size_t(kThreads));
    for (auto& [ch, values] : per_channel) {
        ASSERT_EQ(values.size(), std::size_t(kCalls)) << "channel " << ch;
        // Each thread sent rising values from 0 to 49, so sorted values mean that its order was
        // kept. The size check before it catches lost or doubled entries.
        EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << "channel " << ch;
    }
}

// ---- configuration ------------------------------------------------------------------

struct BadConfigCase {
    const char* name;
    const char* json;
    // A part of the message and not the whole of it, mostly the place in the file and what is
    // wrong there.
    const char* fault;
};

class BadConfigTest : public SimControlTest, public ::testing::WithParamInterface<BadConfigCase> { };

// Each case needs two things in the message: the file's path in quotes and the text of the fault.
// A user with several files can then find the place.
TEST_P(BadConfigTest, IsRefusedNamingFileAndFaultAndLeavesTheWorld)
{
    const fs::path file = TempFile("bad.json", GetParam().json);
    try {
        Sim::LoadConfiguration(file.string());
        FAIL() << "accepted";
    } catch (const Feld::Error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("'" + file.string() + "'"), std::string::npos) << what;
        EXPECT_NE(what.find(GetParam().fault), std::string::npos) << what;
    }
    // The world of the fixture has two systems. A configuration applied in part before the fault
    // was found could change that number.
    EXPECT_EQ(Feld::ConnectionList().Scan().size(), 2u) << "a refused file leaves the world as it was";
}

// Places in the messages count from 0, so systems[1] is the second system. In the case with too
// large a preload, 100 points at 36 bytes each need 3600 bytes, more than the 100 configured.
// 1e400 lies beyond the range of a double and is refused by the JSON parser itself.
INSTANTIATE_TEST_SUITE_P(Cases, BadConfigTest,
    ::testing::Values(BadConfigCase { "NotJson", "{ \"systems\": [ ", "is not valid JSON" },
        BadConfigCase { "NoSystems", "{}", "needs \"systems\"" },
        BadConfigCase { "MisspeltKey", R"({ "systems": [ { "port": "A", "conect": "fail" } ] })",
            "systems[0]: unknown key 'conect'" },
        BadConfigCase { "DuplicatePort", R"({ "systems": [ { "port": "A" }, { "port": "A" } ] })",
            "systems[1].port: 'A' is used by another system" },
        BadConfigCase { "BadVersion", R"({ "systems": [ { "port": "A", "controller": { "version": "two" } } ] })",
            "systems[0].controller.version" },
        BadConfigCase { "BadAction", R"({ "systems": [], "faults": [ { "op": "Open", "action": "explode" } ] })",
            "faults[0].action: 'explode' is not one of" },
        BadConfigCase { "EventWithoutCode",
            R"({ "systems": [], "faults": [ { "op": "Open", "action": "send_event", "event": {} } ] })",
            "faults[0].event: needs a \"code\"" },
        BadConfigCase { "UnknownEventName",
            R"({ "systems": [], "faults": [ { "op": "ImageDownload.StartVerify", "action": "send_event", "event": { "code": "VERIFY_MAYBE" } } ] })",
            "'VERIFY_MAYBE' is not an event code" },
        BadConfigCase { "PreloadTooBig",
            R"({ "systems": [ { "port": "A", "properties": { "image_memory_bytes": 100 }, "image_table": [ { "name": "x", "points": 100 } ] } ] })",
            "systems[0].image_table: needs 3600 bytes" },
        BadConfigCase { "ChannelsOutOfRange",
            R"({ "systems": [ { "port": "A", "properties": { "channel_count": 0 } } ] })",
            "systems[0].properties.channel_count: must be between 1 and 16" },
        BadConfigCase { "Empty", "", "is not valid JSON" },
        BadConfigCase { "NumberNoDoubleHolds",
            R"({ "systems": [ { "port": "A", "properties": { "latency_us": 1e400 } } ] })",
            "is not valid JSON ([json.exception.out_of_range.406] number overflow parsing '1e400')" },
        // read as a signed number it would wrap to -1 and be taken
        BadConfigCase { "WholeNumberAboveInt64",
            R"({ "systems": [], "faults": [ { "op": "ImageDownload.StartVerify", "action": "send_event", "event": { "code": 18446744073709551615 } } ] })",
            "faults[0].event.code: must be between -2147483648 and 2147483647" },
        BadConfigCase { "DuplicateTopLevelKey", R"({ "systems": [], "systems": [ { "port": "A" } ] })",
            "top level: key 'systems' appears twice" },
        BadConfigCase { "DuplicateKeyNamesItsPlace",
            R"({ "systems": [ { "port": "A", "image_table": [ { "name": "x" } ] },
                             { "port": "B", "properties": { "latency_us": 1, "latency_us": 2 } } ] })",
            "systems[1].properties: key 'latency_us' appears twice" },
        BadConfigCase { "StoredTableNameTheDeviceRefuses",
            R"({ "systems": [ { "port": "A", "stored_tables": [ { "name": "LUT 1" } ] } ] })",
            "systems[0].stored_tables[0].name: 'LUT 1' is not a name the device stores a table under" }),
    CaseName {});

// Rules that could never select a call, or that carry a field their action ignores: a test relying
// on one would pass for the wrong reason.
INSTANTIATE_TEST_SUITE_P(NeverFiringRules, BadConfigTest,
    ::testing::Values(
        BadConfigCase { "UnknownOp",
            R"({ "systems": [ { "port": "A" } ], "faults": [ { "op": "ImageDownload.StartDownlaod" } ] })",
            "faults[0].op: 'ImageDownload.StartDownlaod' is not an operation" },
        BadConfigCase { "JournalTextAsOp",
            R"j({ "systems": [ { "port": "A" } ], "faults": [ { "op": "Connect()" } ] })j",
            "faults[0].op: 'Connect()' is not an operation" },
        BadConfigCase { "PortNoSystemHas",
            R"({ "systems": [ { "port": "A" } ], "faults": [ { "op": "Connect", "port": "B" } ] })",
            "faults[0].port: no system has the port 'B'" },
        BadConfigCase { "PortOnACallWithoutDevice",
            R"({ "systems": [ { "port": "A" } ], "faults": [ { "op": "Scan", "port": "A" } ] })",
            "faults[0].port: Scan is not selected by port" },
        BadConfigCase { "NameOnACallWithoutName",
            R"({ "systems": [ { "port": "A" } ], "faults": [ { "op": "UpdateDDSPowerLevel", "name": "ramp" } ] })",
            "faults[0].name: UpdateDDSPowerLevel is not selected by name" },
        BadConfigCase { "ChannelOnAnImageCall",
            R"({ "systems": [ { "port": "A" } ], "faults": [ { "op": "ImageDownload.StartDownload", "channel": 1 } ] })",
            "faults[0].channel: ImageDownload.StartDownload is not selected by channel" },
        BadConfigCase { "DelayWithRaise",
            R"({ "systems": [ { "port": "A" } ], "faults": [ { "op": "Open", "action": "raise", "delay_ms": 50 } ] })",
            "faults[0].delay_ms: only delay takes delay_ms" },
        BadConfigCase { "TextWithDelay",
            R"({ "systems": [ { "port": "A" } ], "faults": [ { "op": "Open", "action": "delay", "delay_ms": 5, "text": "x" } ] })",
            "faults[0].text: only raise takes a text" },
        BadConfigCase { "SendEventOnACallThatStartsNoStep",
            R"({ "systems": [ { "port": "A" } ], "faults": [ { "op": "ImageDownloadEventSubscribe", "action": "send_event", "event": { "code": "VERIFY_FAIL" } } ] })",
            "faults[0].action: send_event applies only to a call that starts a step" },
        BadConfigCase { "NoEventOnACallThatStartsNoStep",
            R"({ "systems": [ { "port": "A" } ], "faults": [ { "op": "CompensationTableDownload.Store", "action": "no_event" } ] })",
            "faults[0].action: no_event applies only to a call that starts a step" },
        BadConfigCase { "AndAfterWithoutOccurrence",
            R"({ "systems": [ { "port": "A" } ], "faults": [ { "op": "Open", "and_after": true } ] })",
            "faults[0].and_after: needs an \"occurrence\"" },
        BadConfigCase { "DuplicateKeyInARule",
            R"({ "systems": [ { "port": "A" } ], "faults": [ { "op": "Open" }, { "op": "Open", "op": "Connect" } ] })",
            "faults[1]: key 'op' appears twice" },
        BadConfigCase { "StoredNameTheDeviceRefuses",
            R"({ "systems": [ { "port": "A" } ], "faults": [ { "op": "CompensationTableDownload.Store", "name": "LUT/1" } ] })",
            "faults[0].name: 'LUT/1' is not a name the device stores a table under" }),
    CaseName {});

// What is given as the file is no regular file: refused before anything reads (or blocks on) it.
TEST_F(SimControlTest, ConfigurationThatIsNoRegularFileIsRefusedNamingIt)
{
    const fs::path dir = TempPath("config-dir.json");
    fs::create_directories(dir);
    const fs::path fifo = TempPath("config-fifo.json");
    // Opening a FIFO for reading blocks until a writer appears, so a loader that opened it first
    // would hang this test. mkfifo also fails if the name is taken, which is why its result is
    // asserted.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const fs::path& path : { dir, fifo }) {
        try {
            Sim::LoadConfiguration(path.string());
            // ADD_FAILURE does not leave the test, so the FIFO is still tried when the directory
            // was wrongly accepted.
            ADD_FAILURE() << path << " accepted";
        } catch (const Feld::Error& e) {
            EXPECT_EQ(std::string(e.what()), "Simulator configuration '" + path.string() + "': is not a regular file");
        }
    }
}

// Every operation the journal's tables in docs/simulator.md name can be selected by a rule.
TEST_F(SimControlTest, EveryDocumentedOperationIsAcceptedAsARule)
{
    std::ifstream in(FELDLIB_SIM_DOC);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string doc = ss.str();
    std::vector<std::string> ops;
    // A row counts if its first cell holds nothing but names in backquotes separated by commas.
    // One cell can list several operations, so the second expression takes them out one by one.
    const std::regex row(R"(\n\| ((?:`[A-Za-z.]+`(?:, )?)+) \|)");
    const std::regex op("`([A-Za-z.]+)`");
    // The search starts at the heading of the first operation table, so similar rows earlier in
    // the document are not taken for operations.
    const auto tables = doc.find("| `op` (what rules select)");
    ASSERT_NE(tables, std::string::npos);
    for (auto r = std::sregex_iterator(doc.begin() + long(tables), doc.end(), row); r != std::sregex_iterator(); ++r) {
        // The cell is kept in a named string because the inner iterator points into it for the
        // whole loop.
        const std::string cell = (*r)[1];
        for (auto o = std::sregex_iterator(cell.begin(), cell.end(), op); o != std::sregex_iterator(); ++o)
            ops.push_back((*o)[1]);
    }
    // If the layout of the tables changed and the expressions found nothing, the loop below would
    // pass without testing anything. These three known names guard against that.
    for (const char* sure : { "Scan", "ImageDownload.StartVerify", "CompensationTable.FrequencyAt" })
        ASSERT_NE(std::find(ops.begin(), ops.end(), sure), ops.end()) << sure << " not found in the documented tables";
    // The rule carries the operation alone, because a field that an operation is not selected by
    // would be refused for its own reason.
    for (const auto& name : ops)
        EXPECT_NO_THROW(Sim::LoadConfiguration(
            TempFile("op.json", R"({ "systems": [ { "port": "SIM0" } ], "faults": [ { "op": ")" + name + R"(" } ] })")
                .string()))
            << name;
}

TEST_F(SimControlTest, MissingConfigurationFileIsRefused)
{
    // The directory does not exist either, so the path cannot be present by chance. The message
    // differs from the one for a path that exists but is no regular file.
    const std::string path = (fs::temp_directory_path() / "no-such-dir-feldlib" / "x.json").string();
    try {
        Sim::LoadConfiguration(path);
        FAIL() << "accepted";
    } catch (const Feld::Error& e) {
        EXPECT_EQ(std::string(e.what()), "Simulator configuration '" + path + "': cannot be opened");
    }
}

TEST_F(SimControlTest, DocumentedCompleteExampleBuildsItsWorld)
{
    std::string json = DocExample("complete");
    // keep the journal out of the working directory
    const fs::path journal = TempFile("complete-journal.log", "");
    // The documented example writes its journal to a relative path. Replacing the name in the text
    // leaves the rest of the example as printed.
    json = std::regex_replace(json, std::regex("ardley-journal.log"), journal.string());
    LoadFast(json);
    // This is the second scan, as LoadFast has already made one to set the timings.
    auto systems = Feld::ConnectionList().Scan();
    ASSERT_EQ(systems.size(), 2u);
    EXPECT_EQ(systems[0]->ConnPort(), "USB0");
    EXPECT_EQ(systems[0]->Ctlr().Description(), "Bench controller");
    // The description can be read before connecting, while the version is read afterwards.
    systems[0]->Connect();
    EXPECT_EQ(systems[0]->Ctlr().GetVersion().ToString(), "2.8.0 (build 412)");
    Sim::Device usb0("USB0");
    // 67108864 bytes are 64 MiB, that is 64 * 1024 * 1024.
    EXPECT_EQ(usb0.Properties().image_memory_bytes, 67108864u);
    ASSERT_EQ(usb0.ImageTable().size(), 1u);
    EXPECT_EQ(usb0.ImageTable()[0].Name(), "calibration sweep");
    // A point takes 36 bytes of image memory, so the one preloaded image of 4096 points uses
    // 147456 bytes.
    EXPECT_EQ(usb0.ImageMemoryUsed(), 4096u * 36u);
    ASSERT_EQ(usb0.StoredTables().size(), 1u);
    EXPECT_EQ(usb0.StoredTables()[0].def, Feld::FileDefault::DEFAULT);
    EXPECT_EQ(Sim::Device("USB1").Properties().channel_count, 2);

    Feld::SignalPath sp(systems[0]);
    // The calls go to channel 2 and are made one at a time, because the example's rule depends on
    // which call it is.
    auto amp = [&] {
        sp.UpdateRFAmplitude(Feld::SignalPath::AmplitudeControl::INDEPENDENT, Feld::Percent(5), Feld::RFChannel(2));
    };
    amp();
    amp();
    // The third call raises and the fourth passes again, so the rule hits a single occurrence and
    // not those after it.
    EXPECT_THROW(amp(), Feld::Error);
    amp();

    std::ifstream in(journal);
    std::string first;
    std::getline(in, first);
    // The first entry is the scan in LoadFast. A dash stands where the port would be, since a scan
    // has none.
    EXPECT_EQ(first, "- Scan()");
}

TEST_F(SimControlTest, DocumentedFaultExamplesLoad)
{
    // LoadFast also scans the loaded world, so an example passes only if its file is accepted and
    // that scan and the timing changes work under its rule.
    for (const char* name :
        { "fault-raise", "fault-return-false", "fault-send-event", "fault-no-event", "fault-delay" })
        EXPECT_NO_THROW(LoadFast(DocExample(name))) << name;
}

TEST_F(SimControlTest, DocumentedVerifyFailureOfTheSecondImage)
{
    LoadFast(DocExample("verify-fail-second-image"));
    // The loaded file replaced the world of the fixture, so the test finds and connects its own
    // system and leaves `sys` alone.
    auto s = Feld::ConnectionList().Scan().at(0);
    s->Connect();
    std::vector<int> outcomes;
    for (const char* name : { "one", "two", "three" }) {
        EventRecorder rec;
        Feld::ImageDownload dl(s, MakeImage(name, 8));
        SubscribeAll(dl, rec);
        ASSERT_TRUE(dl.StartDownload());
        // NextOf waits for the named event, so other events of the download do not disturb the
        // test. All of them are subscribed here.
        ASSERT_TRUE(rec.NextOf(Feld::DownloadEvents::DOWNLOAD_FINISHED));
        ASSERT_TRUE(dl.StartVerify());
        auto v = rec.Next();
        ASSERT_TRUE(v);
        outcomes.push_back(v->code);
        if (v->code == Feld::DownloadEvents::VERIFY_FAIL) {
            // The two integers are those of the event in the documented rule, so this line has to
            // change together with the example.
            EXPECT_EQ(v->ints, (std::vector<int> { 128, 3 }));
        }
    }
    // The rule goes by the order of the verify calls, so the second image fails and the third
    // verifies again.
    EXPECT_EQ(outcomes,
        (std::vector<int> { Feld::DownloadEvents::VERIFY_SUCCESS, Feld::DownloadEvents::VERIFY_FAIL,
            Feld::DownloadEvents::VERIFY_SUCCESS }));
}

TEST_F(SimControlTest, DocumentedConnectFailureWithOpenReturningFalse)
{
    LoadFast(DocExample("connect-fails-open-false"));
    auto s = Feld::ConnectionList().Scan().at(0);
    try {
        s->Connect();
        FAIL() << "Connect succeeded";
    } catch (const Feld::Error& e) {
        // The text comes from the example, which shows that the configured connect error reaches
        // the caller unchanged.
        EXPECT_STREQ(e.what(), "No answer from controller");
    }
    // Open reports its failure by returning false, while Connect raises. Code that tries one after
    // the other has to handle both.
    EXPECT_FALSE(s->Open());
    // The failure is lasting here: Connect fails again after Open, and the system never counts as
    // connected.
    EXPECT_THROW(s->Connect(), Feld::Error);
    EXPECT_FALSE(s->IsConnected());
}

TEST_F(SimControlTest, DocumentedPellixSynthesiser)
{
    LoadFast(DocExample("pellix"));
    auto systems = Feld::ConnectionList().Scan();
    ASSERT_EQ(systems.size(), 2u);
    // The model is set per system, and systems are found in this order. The second one shows that
    // the setting of the first does not spread.
    EXPECT_EQ(systems[0]->Synth().Model(), "Pellix");
    EXPECT_EQ(systems[1]->Synth().Model(), "Feld DDS-4");
}

TEST_F(SimControlTest, ConnectFailingFirstRecoversThroughOpen)
{
    // With "fail_first" the first Connect raises, and the test then takes the way back: Open
    // succeeds and the next Connect goes through.
    LoadFast(R"({ "systems": [ { "port": "SIM0", "connect": "fail_first", "connect_error": "busy" } ] })");
    auto s = Feld::ConnectionList().Scan().at(0);
    EXPECT_THROW(s->Connect(), Feld::Error);
    EXPECT_TRUE(s->Open());
    EXPECT_NO_THROW(s->Connect());
    // The state is checked as well, because a Connect that merely does not raise would not prove
    // that there is a connection.
    EXPECT_TRUE(s->IsConnected());
}
