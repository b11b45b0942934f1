// SPDX-License-Identifier: GPL-3.0-or-later
#include "CompensationData.h"
#include "ConfigFaults.h"
#include "ConfigValues.h"
#include "Faults.h"
#include "ImageData.h"
#include "Journal.h"

#include "feld/Error.h"
#include "feld/Image.h"
#include "feld/sim/Simulator.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

// The simulator's configuration file: the whole world a scan finds, the faults to inject and
// where the journal goes. Every key is checked, so a misspelt one is an error, not a silent
// default.

namespace Feld::Sim {

namespace {
    using namespace detail::config;

    // Turns a JSON configuration file into the simulator's world in two stages: the whole file is
    // read and checked into a Parsed value, and only then is that value applied. LoadConfiguration
    // drives both; parse gets the document from read_json, passes each entry of "systems" to
    // system() and then each entry of "faults" to fault(), which needs the ports found before. A
    // problem in the content leaves through fail with the path of the offending key, and
    // LoadConfiguration turns it into a Feld::Error that names the file. KeyPath works during the
    // JSON parse itself, to catch repeated keys.
    void properties(const json& j, const std::string& where, DeviceProperties& p)
    {
        only_keys(j, where,
            { "image_memory_bytes", "link_bits_per_second", "latency_us", "discovery_ms", "channel_count",
                "bit_error_rate", "nvm_bytes", "external_clock_hz", "random_seed" });
        // A field is written only when its key is present, so an absent key keeps the
        // DeviceProperties default. The contains() test has to come first also because operator[]
        // on a const json is undefined for a missing key; the same pattern holds throughout this
        // code.
        if (j.contains("image_memory_bytes"))
            p.image_memory_bytes
                = std::uint64_t(integer(j["image_memory_bytes"], where + ".image_memory_bytes", 0, INT64_MAX));
        if (j.contains("link_bits_per_second"))
            p.link_bits_per_second = number(j["link_bits_per_second"], where + ".link_bits_per_second", 0, 1e12);
        if (j.contains("latency_us"))
            p.latency = std::chrono::microseconds(integer(j["latency_us"], where + ".latency_us", 0, 60'000'000));
        if (j.contains("discovery_ms"))
            p.discovery_time
                = std::chrono::milliseconds(integer(j["discovery_ms"], where + ".discovery_ms", 0, 60'000));
        if (j.contains("channel_count"))
            p.channel_count = int(integer(j["channel_count"], where + ".channel_count", 1, kMaxImageChannels));
        if (j.contains("bit_error_rate"))
            p.bit_error_rate = number(j["bit_error_rate"], where + ".bit_error_rate", 0, 1);
        if (j.contains("nvm_bytes"))
            p.nvm_bytes = std::uint64_t(integer(j["nvm_bytes"], where + ".nvm_bytes", 0, INT64_MAX));
        if (j.contains("external_clock_hz"))
            p.external_clock_hz = number(j["external_clock_hz"], where + ".external_clock_hz", 0, 1e10);
        // The field is unsigned but the limit is INT64_MAX, so the upper half of the 64-bit range
        // cannot be given. What passes is never negative, and the cast keeps its value.
        if (j.contains("random_seed"))
            p.random_seed = std::uint64_t(integer(j["random_seed"], where + ".random_seed", 0, INT64_MAX));
    }

    struct Parsed {
        std::vector<SystemSpec> systems;
        // Kept in the order in which LoadConfiguration adds the rules. That order matters, because
        // the first rule that selects a call applies.
        std::vector<FaultRule> faults;
        // Without a value the file had no "journal_file" key, and LoadConfiguration leaves the
        // journal's present file setting alone.
        std::optional<std::string> journal_file;
    };

    // Appends one system to out.systems and up to two rules, for Connect and Open, to out.faults.
    // `where` is the path of this entry, such as systems[0], and grows with each key for the error
    // messages. The spec starts from the SystemSpec defaults, so "port" is the one key that must
    // be given.
    void system(const json& j, const std::string& where, Parsed& out)
    {
        only_keys(j, where,
            { "port", "controller", "synthesiser", "connect", "connect_error", "open", "open_error", "properties",
                "image_table", "stored_tables" });
        SystemSpec s;
        // SystemSpec has a default port, but relying on it would give two entries without a port
        // the same name.
        if (!j.contains("port"))
            fail(where, "needs a \"port\"");
        s.port = str(j["port"], where + ".port");
        if (s.port.empty())
            fail(where + ".port", "must not be empty");
        // Device and the fault rules find a system by its port, so ports must differ. Only the
        // entries read so far are in out.systems, so of two equal ports the later one is reported.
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
        // The rule keeps the default action RAISE. With "fail_first" the occurrence is 1, so only
        // the first Connect on this port raises and the second goes through; with "fail" it is 0,
        // which selects every Connect. "ok" adds no rule.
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
        const std::string open_error
            = j.contains("open_error") ? str(j["open_error"], where + ".open_error") : "Open failed";
        // The occurrence stays 0, so every Open on this port is affected: "false" makes it return
        // false, "fail" makes it raise open_error. These rules go in ahead of the ones from the
        // "faults" list, so a listed rule for the same call on this port does not get its turn.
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
        // Must come before the two tables below, whose totals are compared with the memory sizes
        // set here. The order of the keys in the file does not matter, since they are looked up by
        // name.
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
            // The test is on the sum over all entries, so several images that would each fit alone
            // can still be refused together. An exact fit passes. The error names the list, not an
            // entry, because no single image is at fault.
            if (bytes > s.properties.image_memory_bytes)
                fail(where + ".image_table",
                    "needs " + std::to_string(bytes) + " bytes of image memory, more than the "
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
                if (!detail::ValidStoreName(tab.name))
                    fail(w + ".name",
                        "'" + tab.name
                            + "' is not a name the device stores a table under (1 to 32 characters of A-Z a-z 0-9 _ - "
                              ".)");
                if (t[i].contains("points"))
                    tab.points = std::uint32_t(integer(t[i]["points"], w + ".points", 0, 10'000'000));
                // 0 is in range because it marks a table for every channel.
                if (t[i].contains("channel"))
                    tab.channel = int(integer(t[i]["channel"], w + ".channel", 0, kMaxImageChannels));
                if (t[i].contains("lower_mhz"))
                    tab.lower_mhz = number(t[i]["lower_mhz"], w + ".lower_mhz", 0, kFullScaleFrequencyMHz);
                if (t[i].contains("upper_mhz"))
                    tab.upper_mhz = number(t[i]["upper_mhz"], w + ".upper_mhz", 0, kFullScaleFrequencyMHz);
                // Compared after both have been read, because either may still be a default. An
                // entry with only "upper_mhz": 10 is refused, as lower_mhz is then 20. Equal
                // limits pass.
                if (tab.upper_mhz < tab.lower_mhz)
                    fail(w, "upper_mhz is below lower_mhz");
                if (t[i].contains("default"))
                    tab.def
                        = boolean(t[i]["default"], w + ".default") ? FileDefault::DEFAULT : FileDefault::NON_DEFAULT;
                bytes += detail::CompensationTableBytes(tab.points);
                s.stored_tables.push_back(tab);
            }
            // Works like the image memory test, with the sizes from CompensationTableBytes summed
            // against the non-volatile memory.
            if (bytes > s.properties.nvm_bytes)
                fail(where + ".stored_tables",
                    "needs " + std::to_string(bytes) + " bytes of non-volatile memory, more than the "
                        + std::to_string(s.properties.nvm_bytes) + " the device has");
        }
        // Done last, so out.systems holds only systems that passed every check; s is not used
        // after the move.
        out.systems.push_back(std::move(s));
    }

    /// Where the parser is, for naming a duplicate key: "systems[1].properties".
    class KeyPath {
    public:
        // The JSON parser calls this at every event, and _open mirrors the containers it is
        // inside, innermost last. For systems[1].properties: the key "systems" is noted in the
        // root frame, the array gets the path "systems", its first object "systems[0]"; when that
        // object ends the array's index becomes 1, so the next object is "systems[1]", and its key
        // "properties" completes the path.
        bool operator()(int /*depth*/, json::parse_event_t event, json& parsed)
        {
            using E = json::parse_event_t;
            switch (event) {
            case E::object_start:
            case E::array_start:
                // _child() is evaluated before the push, while the parent is still on top, so it
                // yields the new container's own path.
                _open.push_back({ event == E::array_start, _child(), {}, {}, 0 });
                break;
            case E::key: {
                auto& f = _open.back();
                f.key = parsed.get<std::string>();
                // insert() reports false for a key this object has had already. It has to be
                // caught here, because the finished json object keeps one value per key and the
                // repeat would have vanished before only_keys looks. The root has an empty path
                // and is called "top level".
                if (!f.keys.insert(f.key).second)
                    fail(f.path.empty() ? "top level" : f.path, "key '" + f.key + "' appears twice");
                break;
            }
            case E::object_end:
            case E::array_end:
                // The pop comes first so that _element_done counts the closed container in its
                // parent. The other way round it would advance the index of the frame about to be
                // dropped.
                _open.pop_back();
                _element_done();
                break;
            case E::value:
                _element_done();
                break;
            }
            // True tells the parser to keep the value; false would drop it from the result.
            return true;
        }

    private:
        // One open container. Arrays use `index`, the position of the element being read; objects
        // use `key`, the latest key, and `keys`, all keys so far. The push in operator() fills the
        // members by position, so their order must match it.
        struct Frame {
            bool array;
            std::string path;
            std::set<std::string> keys;
            std::string key;
            std::size_t index;
        };
        // Path of the value about to start inside the innermost container: an array adds its index
        // in brackets, an object adds its key after a dot. The dot is left out below the root,
        // whose path is empty, giving "systems" and not ".systems".
        std::string _child() const
        {
            if (_open.empty())
                return {};
            const auto& f = _open.back();
            if (f.array)
                return f.path + "[" + std::to_string(f.index) + "]";
            return f.path.empty() ? f.key : f.path + "." + f.key;
        }
        // Advances the index when a value has ended directly inside an array. In an object, or
        // after the root value itself, there is nothing to count.
        void _element_done()
        {
            if (!_open.empty() && _open.back().array)
                ++_open.back().index;
        }
        std::vector<Frame> _open;
    };

    json read_json(const std::string& path)
    {
        std::error_code ec;
        // The overload with an error_code does not throw on a failed lookup, so a missing file
        // gets the short message below.
        const auto status = std::filesystem::status(path, ec);
        if (ec || !std::filesystem::exists(status))
            fail("", "cannot be opened");
        // checked before opening: a directory reads as an I/O error, a pipe would block
        if (!std::filesystem::is_regular_file(status))
            fail("", "is not a regular file");
        std::ifstream in(path, std::ios::binary);
        // A regular file can still refuse to open, for example for lack of permission.
        if (!in)
            fail("", "cannot be opened");
        std::string text { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
        if (in.bad())
            fail("", "cannot be read");
        try {
            return json::parse(text, KeyPath {});
        } catch (const json::exception& e) {
            // syntax errors, and numbers no double holds (1e400)
            fail("", std::string("is not valid JSON (") + e.what() + ")");
        }
    }

    Parsed parse(const std::string& path)
    {
        const json root = read_json(path);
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
            // Only ports of this file count, since its systems replace the present ones. With an
            // empty "systems" list, any rule that names a port is refused.
            std::vector<std::string> ports;
            for (const auto& sys : out.systems)
                ports.push_back(sys.port);
            for (std::size_t i = 0; i < faults.size(); ++i)
                out.faults.push_back(fault(faults[i], "faults[" + std::to_string(i) + "]", ports));
        }
        if (root.contains("journal_file"))
            out.journal_file = str(root["journal_file"], "journal_file");
        return out;
    }
} // namespace

// Parses first and changes shared state only afterwards, so a file with a mistake leaves systems
// and fault rules as they were.
void LoadConfiguration(const std::string& path)
{
    Parsed p;
    try {
        p = parse(path);
    } catch (const detail::config::ConfigError& e) {
        // `where` is empty for problems with the file as a whole, and the second colon is then
        // left out. A full message reads: Simulator configuration 'a.json': systems[0].port: must
        // not be empty.
        throw Error("Simulator configuration '" + path + "': " + (e.where.empty() ? "" : e.where + ": ") + e.what);
    } catch (const std::exception& e) {
        // whatever else went wrong (an I/O error, memory) still says which file
        throw Error("Simulator configuration '" + path + "': " + e.what());
    }
    // Comes before ResetWorld because opening the journal file can still fail, and the old world
    // must survive that.
    if (p.journal_file) {
        try {
            detail::Journal::Instance().SetFile(*p.journal_file);
        } catch (const Error& e) {
            throw Error("Simulator configuration '" + path + "': journal_file: " + e.what());
        }
    }
    ResetWorld(p.systems);
    // Rules from before have to go first: added earlier, they would be tried before the new ones
    // and could take their calls.
    detail::Faults::Instance().Clear();
    for (const auto& r : p.faults)
        detail::Faults::Instance().Add(r);
}

} // namespace Feld::Sim
