// SPDX-License-Identifier: GPL-3.0-or-later
// ardley.sim: the simulator's control interface, for tests of scripts.

#include "Bindings.h"

#include <feld/Events.h>
#include <feld/sim/Simulator.h>

#include <pybind11/stl.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <unistd.h>

namespace ardley_py {

namespace {

    namespace Sim = Feld::Sim;

    // Writes the dict as JSON to a temporary file, loads it, and removes the file whether or not
    // the load succeeds. Values that json.dumps() cannot write raise its own Python error before a
    // file exists.
    void configure(const py::dict& config)
    {
        // The configuration reader takes a file: the dict goes through one, as the same JSON.
        static std::atomic<int> serial { 0 };
        const std::string text = py::module_::import("json").attr("dumps")(config).cast<std::string>();
        // The process id keeps test processes running side by side apart, the counter the calls
        // within one process: the first call in process 4711 uses ardley-sim-4711-0.json.
        const std::filesystem::path file = std::filesystem::temp_directory_path()
            / ("ardley-sim-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".json");
        {
            // The block closes the stream, and so writes out its buffer, before
            // LoadConfiguration() opens the file.
            std::ofstream out(file);
            out << text;
            if (!out)
                throw ScriptError("Cannot write the simulator configuration to " + file.string());
        }
        try {
            Sim::LoadConfiguration(file.string());
        } catch (...) {
            std::filesystem::remove(file);
            throw;
        }
        std::filesystem::remove(file);
    }

    // The journal is cleared last, so that it ends up empty whatever the two calls before it may
    // have added.
    void reset()
    {
        Sim::ClearFaults();
        Sim::ResetWorld(Sim::DefaultSystems());
        Sim::ClearJournal();
    }

    // Takes a number as it is, so a test can send a code that has no name here; Python's True and
    // False pass as numbers too, being ints. A name is looked up in the table that the operation
    // selects.
    int event_code(const std::string& op, const py::object& code)
    {
        if (py::isinstance<py::int_>(code))
            return code.cast<int>();
        // rfind() with position 0 tests only the start of op, so an op that begins with this text
        // uses the compensation events. The choice matters because names such as VERIFY_SUCCESS
        // stand in both tables, while DOWNLOAD_FAIL_MEMORY_FULL is refused for a compensation
        // download.
        const bool compensation = op.rfind("CompensationTableDownload", 0) == 0;
        const std::map<std::string, int> names = compensation
        ? std::map<std::string, int> {
              { "DOWNLOAD_FINISHED", Feld::CompensationEvents::DOWNLOAD_FINISHED },
              { "DOWNLOAD_ERROR", Feld::CompensationEvents::DOWNLOAD_ERROR },
              { "VERIFY_SUCCESS", Feld::CompensationEvents::VERIFY_SUCCESS },
              { "VERIFY_FAIL", Feld::CompensationEvents::VERIFY_FAIL },
          }
        : std::map<std::string, int> {
              { "DOWNLOAD_FINISHED", Feld::DownloadEvents::DOWNLOAD_FINISHED },
              { "DOWNLOAD_ERROR", Feld::DownloadEvents::DOWNLOAD_ERROR },
              { "DOWNLOAD_FAIL_MEMORY_FULL", Feld::DownloadEvents::DOWNLOAD_FAIL_MEMORY_FULL },
              { "DOWNLOAD_FAIL_TRANSFER_ABORT", Feld::DownloadEvents::DOWNLOAD_FAIL_TRANSFER_ABORT },
              { "IMAGE_DOWNLOAD_NEW_HANDLE", Feld::DownloadEvents::IMAGE_DOWNLOAD_NEW_HANDLE },
              { "VERIFY_SUCCESS", Feld::DownloadEvents::VERIFY_SUCCESS },
              { "VERIFY_FAIL", Feld::DownloadEvents::VERIFY_FAIL },
          };
        const std::string name = code.cast<std::string>();
        const auto found = names.find(name);
        if (found == names.end())
            throw py::value_error("'" + name + "' is no event of " + op);
        return found->second;
    }

    // The extra values in the form their types give: [], [int], [int, int], [real], [int, text or bytes].
    Sim::EventSpec event_spec(const std::string& op, const py::dict& event)
    {
        Sim::EventSpec made;
        // The code is required: a dict without it raises KeyError here, while args may be left
        // out.
        made.code = event_code(op, event["code"]);
        // Copied into a list when it is not one, so a tuple such as (3, 4) works as well as [3,
        // 4]; no args at all means the form without values.
        const py::list args = event.contains("args") ? py::list(event["args"]) : py::list();
        using Form = Sim::EventSpec::Form;
        const auto is_int = [](const py::handle& value) { return py::isinstance<py::int_>(value); };
        if (args.empty()) {
            made.form = Form::NONE;
        } else if (args.size() == 1 && is_int(args[0])) {
            // The Python type decides, not the value: [5] is sent as INT and [5.0] as DOUBLE.
            made.form = Form::INT;
            made.i1 = args[0].cast<int>();
        } else if (args.size() == 1 && py::isinstance<py::float_>(args[0])) {
            made.form = Form::DOUBLE;
            made.d = args[0].cast<double>();
        } else if (args.size() == 2 && is_int(args[0]) && is_int(args[1])) {
            made.form = Form::INT_INT;
            made.i1 = args[0].cast<int>();
            made.i2 = args[1].cast<int>();
        } else if (args.size() == 2 && is_int(args[0])
            && (py::isinstance<py::str>(args[1]) || py::isinstance<py::bytes>(args[1]))) {
            made.form = Form::INT_BYTES;
            made.i1 = args[0].cast<int>();
            // Text arrives as its UTF-8 bytes and a bytes object unchanged, zero bytes included,
            // since the string keeps its length: [7, 'ab'] gives i1 = 7 and the bytes 0x61 0x62.
            const std::string bytes = args[1].cast<std::string>();
            made.bytes.assign(bytes.begin(), bytes.end());
        } else {
            throw py::value_error("event args must be [], [int], [int, int], [real] or [int, text]");
        }
        return made;
    }

    Sim::FaultAction fault_action(const std::string& action)
    {
        static const std::map<std::string, Sim::FaultAction> actions {
            { "raise", Sim::FaultAction::RAISE },
            { "return_false", Sim::FaultAction::RETURN_FALSE },
            { "send_event", Sim::FaultAction::SEND_EVENT },
            { "no_event", Sim::FaultAction::NO_EVENT },
            { "delay", Sim::FaultAction::DELAY },
        };
        const auto found = actions.find(action);
        if (found == actions.end())
            throw py::value_error(
                "action must be raise, return_false, send_event, no_event or delay, not '" + action + "'");
        return found->second;
    }

    // Fills the whole rule before AddFault() sees it, so a wrong action or event throws without
    // leaving a rule behind.
    void add_fault(const std::string& op, const std::string& action, const std::optional<std::string>& text,
        const std::optional<std::string>& port, const std::optional<std::string>& name, std::optional<int> channel,
        int occurrence, bool and_after, const std::optional<py::dict>& event, int delay_ms)
    {
        Sim::FaultRule rule;
        rule.op = op;
        rule.action = fault_action(action);
        // Without a text the rule keeps the one that FaultRule starts with; port, name and channel
        // are passed on as they are, empty ones included.
        if (text)
            rule.text = *text;
        rule.port = port;
        rule.name = name;
        rule.channel = channel;
        rule.occurrence = occurrence;
        rule.and_after = and_after;
        // An event is accepted with whatever action is given, but only send_event requires one.
        // Its code name is resolved against op, so it has to belong to the operation that the rule
        // is for.
        if (event)
            rule.event = event_spec(op, *event);
        else if (rule.action == Sim::FaultAction::SEND_EVENT)
            throw py::value_error("send_event needs an event");
        rule.delay = std::chrono::milliseconds(delay_ms);
        Sim::AddFault(rule);
    }

    std::vector<std::string> journal()
    {
        std::vector<std::string> lines;
        for (const Sim::JournalEntry& entry : Sim::Journal())
            lines.push_back(entry.Line());
        return lines;
    }

    // Subscriptions an operation object of `port` holds now, as the journal tells them.
    int subscriptions(const std::string& port)
    {
        // A running count over the journal: Subscribe, Subscribe, Unsubscribe gives 1. It covers
        // only what the journal still holds, so an unsubscribe whose subscribe was cleared away
        // counts as -1; clear the journal only while nothing is subscribed.
        int held = 0;
        for (const std::string& call : Sim::JournalCalls(port)) {
            // Neither text contains the other, because only one has a capital S, so the order of
            // the two tests does not matter.
            if (call.find("EventUnsubscribe(") != std::string::npos)
                --held;
            else if (call.find("EventSubscribe(") != std::string::npos)
                ++held;
        }
        return held;
    }

    const char* mode_name(Sim::PlayerState::Mode mode)
    {
        switch (mode) {
        case Sim::PlayerState::Mode::IDLE:
            return "idle";
        case Sim::PlayerState::Mode::WAITING_TRIGGER:
            return "waiting_trigger";
        case Sim::PlayerState::Mode::PLAYING:
            return "playing";
        case Sim::PlayerState::Mode::STOPPING:
            return "stopping";
        }
        // Reached only by a value outside the enumerators handled above. The switch has no
        // default, so a compiler that warns about unhandled enumerators points here when a mode is
        // added.
        return "unknown";
    }

    // Copies the state into a new dict at each call, so the fields a script compares come from one
    // Player() call, and changing the dict does not change the device.
    py::dict player(const Sim::Device& device)
    {
        const Sim::PlayerState state = device.Player();
        py::dict out;
        out["mode"] = mode_name(state.mode);
        out["handle"] = state.handle;
        out["external_clock"] = state.clock == Feld::PointClock::EXTERNAL;
        out["external_trigger"] = state.trigger == Feld::ImageTrigger::EXTERNAL;
        out["clock_hz"] = state.clock_hz;
        out["latched_external_clock"] = state.latched_external_clock;
        out["latched_external_trigger"] = state.latched_external_trigger;
        // Goes out as text, not as a number, so a script has to compare it with a string.
        out["repeats"] = Feld::ToString(state.repeats);
        out["plays"] = state.plays;
        out["passes_completed"] = state.passes_completed;
        return out;
    }

    py::dict rf(const Sim::Device& device)
    {
        const Sim::RFState state = device.RF();
        py::dict out;
        out["dds_power_percent"] = state.dds_power_percent;
        out["amplitude_percent"] = state.amplitude_percent;
        out["amplifier_enabled"] = state.amplifier_enabled;
        out["rf_channels_1_2"] = state.rf_channels_1_2;
        out["rf_channels_3_4"] = state.rf_channels_3_4;
        out["amplitude_compensation"] = state.amplitude_compensation;
        out["phase_compensation"] = state.phase_compensation;
        return out;
    }

    // The device properties a test changes, by the configuration's key names.
    void set_properties(Sim::Device& device, const py::dict& changes)
    {
        // Works on a copy of the properties: keys not named keep their present values, and an
        // unknown key or a value of the wrong type throws before SetProperties(), leaving the
        // device as it was.
        Sim::DeviceProperties p = device.Properties();
        for (const auto& [key_object, value] : changes) {
            // The key names carry the unit where the field is a duration: latency_us=250 is 250
            // microseconds and discovery_ms=20 is 20 milliseconds. Both are read as whole numbers,
            // so a fraction such as 0.5 is refused.
            const std::string key = key_object.cast<std::string>();
            if (key == "image_memory_bytes")
                p.image_memory_bytes = value.cast<std::uint64_t>();
            else if (key == "link_bits_per_second")
                p.link_bits_per_second = value.cast<double>();
            else if (key == "latency_us")
                p.latency = std::chrono::microseconds(value.cast<std::int64_t>());
            else if (key == "discovery_ms")
                p.discovery_time = std::chrono::milliseconds(value.cast<std::int64_t>());
            else if (key == "channel_count")
                p.channel_count = value.cast<int>();
            else if (key == "bit_error_rate")
                p.bit_error_rate = value.cast<double>();
            else if (key == "nvm_bytes")
                p.nvm_bytes = value.cast<std::uint64_t>();
            else if (key == "external_clock_hz")
                p.external_clock_hz = value.cast<double>();
            else
                throw py::key_error("unknown device property '" + key + "'");
        }
        device.SetProperties(p);
    }

} // namespace

// Python's import looks in sys.modules before it searches for a file, so the entry made there is
// what lets the submodule be imported by its dotted name. The vectors and optional arguments of
// the functions bound below depend on the converters in pybind11/stl.h.
void bind_sim(py::module_& m)
{
    py::module_ sim = m.def_submodule("sim", "The simulator's control interface, for tests.");
    // `import ardley.sim` finds the submodule too.
    py::module_::import("sys").attr("modules")["ardley.sim"] = sim;

    sim.def("configure", &configure, py::arg("config"),
        "Makes the world of a configuration given as a dict (the JSON schema of FELDLIB_SIM).");
    sim.def("reset", &reset, "The two default systems, no fault rules, an empty journal.");
    sim.def("add_fault", &add_fault, py::arg("op"), py::arg("action") = "raise", py::arg("text") = py::none(),
        py::arg("port") = py::none(), py::arg("name") = py::none(), py::arg("channel") = py::none(),
        py::arg("occurrence") = 0, py::arg("and_after") = false, py::arg("event") = py::none(), py::arg("delay_ms") = 0,
        "Adds a fault rule; rules are tried in the order added.");
    sim.def("clear_faults", &Sim::ClearFaults);
    sim.def("journal", &journal, "Every journaled call as '<port> <call>'.");
    sim.def(
        "journal_calls", [](const std::string& port) { return Sim::JournalCalls(port); }, py::arg("port") = "",
        "The journaled calls, optionally only those of one port.");
    sim.def("clear_journal", &Sim::ClearJournal);
    sim.def("subscriptions", &subscriptions, py::arg("port"),
        "Event subscriptions held on the device at `port`, as its journal counts them.");

    // Apart from clear_image_table() and set_properties(), the members only read. Each property
    // asks the simulated device anew at every access, so a test can poll one, such as player,
    // until it changes.
    py::class_<Sim::Device>(sim, "Device", "Inspection and properties of one simulated device.")
        .def(py::init<const std::string&>(), py::arg("port"))
        .def_property_readonly("connected", &Sim::Device::Connected)
        .def_property_readonly("image_names",
            [](const Sim::Device& self) {
                std::vector<std::string> names;
                for (const Feld::ImageTableEntry& entry : self.ImageTable())
                    names.push_back(entry.Name());
                return names;
            })
        .def("clear_image_table", &Sim::Device::ClearImageTable)
        .def_property_readonly("player", &player)
        .def_property_readonly("rf", &rf)
        .def_property_readonly("stored_names",
            [](const Sim::Device& self) {
                std::vector<std::string> names;
                for (const Sim::StoredTable& stored : self.StoredTables())
                    names.push_back(stored.name);
                return names;
            })
        .def_property_readonly("filled_slots",
            [](const Sim::Device& self) {
                // Channels whose slot holds points, in slot order: slots for channels 1 to 4 with
                // 0, 256, 0 and 12 points give [2, 4], and an empty list means that no slot is
                // filled.
                std::vector<int> channels;
                for (const Sim::ActiveCompensation& slot : self.CompensationSlots())
                    if (slot.points > 0)
                        channels.push_back(slot.channel);
                return channels;
            })
        .def_property_readonly("operations_in_flight", &Sim::Device::OperationsInFlight)
        .def_property_readonly("players_alive", &Sim::Device::PlayersAlive)
        .def("set_properties", &set_properties, py::arg("changes"));
}

} // namespace ardley_py
