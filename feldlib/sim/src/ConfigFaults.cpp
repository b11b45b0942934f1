// SPDX-License-Identifier: GPL-3.0-or-later
#include "ConfigFaults.h"

#include "CompensationData.h"

#include "feld/Events.h"

#include <algorithm>
#include <climits>
#include <utility>

namespace Feld::detail::config {

using Sim::EventSpec;
using Sim::FaultAction;
using Sim::FaultRule;

namespace {
    // Reads one entry of the "faults" list into a FaultRule and refuses any rule that could not do
    // what it says. fault() reads the fields and the action, calls event() and through it
    // event_code() when the action sends an event, and ends with check_applies(). That last step
    // looks the operation up in kOperations, which records what each call can be selected by and
    // whether it starts a step. The checks need both the JSON entry and the finished rule, because
    // only the entry shows whether a key was written or a default is in force.
    int event_code(const json& j, const std::string& where, bool compensation)
    {
        // A number is taken as it is, without a look at the tables below, so a rule can also send
        // a code that neither family names.
        if (j.is_number_integer())
            return int(integer(j, where, INT32_MIN, INT32_MAX));
        std::string s = str(j, where);
        // rfind with position 0 tests for a prefix only. A written family overrides the one
        // derived from the operation: "CompensationEvents::VERIFY_FAIL" is looked up among the
        // compensation codes even for an image download.
        for (const char* fam : { "DownloadEvents::", "CompensationEvents::" })
            if (s.rfind(fam, 0) == 0) {
                compensation = std::string(fam) == "CompensationEvents::";
                s = s.substr(std::string(fam).size());
            }
        static const std::pair<const char*, int> dl[] = {
            { "DOWNLOAD_FINISHED", DownloadEvents::DOWNLOAD_FINISHED },
            { "DOWNLOAD_ERROR", DownloadEvents::DOWNLOAD_ERROR },
            { "DOWNLOAD_FAIL_MEMORY_FULL", DownloadEvents::DOWNLOAD_FAIL_MEMORY_FULL },
            { "DOWNLOAD_FAIL_TRANSFER_ABORT", DownloadEvents::DOWNLOAD_FAIL_TRANSFER_ABORT },
            { "IMAGE_DOWNLOAD_NEW_HANDLE", DownloadEvents::IMAGE_DOWNLOAD_NEW_HANDLE },
            { "VERIFY_SUCCESS", DownloadEvents::VERIFY_SUCCESS },
            { "VERIFY_FAIL", DownloadEvents::VERIFY_FAIL },
        };
        static const std::pair<const char*, int> comp[] = {
            { "DOWNLOAD_FINISHED", CompensationEvents::DOWNLOAD_FINISHED },
            { "DOWNLOAD_ERROR", CompensationEvents::DOWNLOAD_ERROR },
            { "VERIFY_SUCCESS", CompensationEvents::VERIFY_SUCCESS },
            { "VERIFY_FAIL", CompensationEvents::VERIFY_FAIL },
        };
        // Only one family is searched, since names such as VERIFY_FAIL occur in both.
        // DOWNLOAD_FAIL_MEMORY_FULL without a prefix is therefore an error in a rule for a
        // compensation table.
        if (compensation) {
            for (auto& [n, c] : comp)
                if (s == n)
                    return c;
        } else {
            for (auto& [n, c] : dl)
                if (s == n)
                    return c;
        }
        fail(where, "'" + s + "' is not an event code of " + (compensation ? "CompensationEvents" : "DownloadEvents"));
    }

    // Builds the event a SEND_EVENT rule sends. The form is not written in the file but follows
    // from the number and JSON types of "args": [] gives NONE, [5] INT, [5.0] DOUBLE, [5, 6]
    // INT_INT and [5, "ab"] INT_BYTES.
    EventSpec event(const json& j, const std::string& where, bool compensation)
    {
        only_keys(j, where, { "code", "args" });
        if (!j.contains("code"))
            fail(where, "needs a \"code\"");
        EventSpec e;
        e.code = event_code(j["code"], where + ".code", compensation);
        const json args = j.value("args", json::array());
        const std::string aw = where + ".args";
        // Has to precede the empty() test below, because a JSON null or {} also counts as empty
        // and would pass as an event without values.
        if (!args.is_array())
            fail(aw, "must be a list of the event's extra values");
        auto as_int = [&](const json& v, const std::string& w) { return int(integer(v, w, INT32_MIN, INT32_MAX)); };
        if (args.empty()) {
            e.form = EventSpec::Form::NONE;
        } else if (args.size() == 1 && args[0].is_number_float()) {
            // The parser stores a number written with a decimal point or an exponent as floating
            // point, so 5.0 comes here while 5 becomes an INT.
            e.form = EventSpec::Form::DOUBLE;
            e.d = args[0].get<double>();
        } else if (args.size() == 1) {
            // Anything that is not a real number ends up here, and as_int refuses what is not an
            // integer in the range of a 32-bit int.
            e.form = EventSpec::Form::INT;
            e.i1 = as_int(args[0], aw + "[0]");
        } else if (args.size() == 2 && (args[1].is_string() || args[1].is_array())) {
            e.form = EventSpec::Form::INT_BYTES;
            e.i1 = as_int(args[0], aw + "[0]");
            // Bytes can be written as text or as a list of numbers: "ab" and [97, 98] give the
            // same two bytes. Text is copied in its UTF-8 form, so a character outside ASCII gives
            // more than one byte.
            if (args[1].is_string()) {
                const std::string t = args[1].get<std::string>();
                e.bytes.assign(t.begin(), t.end());
            } else {
                for (std::size_t i = 0; i < args[1].size(); ++i)
                    e.bytes.push_back(std::uint8_t(integer(args[1][i], aw + "[1][" + std::to_string(i) + "]", 0, 255)));
            }
        } else if (args.size() == 2) {
            // The second value is neither text nor a list here; a real number such as in [1, 2.5]
            // is refused by as_int, as no form holds an int and a double.
            e.form = EventSpec::Form::INT_INT;
            e.i1 = as_int(args[0], aw + "[0]");
            e.i2 = as_int(args[1], aw + "[1]");
        } else {
            fail(aw, "takes [], [int], [int, int], [real] or [int, bytes]");
        }
        return e;
    }
    // What a rule may select each operation by: the calls' own CallInfo fields.
    enum Selectors : unsigned { NONE = 0, PORT = 1, NAME = 2, CHANNEL = 4 };
    // What a rule may ask of one operation.
    struct Operation {
        const char* op;
        // Selectors values joined with |. PORT | CHANNEL is 1 + 4 = 5, so testing it against NAME
        // (2) gives 0 and a rule with a name is refused.
        unsigned selectors;
        // True for the calls whose outcome arrives later as an event; only these can take
        // send_event and no_event.
        bool starts_step;
    };
    // Every operation that passes a gate, as docs/simulator.md lists them.
    constexpr Operation kOperations[] = {
        { "Scan", NONE, false },
        { "Connect", PORT, false },
        { "Open", PORT, false },
        { "Disconnect", PORT, false },
        { "FeldController.GetVersion", PORT, false },
        { "FeldController.IsValid", PORT, false },
        { "FeldSynthesiser.GetVersion", PORT, false },
        { "FeldSynthesiser.IsValid", PORT, false },
        { "SignalPath", PORT, false },
        { "SystemFunc", PORT, false },
        { "SwitchRFAmplitudeControlSource", PORT | CHANNEL, false },
        { "UpdateDDSPowerLevel", PORT, false },
        { "UpdateRFAmplitude", PORT | CHANNEL, false },
        { "EnableImagePathCompensation", PORT, false },
        { "EnableAmplifier", PORT, false },
        { "EnableRFChannels", PORT, false },
        { "ImageDownload", PORT | NAME, false },
        { "ImageDownload.StartDownload", PORT | NAME, true },
        { "ImageDownload.StartVerify", PORT | NAME, true },
        { "ImageDownload.GetVerifyError", PORT | NAME, false },
        { "ImageDownloadEventSubscribe", PORT | NAME, false },
        { "ImageDownloadEventUnsubscribe", PORT | NAME, false },
        { "ImageTableViewer", PORT, false },
        { "ImagePlayer", PORT | NAME, false },
        { "ImagePlayer.Config", PORT | NAME, false },
        { "ImagePlayer.Play", PORT | NAME, false },
        { "ImagePlayer.Stop", PORT | NAME, false },
        { "CompensationTableDownload", PORT | CHANNEL, false },
        { "CompensationTableDownload.StartDownload", PORT | CHANNEL, true },
        { "CompensationTableDownload.StartVerify", PORT | CHANNEL, true },
        { "CompensationTableDownload.GetVerifyError", PORT | CHANNEL, false },
        { "CompensationTableDownload.Store", PORT | CHANNEL | NAME, false },
        { "CompensationTableDownloadEventSubscribe", PORT | CHANNEL, false },
        { "CompensationTableDownloadEventUnsubscribe", PORT | CHANNEL, false },
        { "ConnPort", PORT, false },
        { "Ctlr", PORT, false },
        { "Synth", PORT, false },
        { "FeldController.Model", PORT, false },
        { "FeldController.Description", PORT, false },
        { "FeldSynthesiser.Model", PORT, false },
        { "FeldSynthesiser.Description", PORT, false },
        { "LibVersion.GetVersion", NONE, false },
        { "Image.Name", NAME, false },
        { "Image.ClockRate", NAME, false },
        { "Image.ExtClockDivide", NAME, false },
        { "Image.at", NAME, false },
        { "ImageGroup.Name", NAME, false },
        { "ImageGroup.size", NAME, false },
        { "ImageGroup.at", NAME, false },
        { "ImageGroupList.at", NAME, false },
        { "ImageGroupList.size", NONE, false },
        { "ImageProject.FreeImageContainer", NONE, false },
        { "ImageProject.ImageGroupContainer", NONE, false },
        { "ImageTableViewer.size", NONE, false },
        { "ImageTableEntry.Name", NAME, false },
        { "CompensationTable.at", CHANNEL, false },
        { "CompensationTable.FrequencyAt", CHANNEL, false },
    };

    // Finds the table entry by exact, case-sensitive name. The reference stays valid, as
    // kOperations lasts as long as the program.
    const Operation& operation(const std::string& op, const std::string& where)
    {
        for (const auto& o : kOperations)
            if (op == o.op)
                return o;
        fail(where, "'" + op + "' is not an operation a rule can select (see the journal's table of operations)");
    }

    // A rule that can never select a call, or with a field its action ignores, is a mistake in
    // the file: the test that relies on it would pass for the wrong reason.
    void check_applies(
        const json& j, const FaultRule& r, const std::string& where, const std::vector<std::string>& ports)
    {
        const Operation& o = operation(r.op, where + ".op");
        const std::pair<const char*, Selectors> selectors[]
            = { { "port", PORT }, { "name", NAME }, { "channel", CHANNEL } };
        // Tests for the key in the JSON entry, so a selector is refused whatever its value. A
        // "channel" on Connect fails here, because that operation carries PORT alone.
        for (const auto& [key, bit] : selectors)
            if (j.contains(key) && !(o.selectors & bit))
                fail(where + "." + key, r.op + " is not selected by " + key);
        if (r.port && std::find(ports.begin(), ports.end(), *r.port) == ports.end())
            fail(where + ".port", "no system has the port '" + *r.port + "'");
        // A store under an invalid name is not something the device does, so a rule waiting for
        // one would wait in vain. Names of images and other items are not held to this form.
        if (r.name && r.op == "CompensationTableDownload.Store" && !ValidStoreName(*r.name))
            fail(where + ".name",
                "'" + *r.name
                    + "' is not a name the device stores a table under (1 to 32 characters of A-Z a-z 0-9 _ - .)");
        if ((r.action == FaultAction::SEND_EVENT || r.action == FaultAction::NO_EVENT) && !o.starts_step)
            fail(where + ".action",
                std::string(r.action == FaultAction::SEND_EVENT ? "send_event" : "no_event")
                    + " applies only to a call that starts a step (StartDownload, StartVerify)");
        // With occurrence 0 every matching call is selected already, so there is nothing to count
        // from. With occurrence 3, and_after true selects the third call and all later ones, false
        // the third alone. The key is refused here even when it says false.
        if (j.contains("and_after") && r.occurrence == 0)
            fail(where + ".and_after", "needs an \"occurrence\" to count from");
        // Asks the JSON entry and not r.text, which is never empty by default and so cannot show
        // whether a text was written.
        if (j.contains("text") && r.action != FaultAction::RAISE)
            fail(where + ".text", "only raise takes a text");
        if (j.contains("delay_ms") && r.action != FaultAction::DELAY)
            fail(where + ".delay_ms", "only delay takes delay_ms");
    }
} // namespace

// `ports` holds the ports of the systems in the same file. A selector that is not given stays
// without a value, which means that the rule does not select by it.
FaultRule fault(const json& j, const std::string& where, const std::vector<std::string>& ports)
{
    only_keys(j, where,
        { "op", "port", "name", "channel", "occurrence", "and_after", "action", "text", "event", "delay_ms" });
    FaultRule r;
    if (!j.contains("op"))
        fail(where, "needs an \"op\" (the operation's name as the journal writes it)");
    r.op = str(j["op"], where + ".op");
    if (j.contains("port"))
        r.port = str(j["port"], where + ".port");
    if (j.contains("name"))
        r.name = str(j["name"], where + ".name");
    // 0 is a value of its own, RFChannel::all, and differs from leaving the key out.
    if (j.contains("channel"))
        r.channel = int(integer(j["channel"], where + ".channel", 0, 64));
    if (j.contains("occurrence"))
        r.occurrence = int(integer(j["occurrence"], where + ".occurrence", 0, INT32_MAX));
    if (j.contains("and_after"))
        r.and_after = boolean(j["and_after"], where + ".and_after");
    // A rule that names no action raises, in agreement with the default in FaultRule.
    const std::string action = j.contains("action") ? str(j["action"], where + ".action") : "raise";
    static const std::pair<const char*, FaultAction> actions[] = {
        { "raise", FaultAction::RAISE },
        { "return_false", FaultAction::RETURN_FALSE },
        { "send_event", FaultAction::SEND_EVENT },
        { "no_event", FaultAction::NO_EVENT },
        { "delay", FaultAction::DELAY },
    };
    bool known = false;
    // The names differ from one another, so at most one entry matches and the loop needs no early
    // exit.
    for (auto& [n, a] : actions)
        if (action == n) {
            r.action = a;
            known = true;
        }
    if (!known)
        fail(where + ".action", "'" + action + "' is not one of raise, return_false, send_event, no_event, delay");
    if (j.contains("text"))
        r.text = str(j["text"], where + ".text");
    if (r.action == FaultAction::SEND_EVENT) {
        if (!j.contains("event"))
            fail(where, "send_event needs an \"event\"");
        // The start of the operation's name picks the event family for codes without a prefix:
        // "CompensationTableDownload.StartVerify" leads to CompensationEvents,
        // "ImageDownload.StartVerify" to DownloadEvents.
        r.event = event(j["event"], where + ".event", r.op.rfind("Compensation", 0) == 0);
    } else if (j.contains("event")) {
        fail(where + ".event", "only send_event takes an event");
    }
    // A delay must state its length, because the default of 0 would make a rule without effect.
    // The limit of 3,600,000 ms is one hour.
    if (r.action == FaultAction::DELAY) {
        if (!j.contains("delay_ms"))
            fail(where, "delay needs \"delay_ms\"");
        r.delay = std::chrono::milliseconds(integer(j["delay_ms"], where + ".delay_ms", 0, 3'600'000));
    }
    // Comes last because it compares the keys with the action and occurrence read above. An
    // unknown operation name is also found only here.
    check_applies(j, r, where, ports);
    return r;
}

} // namespace Feld::detail::config
