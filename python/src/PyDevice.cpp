// SPDX-License-Identifier: GPL-3.0-or-later
// The device through the program's device layer: the same connect, download, playback, RF and
// compensation procedures, and their texts. Every wait runs with the GIL released and gives Python
// its signal handlers between slices, so Ctrl-C ends it.

#include "Bindings.h"
#include "PyFiles.h"
#include "PyPlayback.h"

#include "device/CompensationTransfer.h"
#include "device/DeviceSession.h"
#include "device/DeviceState.h"
#include "device/ProjectDownload.h"
#include "device/StoreName.h"
#include "device/SystemScan.h"
#include "device/Timeouts.h"

#include <feld/System.h>

#include <pybind11/stl.h>

#include <array>
#include <exception>
#include <memory>
#include <optional>

namespace ardley_py {

namespace {

    using namespace std::chrono_literals;

    constexpr auto kCompensationSlice = 200ms;

    struct PySystem {
        std::string port;
        std::string model;
    };

    QString qtext(const std::string& text) { return QString::fromStdString(text); }

    std::vector<PySystem> scan()
    {
        std::vector<std::shared_ptr<Feld::FeldSystem>> systems;
        {
            py::gil_scoped_release unlocked;
            systems = scan_systems();
        }
        std::vector<PySystem> found;
        for (const auto& system : systems)
            found.push_back({ DeviceSession::port_of(*system).value_or("UnknownPort"), system->Synth().Model() });
        return found;
    }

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
        _playback.end();
        _session->disconnect();
    }

    PyDevice(const PyDevice&) = delete;
    PyDevice& operator=(const PyDevice&) = delete;

    std::string port() const { return _session->conn_port(); }

    void download(const PyProject& project, const py::object& progress, double timeout_s)
    {
        std::vector<Feld::Image> images;
        for (const PyImage& image : project.images())
            images.push_back(image.image);
        Interruptible interrupt;
        StepWait wait = interrupt.step_wait(100ms);
        // A script's progress callback that raises ends the download at the next wait.
        std::optional<py::error_already_set> callback_error;
        const auto abandoned = wait.abandoned;
        wait.abandoned = [&] { return callback_error.has_value() || abandoned(); };
        DownloadOutcome outcome;
        {
            py::gil_scoped_release unlocked;
            outcome = download_project(
                *_session, images, std::chrono::duration<double>(timeout_s), wait,
                [&](const Report& line) {
                    // Each image's line goes out before its transfer, as it happens.
                    _lines.push(line);
                    if (interrupt.interrupted() || callback_error)
                        return;
                    py::gil_scoped_acquire gil;
                    try {
                        _lines.flush();
                    } catch (py::error_already_set& raised) {
                        callback_error = std::move(raised);
                    }
                },
                [&](int done, int total) {
                    if (progress.is_none() || callback_error || interrupt.interrupted())
                        return;
                    py::gil_scoped_acquire gil;
                    try {
                        progress(done, total);
                    } catch (py::error_already_set& raised) {
                        callback_error = std::move(raised);
                    }
                });
        }
        interrupt.flush_then_raise(_lines);
        if (callback_error)
            throw std::move(*callback_error);
        if (!outcome.ok)
            throw DeviceFailure(outcome.message, *outcome.failure);
        _playback.remember(images);
    }

    PyPlayback& playback() { return _playback; }

    void close()
    {
        {
            py::gil_scoped_release unlocked;
            _playback.end();
            _session->disconnect();
        }
        _lines.flush();
    }

    // RF controls. Each call goes to the device at once; a failure is logged with the window's line
    // and raised.
    std::optional<double> dds_power() const { return _dds; }
    void set_dds_power(double percent)
    {
        _rf_call([&](const ReportSink& report) { return _session->apply_dds_power(percent, report); });
        _dds = percent;
    }

    std::optional<double> amplitude(int channel) const { return _amplitudes.at(_channel_index(channel)); }
    void set_amplitude(int channel, double percent)
    {
        const std::size_t index = _channel_index(channel);
        _rf_call([&](const ReportSink& report) { return _session->apply_amplitude(channel, percent, report); });
        _amplitudes[index] = percent;
    }

    std::optional<bool> amplifier() const
    {
        const SwitchState rf = _session->state().snapshot().rf;
        return rf.amplifier;
    }
    void set_amplifier(bool state)
    {
        std::vector<Report> failures;
        {
            py::gil_scoped_release unlocked;
            _session->apply_amplifier(state, [this, &failures](const Report& line) {
                _lines.push(line);
                if (line.is_failure())
                    failures.push_back(line);
            });
        }
        _lines.flush();
        if (failures.empty())
            return;
        QStringList texts;
        for (const Report& line : failures)
            texts << line.text;
        throw DeviceFailure(texts.join(QStringLiteral("; ")), *failures.front().failure);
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
            throw ScriptError("The compensation download was interrupted.", FailureKind::TransferAborted);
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
    static std::size_t _channel_index(int channel)
    {
        if (channel != 1 && channel != 2)
            throw py::index_error("The RF amplitudes are those of channels 1 and 2, not " + std::to_string(channel));
        return std::size_t(channel - 1);
    }

    /// Runs one of the session's RF procedures; its failure line goes to the log and is raised with
    /// the device's own text.
    template <class Call> void _rf_call(Call call)
    {
        std::optional<Failure> failure;
        {
            py::gil_scoped_release unlocked;
            call([this, &failure](const Report& line) {
                _lines.push(line);
                if (line.failure)
                    failure = line.failure;
            });
        }
        _lines.flush();
        if (failure)
            throw DeviceFailure(failure->library_text.isEmpty() ? failure->words : failure->library_text, *failure);
    }

    const std::shared_ptr<DeviceSession> _session;
    LineQueue _lines;
    PyPlayback _playback { _session, _lines };

    // Last values set through this object; Python reads them with the GIL, which also orders writes.
    std::optional<double> _dds;
    std::array<std::optional<double>, 2> _amplitudes;
};

namespace {

    std::unique_ptr<PyDevice> connect(const std::string& port)
    {
        std::shared_ptr<DeviceSession> session;
        {
            py::gil_scoped_release unlocked;
            session = DeviceSession::connect_port(port);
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
        .def(
            "play",
            [](PyDevice& self, const std::string& name, const std::string& clock, double user_khz, int ext_divide,
                const std::string& trigger) { self.playback().play(name, clock, user_khz, ext_divide, trigger); },
            py::arg("name"), py::arg("clock") = "image", py::arg("user_khz") = 100.0, py::arg("ext_divide") = 1,
            py::arg("trigger") = "continuous",
            "Plays the image of that name from the device's image table, repeating until stop().")
        .def(
            "stop", [](PyDevice& self, const std::string& style, bool wait) { self.playback().stop(style, wait); },
            py::arg("style") = "graceful", py::arg("wait") = false,
            "Stops the playback. Returns once the device took the Stop; with wait=True, once the image's pass "
            "has ended (a graceful stop ends at the end of the pass under way).")
        .def_property_readonly(
            "playing", [](PyDevice& self) { return self.playback().playing(); },
            "True unless the device is known to be idle: playing, stopping, or unknown after a refused Stop.")
        .def_property_readonly(
            "playback", [](PyDevice& self) { return self.playback().state(); },
            "'idle', 'playing', 'stopping' (a graceful stop's pass still runs) or 'unknown' (a Stop raised).")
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
