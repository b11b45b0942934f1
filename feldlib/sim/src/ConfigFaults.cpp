#include "ConfigFaults.h"

#include "feld/Events.h"

#include <climits>
#include <utility>

namespace Feld::detail::config {

using Sim::EventSpec;
using Sim::FaultAction;
using Sim::FaultRule;

namespace {
    int event_code(const json& j, const std::string& where, bool compensation)
    {
        if (j.is_number_integer())
            return int(integer(j, where, INT32_MIN, INT32_MAX));
        std::string s = str(j, where);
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

    EventSpec event(const json& j, const std::string& where, bool compensation)
    {
        only_keys(j, where, { "code", "args" });
        if (!j.contains("code"))
            fail(where, "needs a \"code\"");
        EventSpec e;
        e.code = event_code(j["code"], where + ".code", compensation);
        const json args = j.value("args", json::array());
        const std::string aw = where + ".args";
        if (!args.is_array())
            fail(aw, "must be a list of the event's extra values");
        auto as_int = [&](const json& v, const std::string& w) { return int(integer(v, w, INT32_MIN, INT32_MAX)); };
        if (args.empty()) {
            e.form = EventSpec::Form::NONE;
        } else if (args.size() == 1 && args[0].is_number_float()) {
            e.form = EventSpec::Form::DOUBLE;
            e.d = args[0].get<double>();
        } else if (args.size() == 1) {
            e.form = EventSpec::Form::INT;
            e.i1 = as_int(args[0], aw + "[0]");
        } else if (args.size() == 2 && (args[1].is_string() || args[1].is_array())) {
            e.form = EventSpec::Form::INT_BYTES;
            e.i1 = as_int(args[0], aw + "[0]");
            if (args[1].is_string()) {
                const std::string t = args[1].get<std::string>();
                e.bytes.assign(t.begin(), t.end());
            } else {
                for (std::size_t i = 0; i < args[1].size(); ++i)
                    e.bytes.push_back(std::uint8_t(integer(args[1][i], aw + "[1][" + std::to_string(i) + "]", 0, 255)));
            }
        } else if (args.size() == 2) {
            e.form = EventSpec::Form::INT_INT;
            e.i1 = as_int(args[0], aw + "[0]");
            e.i2 = as_int(args[1], aw + "[1]");
        } else {
            fail(aw, "takes [], [int], [int, int], [real] or [int, bytes]");
        }
        return e;
    }
} // namespace

FaultRule fault(const json& j, const std::string& where)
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
    if (j.contains("channel"))
        r.channel = int(integer(j["channel"], where + ".channel", 0, 64));
    if (j.contains("occurrence"))
        r.occurrence = int(integer(j["occurrence"], where + ".occurrence", 0, INT32_MAX));
    if (j.contains("and_after"))
        r.and_after = boolean(j["and_after"], where + ".and_after");
    const std::string action = j.contains("action") ? str(j["action"], where + ".action") : "raise";
    static const std::pair<const char*, FaultAction> actions[] = {
        { "raise", FaultAction::RAISE },
        { "return_false", FaultAction::RETURN_FALSE },
        { "send_event", FaultAction::SEND_EVENT },
        { "no_event", FaultAction::NO_EVENT },
        { "delay", FaultAction::DELAY },
    };
    bool known = false;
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
        r.event = event(j["event"], where + ".event", r.op.rfind("Compensation", 0) == 0);
    } else if (j.contains("event")) {
        fail(where + ".event", "only send_event takes an event");
    }
    if (r.action == FaultAction::DELAY) {
        if (!j.contains("delay_ms"))
            fail(where, "delay needs \"delay_ms\"");
        r.delay = std::chrono::milliseconds(integer(j["delay_ms"], where + ".delay_ms", 0, 3'600'000));
    }
    return r;
}

} // namespace Feld::detail::config
