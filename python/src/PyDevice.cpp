// SPDX-License-Identifier: GPL-3.0-or-later
// The device through the program's device layer: the same connect, download, playback, RF and
// compensation procedures, and their texts. Every wait runs with the GIL released and gives Python
// its signal handlers between slices, so Ctrl-C ends it.

#include "Bindings.h"
#include "PyFiles.h"

#include "device/AmplifierSwitch.h"
#include "device/CompensationTransfer.h"
#include "device/DeviceCall.h"
#include "device/DeviceSession.h"
#include "device/ImagePlayback.h"
#include "device/ImageTableMap.h"
#include "device/ImageTransfer.h"
#include "device/RFChannels.h"
#include "device/SelectorTexts.h"
#include "device/StoreName.h"
#include "device/SystemScan.h"
#include "device/Timeouts.h"

#include <feld/System.h>

#include <pybind11/stl.h>

#include <array>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <thread>

namespace ardley_py {

namespace {

    using namespace std::chrono_literals;

    constexpr auto kPlaybackPoll = 50ms;
    constexpr auto kCompensationSlice = 200ms;

    struct PySystem {
        std::string port;
        std::string model;
    };

    QString qtext(const std::string& text) { return QString::fromStdString(text); }

    std::string port_of(const Feld::FeldSystem& system)
    {
        try {
            return system.ConnPort();
        } catch (const std::exception&) {
            return "UnknownPort";
        }
    }

    std::vector<PySystem> scan()
    {
        std::vector<std::shared_ptr<Feld::FeldSystem>> systems;
        {
            py::gil_scoped_release unlocked;
            systems = scan_systems();
        }
        std::vector<PySystem> found;
        for (const auto& system : systems)
            found.push_back({ port_of(*system), system->Synth().Model() });
        return found;
    }

    QString selector_text(const std::string& value, const std::map<std::string, QString>& choices, const char* what)
    {
        const auto choice = choices.find(value);
        if (choice != choices.end())
            return choice->second;
        std::string allowed;
        for (const auto& [key, text] : choices)
            allowed += (allowed.empty() ? "'" : ", '") + key + "'";
        throw py::value_error(std::string(what) + " must be one of " + allowed + ", not '" + value + "'");
    }

    QString clock_text(const std::string& clock)
    {
        return selector_text(clock,
            { { "image", SelectorText::kImageFileClock }, { "user", SelectorText::kUserDefinedClock },
                { "external", SelectorText::kExternalClock } },
            "clock");
    }

    QString trigger_text(const std::string& trigger)
    {
        return selector_text(trigger,
            { { "continuous", SelectorText::kContinuous }, { "external", SelectorText::kExternalGate } }, "trigger");
    }

    QString stop_style_text(const std::string& style)
    {
        return selector_text(
            style, { { "graceful", SelectorText::kGraceful }, { "immediate", SelectorText::kImmediate } }, "style");
    }

    /// One playback on a thread of its own, which never needs the GIL: its lines wait in the queue.
    struct Running {
        std::unique_ptr<ImagePlayback> playback;
        std::thread thread;
        std::mutex lock;
        std::condition_variable changed;
        bool played = false; // guarded by lock
        bool finished = false; // guarded by lock
        ImagePlayback::Outcome outcome; // guarded by lock, set with finished

        /// Waits until `done` holds or Ctrl-C; false when interrupted. GIL released.
        template <class Done> bool wait(Interruptible& interrupt, Done done)
        {
            for (;;) {
                {
                    std::unique_lock held(lock);
                    if (changed.wait_for(held, kPlaybackPoll, [&] { return done(); }))
                        return true;
                }
                if (interrupt.check())
                    return false;
            }
        }
    };

} // namespace

class PyDevice {
public:
    explicit PyDevice(std::shared_ptr<DeviceSession> session)
        : _session(std::move(session))
    {
    }

    ~PyDevice()
    {
        // Dropped without close(): the playback it started stops and the link closes all the same.
        // The playback thread never needs the GIL, so it can be joined here.
        _end_playback();
        _session->disconnect();
    }

    PyDevice(const PyDevice&) = delete;
    PyDevice& operator=(const PyDevice&) = delete;

    std::string port() const { return _session->conn_port(); }

    void download(const PyProject& project, const py::object& progress, double timeout_s)
    {
        const std::vector<PyImage> images = project.images();
        const int total = static_cast<int>(images.size());
        Interruptible interrupt;
        const ImageTransfer transfer(
            _session->feld(), std::chrono::duration<double>(timeout_s), interrupt.step_wait(100ms));
        for (int number = 1; number <= total; ++number) {
            const Feld::Image& image = images[std::size_t(number - 1)].image;
            log_line(QStringLiteral("[DL] %1/%2 Download+Verify: %3").arg(number).arg(total).arg(qtext(image.Name())));
            try {
                py::gil_scoped_release unlocked;
                transfer.download_and_verify(image);
            } catch (...) {
                interrupt.raise_if_interrupted();
                throw;
            }
            interrupt.raise_if_interrupted();
            if (!progress.is_none())
                progress(number, total);
        }
        py::gil_scoped_release unlocked;
        ImageTableMap table = build_image_table_map(_session->require_system());
        std::lock_guard held(_play_lock);
        _table = std::move(table);
        for (const PyImage& image : images)
            _images.insert_or_assign(image.image.Name(), image.image);
    }

    void play(
        const std::string& name, const std::string& clock, double user_khz, int ext_divide, const std::string& trigger)
    {
        PlaybackSettings settings { clock_text(clock), user_khz, ext_divide, trigger_text(trigger), {} };
        Interruptible interrupt;
        std::optional<ImagePlayback::Outcome> failed;
        try {
            py::gil_scoped_release unlocked;
            std::lock_guard held(_play_lock);
            if (_running)
                throw ScriptError("A playback is running; stop it first.");
            const std::shared_ptr<Feld::FeldSystem>& system = _session->require_system();
            if (!_table.contains(name))
                _table = build_image_table_map(system);
            const Feld::ImageTableEntry* entry = _table.find(name);
            if (!entry)
                throw ScriptError(QStringLiteral("Image '%1' not found in device image table.").arg(qtext(name)));
            if (needs_external_reset(_last_external, settings))
                force_reset_from_external(system, _table, _queue_line());
            _last_external = settings.uses_external();

            // The image's own clock is known for images downloaded through this object; any other
            // entry plays as an image without clock data.
            const auto known = _images.find(name);
            const Feld::Image image = known != _images.end() ? known->second : Feld::Image(name);
            settings.stop_style = _stop_style;
            auto running = std::make_unique<Running>();
            running->playback = std::make_unique<ImagePlayback>(system, *entry, image, settings);
            Running* r = running.get();
            running->thread = std::thread([this, r] {
                ImagePlayback::Outcome outcome = r->playback->run(
                    _queue_line(), [](bool) {},
                    [r] {
                        std::lock_guard lock(r->lock);
                        r->played = true;
                        r->changed.notify_all();
                    });
                std::lock_guard lock(r->lock);
                r->outcome = std::move(outcome);
                r->finished = true;
                r->changed.notify_all();
            });
            _running = std::move(running);
            if (!_running->wait(interrupt, [r] { return r->played || r->finished; })) {
                _stop_running();
            } else {
                std::unique_lock lock(r->lock);
                if (r->finished && !r->outcome.ok) {
                    failed = r->outcome;
                    lock.unlock();
                    _stop_running();
                }
            }
        } catch (...) {
            _lines.flush();
            interrupt.raise_if_interrupted();
            throw;
        }
        _lines.flush();
        interrupt.raise_if_interrupted();
        if (failed)
            throw ScriptError(failed->message);
    }

    void stop(const std::string& style)
    {
        const QString style_text = stop_style_text(style);
        Interruptible interrupt;
        std::optional<ImagePlayback::Outcome> outcome;
        {
            py::gil_scoped_release unlocked;
            std::lock_guard held(_play_lock);
            _stop_style = style_text;
            if (_running) {
                Running* r = _running.get();
                r->playback->set_stop_style(style_text);
                r->playback->request_stop(_queue_line());
                // A graceful stop ends with the image pass; Ctrl-C leaves it to end on its own.
                if (r->wait(interrupt, [r] { return r->finished; })) {
                    r->thread.join();
                    outcome = r->outcome;
                    _running.reset();
                }
            }
        }
        _lines.flush();
        interrupt.raise_if_interrupted();
        if (outcome && !outcome->ok)
            throw ScriptError(outcome->message);
    }

    bool playing()
    {
        py::gil_scoped_release unlocked;
        std::lock_guard held(_play_lock);
        if (!_running)
            return false;
        std::lock_guard lock(_running->lock);
        return !_running->finished;
    }

    void close()
    {
        {
            py::gil_scoped_release unlocked;
            _end_playback();
            _session->disconnect();
        }
        _lines.flush();
    }

    // RF controls. Each call goes to the device at once; a failure is logged with the window's line
    // and raised.
    std::optional<double> dds_power() const { return _dds; }
    void set_dds_power(double percent)
    {
        _rf_call("[DDS]", [&] { _session->set_dds_power(percent); });
        _dds = percent;
    }

    std::optional<double> amplitude(int channel) const { return _amplitudes.at(_channel_index(channel)); }
    void set_amplitude(int channel, double percent)
    {
        const std::size_t index = _channel_index(channel);
        const auto [ch1, ch2] = rf_channel_1_and_2();
        _rf_call(
            index == 0 ? "[CH1]" : "[CH2]", [&] { _session->set_channel_amplitude(index == 0 ? ch1 : ch2, percent); });
        _amplitudes[index] = percent;
    }

    std::optional<bool> amplifier() const { return _amp_switch.amplifier(); }
    void set_amplifier(bool state)
    {
        log_line(QStringLiteral("[AMP] Toggle -> %1").arg(state ? QStringLiteral("True") : QStringLiteral("False")));
        QStringList failures;
        {
            py::gil_scoped_release unlocked;
            std::lock_guard held(_rf_lock);
            _amp_switch.set(*_session, state, [&failures](const QString& line) { failures << line; });
        }
        for (const QString& line : failures)
            log_line(line, Level::Warning);
        if (!failures.isEmpty())
            throw ScriptError(failures.join(QStringLiteral("; ")));
    }

    std::vector<std::string> download_lut(const PyLut& lut, double step_timeout_s)
    {
        Interruptible interrupt;
        const CompensationTransfer transfer(_session,
            std::chrono::ceil<std::chrono::milliseconds>(std::chrono::duration<double>(step_timeout_s)),
            interrupt.step_wait(kCompensationSlice));
        QStringList done;
        try {
            py::gil_scoped_release unlocked;
            if (lut.global)
                transfer.download_global(lut.tables.at(0));
            else
                done = transfer.download_channels(lut.tables);
        } catch (const WaitAbandoned&) {
            interrupt.raise_if_interrupted();
            throw ScriptError("The compensation download was interrupted.");
        } catch (...) {
            interrupt.raise_if_interrupted();
            throw;
        }
        interrupt.raise_if_interrupted();
        std::vector<std::string> labels;
        for (const QString& label : done)
            labels.push_back(label.toStdString());
        return labels;
    }

    std::vector<std::string> store_lut(const PyLut& lut, const std::string& name)
    {
        QString base;
        try {
            base = validated_store_name(qtext(name));
        } catch (const std::runtime_error& e) {
            throw ScriptError(e.what());
        }
        const CompensationTransfer transfer(_session);
        QStringList stored;
        {
            py::gil_scoped_release unlocked;
            if (lut.global) {
                transfer.store_global(lut.tables.at(0), base);
                stored << base;
            } else {
                stored = transfer.store_channels(lut.tables, base);
            }
        }
        std::vector<std::string> names;
        for (const QString& stored_name : stored)
            names.push_back(stored_name.toStdString());
        return names;
    }

    /// What the About tab shows; None for what cannot be read.
    py::dict versions()
    {
        const auto read = [](auto call) -> py::object {
            try {
                std::string text;
                {
                    py::gil_scoped_release unlocked;
                    text = call();
                }
                return py::str(text);
            } catch (const std::exception&) {
                return py::none();
            }
        };
        py::dict about;
        about["connection"] = read([this] { return _session->conn_port(); });
        about["device_model"] = read([this] { return _session->controller_model(); });
        about["device_description"] = read([this] { return _session->controller_description(); });
        about["controller_version"] = read([this] { return _session->controller_version(); });
        about["synthesiser_version"] = read([this] { return _session->synthesiser_version(); });
        about["library_version"] = read([] { return DeviceSession::library_version(); });
        return about;
    }

private:
    ImagePlayback::LogLine _queue_line()
    {
        return [this](const QString& line) { _lines.push(line); };
    }

    static std::size_t _channel_index(int channel)
    {
        if (channel != 1 && channel != 2)
            throw py::index_error("The RF amplitudes are those of channels 1 and 2, not " + std::to_string(channel));
        return std::size_t(channel - 1);
    }

    template <class Call> void _rf_call(const char* prefix, Call call)
    {
        std::optional<QString> failure;
        {
            py::gil_scoped_release unlocked;
            std::lock_guard held(_rf_lock);
            guard_device_call(call, [&failure](const QString& error) { failure = error; });
        }
        if (failure) {
            log_line(QStringLiteral("%1 Failed: %2").arg(QLatin1String(prefix), *failure), Level::Warning);
            throw ScriptError(*failure);
        }
    }

    // Stops the running playback, if any, and waits for its end. _play_lock held, GIL released.
    void _stop_running()
    {
        if (!_running)
            return;
        _running->playback->request_stop(_queue_line());
        _running->thread.join();
        _running.reset();
    }

    // GIL released or not needed: takes the play lock.
    void _end_playback() noexcept
    {
        std::lock_guard held(_play_lock);
        _stop_running();
    }

    const std::shared_ptr<DeviceSession> _session;
    LineQueue _lines;

    std::mutex _rf_lock;
    AmplifierSwitch _amp_switch; // guarded by _rf_lock
    // Last values set through this object; Python reads them with the GIL, which also orders writes.
    std::optional<double> _dds;
    std::array<std::optional<double>, 2> _amplitudes;

    std::mutex _play_lock;
    ImageTableMap _table; // guarded by _play_lock
    std::map<std::string, Feld::Image> _images; // guarded by _play_lock
    bool _last_external = false; // guarded by _play_lock
    QString _stop_style = SelectorText::kGraceful; // guarded by _play_lock
    std::unique_ptr<Running> _running; // guarded by _play_lock
};

namespace {

    std::unique_ptr<PyDevice> connect(const std::string& port)
    {
        std::shared_ptr<DeviceSession> session;
        {
            py::gil_scoped_release unlocked;
            std::shared_ptr<Feld::FeldSystem> chosen;
            for (const auto& system : scan_systems())
                if (port_of(*system) == port)
                    chosen = system;
            if (!chosen)
                throw ScriptError("No system found on port '" + port + "'.");
            if (const std::optional<QString> failure = DeviceSession::connect_system(*chosen)) {
                // A script keeps no attempt it cannot use.
                try {
                    chosen->Disconnect();
                } catch (const std::exception&) {
                }
                throw ScriptError(*failure);
            }
            session = std::make_shared<DeviceSession>(chosen);
            try {
                session->make_controls();
            } catch (...) {
                session->disconnect();
                throw;
            }
        }
        return std::make_unique<PyDevice>(std::move(session));
    }

    /// device.amplitude[1], device.amplitude[2].
    struct PyAmplitudes {
        PyDevice* device;
    };

} // namespace

void bind_device(py::module_& m)
{
    py::class_<PySystem>(m, "System", "A system a scan found.")
        .def_readonly("port", &PySystem::port)
        .def_readonly("model", &PySystem::model)
        .def("__repr__",
            [](const PySystem& self) { return "<ardley.System port='" + self.port + "' model='" + self.model + "'>"; });
    m.def("scan", &scan, "The systems a scan finds, less those whose synthesiser this program does not drive.");
    m.def("connect", &connect, py::arg("port"),
        "Connects the system on `port` and returns its Device; raises ardley.Error with the reason.");

    py::class_<PyAmplitudes>(m, "_Amplitudes")
        .def("__getitem__", [](const PyAmplitudes& self, int channel) { return self.device->amplitude(channel); })
        .def("__setitem__", [](const PyAmplitudes& self, int channel, double percent) {
            self.device->set_amplitude(channel, percent);
        });

    py::class_<PyDevice>(m, "Device", "A connected system.")
        .def_property_readonly("port", &PyDevice::port)
        .def("download", &PyDevice::download, py::arg("project"), py::arg("progress") = py::none(),
            py::arg("timeout_s") = Timeouts::seconds(Timeouts::kImagePhase),
            "Downloads and verifies every image of the project, in order, then reads the image table.")
        .def("play", &PyDevice::play, py::arg("name"), py::arg("clock") = "image", py::arg("user_khz") = 100.0,
            py::arg("ext_divide") = 1, py::arg("trigger") = "continuous",
            "Plays the image of that name from the device's image table, repeating until stop().")
        .def("stop", &PyDevice::stop, py::arg("style") = "graceful")
        .def_property_readonly("playing", &PyDevice::playing)
        .def_property("dds_power", &PyDevice::dds_power, &PyDevice::set_dds_power)
        .def_property_readonly(
            "amplitude", [](PyDevice& self) { return PyAmplitudes { &self }; }, py::keep_alive<0, 1>())
        .def_property("amplifier", &PyDevice::amplifier, &PyDevice::set_amplifier)
        .def("download_lut", &PyDevice::download_lut, py::arg("lut"),
            py::arg("step_timeout_s") = Timeouts::seconds(Timeouts::kCompensationStep))
        .def("store_lut", &PyDevice::store_lut, py::arg("lut"), py::arg("name"))
        .def("versions", &PyDevice::versions)
        .def("close", &PyDevice::close)
        .def(
            "__enter__", [](PyDevice& self) -> PyDevice& { return self; }, py::return_value_policy::reference)
        .def("__exit__", [](PyDevice& self, const py::args&) {
            self.close();
            return false;
        });
}

} // namespace ardley_py
