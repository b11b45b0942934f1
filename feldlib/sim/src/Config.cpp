#include "CompensationData.h"
#include "Faults.h"
#include "ImageData.h"
#include "Journal.h"
#include "TextForms.h"
#include "World.h"

#include "feld/Error.h"
#include "feld/Events.h"
#include "feld/Image.h"
#include "feld/sim/Simulator.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <set>
#include <sstream>

// The simulator's configuration file: the whole world a scan finds, the faults to inject and
// where the journal goes. Every key is checked, so a misspelt one is an error, not a silent
// default.

namespace Feld::Sim {

namespace {
    using json = nlohmann::json;

    struct ConfigError {
        std::string where;
        std::string what;
    };

    [[noreturn]] void fail(const std::string& where, const std::string& what) { throw ConfigError { where, what }; }

    void only_keys(const json& j, const std::string& where, std::initializer_list<const char*> keys)
    {
        if (!j.is_object())
            fail(where, "must be an object");
        const std::set<std::string> allowed(keys.begin(), keys.end());
        for (auto it = j.begin(); it != j.end(); ++it)
            if (!allowed.count(it.key()))
                fail(where, "unknown key '" + it.key() + "'");
    }

    std::string str(const json& j, const std::string& where)
    {
        if (!j.is_string())
            fail(where, "must be a text");
        return j.get<std::string>();
    }

    bool boolean(const json& j, const std::string& where)
    {
        if (!j.is_boolean())
            fail(where, "must be true or false");
        return j.get<bool>();
    }

    double number(const json& j, const std::string& where, double lo, double hi)
    {
        if (!j.is_number())
            fail(where, "must be a number");
        const double v = j.get<double>();
        if (!(v >= lo && v <= hi))
            fail(where, "must be between " + detail::Num(lo) + " and " + detail::Num(hi));
        return v;
    }

    std::int64_t integer(const json& j, const std::string& where, std::int64_t lo, std::int64_t hi)
    {
        if (!j.is_number_integer())
            fail(where, "must be a whole number");
        const auto v = j.get<std::int64_t>();
        if (v < lo || v > hi)
            fail(where, "must be between " + std::to_string(lo) + " and " + std::to_string(hi));
        return v;
    }

    FWVersion version(const json& j, const std::string& where)
    {
        const std::string s = str(j, where);
        FWVersion v;
        char dot1 = 0, dot2 = 0, dot3 = 0;
        std::istringstream in(s);
        in >> v.major >> dot1 >> v.minor >> dot2 >> v.revision;
        if (!in || dot1 != '.' || dot2 != '.' || v.major < 0 || v.minor < 0 || v.revision < 0)
            fail(where, "'" + s + "' is not a version like \"2.7.1\" or \"2.7.1.318\"");
        if (in >> dot3) {
            if (dot3 != '.' || !(in >> v.build) || v.build < 0 || !in.eof())
                fail(where, "'" + s + "' is not a version like \"2.7.1\" or \"2.7.1.318\"");
        }
        return v;
    }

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

    void properties(const json& j, const std::string& where, DeviceProperties& p)
    {
        only_keys(j, where,
            { "image_memory_bytes", "link_bits_per_second", "latency_us", "discovery_ms", "channel_count",
                "bit_error_rate", "nvm_bytes", "external_clock_hz", "random_seed" });
        if (j.contains("image_memory_bytes"))
            p.image_memory_bytes = std::uint64_t(integer(j["image_memory_bytes"], where + ".image_memory_bytes", 0, INT64_MAX));
        if (j.contains("link_bits_per_second"))
            p.link_bits_per_second = number(j["link_bits_per_second"], where + ".link_bits_per_second", 0, 1e12);
        if (j.contains("latency_us"))
            p.latency = std::chrono::microseconds(integer(j["latency_us"], where + ".latency_us", 0, 60'000'000));
        if (j.contains("discovery_ms"))
            p.discovery_time = std::chrono::milliseconds(integer(j["discovery_ms"], where + ".discovery_ms", 0, 60'000));
        if (j.contains("channel_count"))
            p.channel_count = int(integer(j["channel_count"], where + ".channel_count", 1, kMaxImageChannels));
        if (j.contains("bit_error_rate"))
            p.bit_error_rate = number(j["bit_error_rate"], where + ".bit_error_rate", 0, 1);
        if (j.contains("nvm_bytes"))
            p.nvm_bytes = std::uint64_t(integer(j["nvm_bytes"], where + ".nvm_bytes", 0, INT64_MAX));
        if (j.contains("external_clock_hz"))
            p.external_clock_hz = number(j["external_clock_hz"], where + ".external_clock_hz", 0, 1e10);
        if (j.contains("random_seed"))
            p.random_seed = std::uint64_t(integer(j["random_seed"], where + ".random_seed", 0, INT64_MAX));
    }

    struct Parsed {
        std::vector<SystemSpec> systems;
        std::vector<FaultRule> faults;
        std::optional<std::string> journal_file;
    };

    void system(const json& j, const std::string& where, Parsed& out)
    {
        only_keys(j, where,
            { "port", "controller", "synthesiser", "connect", "connect_error", "open", "open_error", "properties",
                "image_table", "stored_tables" });
        SystemSpec s;
        if (!j.contains("port"))
            fail(where, "needs a \"port\"");
        s.port = str(j["port"], where + ".port");
        if (s.port.empty())
            fail(where + ".port", "must not be empty");
        for (const auto& other : out.systems)
            if (other.port == s.port)
                fail(where + ".port", "'" + s.port + "' is used by another system");
        if (j.contains("controller")) {
            const auto& c = j["controller"];
            const std::string w = where + ".controller";
            only_keys(c, w, { "model", "description", "version" });
            if (c.contains("model"))
                s.ctlr_model = str(c["model"], w + ".model");
            if (c.contains("description"))
                s.ctlr_description = str(c["description"], w + ".description");
            if (c.contains("version"))
                s.ctlr_version = version(c["version"], w + ".version");
        }
        if (j.contains("synthesiser")) {
            const auto& c = j["synthesiser"];
            const std::string w = where + ".synthesiser";
            only_keys(c, w, { "model", "description", "version", "valid" });
            if (c.contains("model"))
                s.synth_model = str(c["model"], w + ".model");
            if (c.contains("description"))
                s.synth_description = str(c["description"], w + ".description");
            if (c.contains("version"))
                s.synth_version = version(c["version"], w + ".version");
            if (c.contains("valid"))
                s.synth_valid = boolean(c["valid"], w + ".valid");
        }
        // Connect and Open behaviour are fault rules on this port.
        const std::string connect = j.contains("connect") ? str(j["connect"], where + ".connect") : "ok";
        const std::string connect_error
            = j.contains("connect_error") ? str(j["connect_error"], where + ".connect_error") : "Connect timed out";
        if (connect == "fail_first" || connect == "fail") {
            FaultRule r;
            r.op = "Connect";
            r.port = s.port;
            r.occurrence = connect == "fail_first" ? 1 : 0;
            r.text = connect_error;
            out.faults.push_back(r);
        } else if (connect != "ok") {
            fail(where + ".connect", "'" + connect + "' is not one of ok, fail_first, fail");
        }
        const std::string open = j.contains("open") ? str(j["open"], where + ".open") : "ok";
        const std::string open_error = j.contains("open_error") ? str(j["open_error"], where + ".open_error") : "Open failed";
        if (open == "false" || open == "fail") {
            FaultRule r;
            r.op = "Open";
            r.port = s.port;
            r.action = open == "false" ? FaultAction::RETURN_FALSE : FaultAction::RAISE;
            r.text = open_error;
            out.faults.push_back(r);
        } else if (open != "ok") {
            fail(where + ".open", "'" + open + "' is not one of ok, false, fail");
        }
        if (j.contains("properties"))
            properties(j["properties"], where + ".properties", s.properties);
        if (j.contains("image_table")) {
            const auto& t = j["image_table"];
            if (!t.is_array())
                fail(where + ".image_table", "must be a list");
            std::uint64_t bytes = 0;
            for (std::size_t i = 0; i < t.size(); ++i) {
                const std::string w = where + ".image_table[" + std::to_string(i) + "]";
                only_keys(t[i], w, { "name", "points", "channels" });
                PreloadedImage img;
                if (!t[i].contains("name"))
                    fail(w, "needs a \"name\"");
                img.name = str(t[i]["name"], w + ".name");
                if (t[i].contains("points"))
                    img.points = std::uint32_t(integer(t[i]["points"], w + ".points", 0, 100'000'000));
                if (t[i].contains("channels"))
                    img.channels = int(integer(t[i]["channels"], w + ".channels", 1, kMaxImageChannels));
                bytes += detail::ImageBytes(img.points, img.channels);
                s.image_table.push_back(img);
            }
            if (bytes > s.properties.image_memory_bytes)
                fail(where + ".image_table", "needs " + std::to_string(bytes) + " bytes of image memory, more than the "
                        + std::to_string(s.properties.image_memory_bytes) + " the device has");
        }
        if (j.contains("stored_tables")) {
            const auto& t = j["stored_tables"];
            if (!t.is_array())
                fail(where + ".stored_tables", "must be a list");
            std::uint64_t bytes = 0;
            for (std::size_t i = 0; i < t.size(); ++i) {
                const std::string w = where + ".stored_tables[" + std::to_string(i) + "]";
                only_keys(t[i], w, { "name", "points", "channel", "lower_mhz", "upper_mhz", "default" });
                PreloadedTable tab;
                if (!t[i].contains("name"))
                    fail(w, "needs a \"name\"");
                tab.name = str(t[i]["name"], w + ".name");
                if (t[i].contains("points"))
                    tab.points = std::uint32_t(integer(t[i]["points"], w + ".points", 0, 10'000'000));
                if (t[i].contains("channel"))
                    tab.channel = int(integer(t[i]["channel"], w + ".channel", 0, kMaxImageChannels));
                if (t[i].contains("lower_mhz"))
                    tab.lower_mhz = number(t[i]["lower_mhz"], w + ".lower_mhz", 0, kFullScaleFrequencyMHz);
                if (t[i].contains("upper_mhz"))
                    tab.upper_mhz = number(t[i]["upper_mhz"], w + ".upper_mhz", 0, kFullScaleFrequencyMHz);
                if (tab.upper_mhz < tab.lower_mhz)
                    fail(w, "upper_mhz is below lower_mhz");
                if (t[i].contains("default"))
                    tab.def = boolean(t[i]["default"], w + ".default") ? FileDefault::DEFAULT : FileDefault::NON_DEFAULT;
                bytes += detail::CompensationTableBytes(tab.points);
                s.stored_tables.push_back(tab);
            }
            if (bytes > s.properties.nvm_bytes)
                fail(where + ".stored_tables", "needs " + std::to_string(bytes) + " bytes of non-volatile memory, more than the "
                        + std::to_string(s.properties.nvm_bytes) + " the device has");
        }
        out.systems.push_back(std::move(s));
    }

    Parsed parse(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        if (!in)
            fail("", "cannot be opened");
        json root;
        try {
            root = json::parse(in);
        } catch (const json::parse_error& e) {
            fail("", std::string("is not valid JSON (") + e.what() + ")");
        }
        only_keys(root, "top level", { "systems", "faults", "journal_file" });
        Parsed out;
        if (!root.contains("systems"))
            fail("top level", "needs \"systems\" (a list, which may be empty)");
        const auto& systems = root["systems"];
        if (!systems.is_array())
            fail("systems", "must be a list");
        for (std::size_t i = 0; i < systems.size(); ++i)
            system(systems[i], "systems[" + std::to_string(i) + "]", out);
        if (root.contains("faults")) {
            const auto& faults = root["faults"];
            if (!faults.is_array())
                fail("faults", "must be a list");
            for (std::size_t i = 0; i < faults.size(); ++i)
                out.faults.push_back(fault(faults[i], "faults[" + std::to_string(i) + "]"));
        }
        if (root.contains("journal_file"))
            out.journal_file = str(root["journal_file"], "journal_file");
        return out;
    }
} // namespace

void LoadConfiguration(const std::string& path)
{
    Parsed p;
    try {
        p = parse(path);
    } catch (const ConfigError& e) {
        throw Error("Simulator configuration '" + path + "': " + (e.where.empty() ? "" : e.where + ": ") + e.what);
    }
    if (p.journal_file) {
        try {
            detail::Journal::Instance().SetFile(*p.journal_file);
        } catch (const Error& e) {
            throw Error("Simulator configuration '" + path + "': journal_file: " + e.what());
        }
    }
    ResetWorld(p.systems);
    detail::Faults::Instance().Clear();
    for (const auto& r : p.faults)
        detail::Faults::Instance().Add(r);
}

} // namespace Feld::Sim
