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
#include "device/ImageTableMap.h"
#include "device/ProjectDownload.h"
#include "device/StoreName.h"
#include "device/SystemScan.h"
#include "device/Timeouts.h"

#include <feld/System.h>

#include <pybind11/stl.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace ardley_py {

namespace {

    using namespace std::chrono_literals;

    // The slice handed to step_wait() for compensation downloads; image downloads pass 100 ms
    // instead.
    constexpr auto kCompensationSlice = 200ms;

    // Holds copies of the texts, so a System kept by a script keeps no library object alive.
    struct PySystem {
        std::string port;
        std::string model;
    };

    QString qtext(const std::string& text) { return QString::fromStdString(text); }

    /// A name the device gave: text when it is UTF-8, else its bytes as they are.
    py::object text_or_bytes(const std::string& name)
    {
        // A null error mode means strict decoding: one malformed byte makes the call return null
        // with a UnicodeDecodeError set, and nothing is replaced or dropped. A name ending in the
        // lone byte 0xE9 therefore comes back as bytes.
        PyObject* text = PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), nullptr);
        if (text)
            return py::reinterpret_steal<py::object>(text);
        // The failed decoding is an expected case here; left set, its exception would surface in
        // the script although a value is returned.
        PyErr_Clear();
        return py::bytes(name);
    }

    std::vector<PySystem> scan()
    {
        // Declared outside the unlocked block so that the systems found outlive it; the list for
        // Python is built once the GIL is held again.
        std::vector<std::shared_ptr<Feld::FeldSystem>> systems;
        {
            Unlocked unlocked;
            systems = scan_systems();
        }
        std::vector<PySystem> found;
        for (const auto& system : systems)
            found.push_back({ DeviceSession::port_of(*system).value_or("UnknownPort"), system->Synth().Model() });
        return found;
    }

} // namespace

// A connected system as Python sees it. Its device calls share one pattern: check that the Device
// is open and convert the arguments with the GIL held, do the device work without it, then flush
// the queued log lines and raise any failure with it held again.
class PyDevice {
public:
    explicit PyDevice(std::shared_ptr<DeviceSession> session)
        : _session(std::move(session))
    {
    }

    // Playback ends before the link closes because it works through the same session. After an
    // explicit close() both calls run a second time, so both must tolerate being repeated.
    ~PyDevice()
    {
        // Dropped without close(): the playback it started stops and the link closes all the same.
        // The playback thread never needs the GIL, so it can be joined here.
        _playback.end();
        _session->disconnect();
    }

    PyDevice(const PyDevice&) = delete;
    PyDevice& operator=(const PyDevice&) = delete;

    std::string port() const
    {
        // Unlike port_name(), which serves messages and repr, this property refuses a closed
        // Device.
        require_open();
        return _session->conn_port();
    }

    void download(const PyProject& project, const py::object& progress, double timeout_s)
    {
        require_open();
        // Arguments are checked before anything is sent, so a bad time-out leaves the device
        // untouched.
        const auto timeout = checked_timeout(timeout_s, "timeout_s");
        std::vector<Feld::Image> images;
        for (const PyImage& image : project.images())
            images.push_back(image.image);
        // Lines still queued from earlier work, the playback's among them, go out ahead of this
        // download's own.
        _lines.flush();
        // Each image's line goes out before its transfer, as it happens; a progress callback that
        // raises ends the download at the next wait.
        OffThread off(&_lines);
        // Filled inside run() and read only after it has returned.
        DownloadOutcome outcome;
        off.run([&] {
            outcome = download_project(
                *_session, images, std::chrono::duration<double>(timeout), off.step_wait(100ms),
                [&off](const Report& line) { off.post(line); },
                [&off, &progress](int done, int total) {
                    // is_none() only compares a pointer and needs no GIL; calling `progress` does,
                    // so the call is posted. The counts are captured by value because they are
                    // parameters of this callback and may be gone when the posted call runs.
                    if (!progress.is_none())
                        off.post([&progress, done, total] { progress(done, total); });
                });
        });
        // What was sent keeps its clock data, a failed download's images included: they may be
        // on the device.
        std::optional<std::string> unverified;
        // Only a failed verification names an image here, taken from the failure's subject; after
        // any other failure `unverified` stays empty.
        if (!outcome.ok && outcome.failure->kind == FailureKind::VerifyFailed)
            unverified = outcome.failure->subject.toStdString();
        _playback.remember(images, unverified);
        // An outcome that is not ok must carry a failure: it is dereferenced here and above
        // without a test.
        if (!outcome.ok)
            throw DeviceFailure(outcome.message, *outcome.failure);
    }

    // Does not check for a closed Device; the bindings call require_open() before they use it.
    PyPlayback& playback() { return _playback; }

    void close()
    {
        // Set before the GIL is released: another Python thread may run while the playback ends,
        // and its calls must already be refused by require_open().
        _closed.store(true);
        {
            Unlocked unlocked;
            _playback.end();
            _session->disconnect();
        }
        // Comes after the unlocked block because logging needs the GIL, and after end() so that
        // lines queued while the playback was ending still go out.
        _lines.flush();
    }

    // RF controls. Each call goes to the device at once; a failure is logged with the window's line
    // and raised.
    std::optional<double> dds_power() const
    {
        // The value returned is the last one set through this object, not one read from the
        // device; it is None until the first successful set.
        require_open();
        return _dds;
    }
    void set_dds_power(double percent)
    {
        require_open();
        // _rf_call() throws on failure, so the assignment below is reached only after success. If
        // 40 was set and 60 is then refused, the property still reads 40.
        _rf_call([&](const ReportSink& report) { return _session->apply_dds_power(percent, report); });
        _dds = percent;
        log_line(QStringLiteral("[DDS] Set to %1 %").arg(percent), Level::Debug);
    }

    std::optional<double> amplitude(int channel) const
    {
        require_open();
        return _amplitudes.at(_channel_index(channel));
    }
    void set_amplitude(int channel, double percent)
    {
        require_open();
        // Checked before the device is addressed, so a bad channel sends nothing. The session
        // takes the channel number itself, 1 or 2; only the array uses the index.
        const std::size_t index = _channel_index(channel);
        _rf_call([&](const ReportSink& report) { return _session->apply_amplitude(channel, percent, report); });
        _amplitudes[index] = percent;
        log_line(QStringLiteral("[CH%1] Amplitude set to %2 %").arg(channel).arg(percent), Level::Debug);
    }

    std::optional<bool> amplifier() const
    {
        require_open();
        // Unlike the percentages, the switch is read from the session's state snapshot, not from a
        // value kept in this object. It is None while the snapshot holds no value.
        const SwitchState rf = _session->state().snapshot().rf;
        return rf.amplifier;
    }
    void set_amplifier(bool state)
    {
        require_open();
        // One call may report several failures, so all are gathered; _rf_call() keeps a single
        // one.
        std::vector<Report> failures;
        {
            Unlocked unlocked;
            // This callback runs without the GIL, so it only queues the line; the log gets it at
            // the flush below.
            _session->apply_amplifier(state, [this, &failures](const Report& line) {
                _lines.push(line);
                if (line.is_failure())
                    failures.push_back(line);
            });
        }
        _lines.flush();
        if (failures.empty())
            return;
        // The message joins the failure texts, as in "first; second", while the exception's kind
        // and other fields are those of the first failure alone.
        QStringList texts;
        for (const Report& line : failures)
            texts << line.text;
        throw DeviceFailure(texts.join(QStringLiteral("; ")), *failures.front().failure);
    }

    std::vector<std::string> download_lut(const PyLut& lut, double step_timeout_s)
    {
        require_open();
        const auto step_timeout = checked_timeout(step_timeout_s, "step_timeout_s");
        _lines.flush();
        OffThread off(&_lines);
        // Stays empty for a global table, so the script then gets an empty list; only a channel
        // download returns labels.
        QStringList done;
        off.run([&] {
            const CompensationTransfer transfer(_session, step_timeout, off.step_wait(kCompensationSlice));
            try {
                // A global LUT uses its first table alone, and at() throws if there is none.
                // Otherwise the tables are passed on together.
                if (lut.global)
                    transfer.download_global(lut.tables.at(0));
                else
                    done = transfer.download_channels(lut.tables);
            } catch (const WaitAbandoned&) {
                // Turns the abandoned wait into a failure of kind TransferAborted, which
                // bind_errors() maps to ardley.TransferAbortedError.
                throw ScriptError("The compensation download was interrupted.", FailureKind::TransferAborted);
            }
        });
        std::vector<std::string> labels;
        for (const QString& label : done)
            labels.push_back(label.toStdString());
        return labels;
    }

    std::vector<std::string> store_lut(const PyLut& lut, const py::object& name)
    {
        require_open();
        const QString asked = qtext(text_arg(name, "name"));
        QString base;
        try {
            // The name is validated before the transfer object exists, so a rejected name reaches
            // the script as an ardley.Error with the validator's text and nothing is stored.
            base = validated_store_name(asked);
        } catch (const std::runtime_error& e) {
            throw ScriptError(e.what());
        }
        const CompensationTransfer transfer(_session);
        QStringList stored;
        {
            Unlocked unlocked;
            // A global table is stored under the validated name itself; for channel tables the
            // names come from store_channels(), so a script should use the returned list rather
            // than the name it passed.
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

    /// The device's image table, read now: one ImageEntry (name, points, bytes) per named entry.
    py::list image_table()
    {
        require_open();
        // A plain C++ table, filled without the GIL; the Python entries are made from it
        // afterwards, when the GIL is held.
        ImageTableMap table;
        {
            Unlocked unlocked;
            table = build_image_table_map(_session->feld());
        }
        // Looked up in the module at each call: this is the namedtuple that bind_device() puts
        // there, and no static Python object has to be kept.
        const py::object entry_type = py::module_::import("ardley").attr("ImageEntry");
        py::list entries;
        for (const auto& [name, entry] : table)
            entries.append(entry_type(text_or_bytes(name), entry.NPts(), entry.Size()));
        return entries;
    }

    /// What the About tab shows; None for what cannot be read.
    py::dict versions()
    {
        require_open();
        // Each value is read in its own try block, so one that fails becomes None and the others
        // are still read. If the call throws, unwinding leaves the inner block first, so the GIL
        // is held again when the handler makes its None.
        const auto read = [](auto call) -> py::object {
            try {
                std::string text;
                {
                    Unlocked unlocked;
                    text = call();
                }
                // Text that is not valid UTF-8 makes this conversion throw, and the entry then
                // reads None too.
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

    // This and the two accessors below work on a closed Device as well, which __repr__ and the
    // naming of the port in failures depend on.
    bool closed() const { return _closed.load(); }
    std::string playback_summary() const { return _playback.summary(); }
    const std::string& port_name() const { return _port; }

    // Raised with kind NoDevice, so a script can catch it as ardley.NoDeviceError.
    void require_open() const
    {
        if (_closed.load())
            throw ScriptError(QStringLiteral("This Device (port '%1') is closed; connect() again to use the system.")
                                  .arg(QString::fromStdString(_port)),
                FailureKind::NoDevice);
    }

private:
    // Maps channel 1 to index 0 and channel 2 to index 1. Anything else raises IndexError,
    // negative numbers included: they do not count from the end as in a Python list.
    static std::size_t _channel_index(int channel)
    {
        if (channel != 1 && channel != 2)
            throw py::index_error("The RF amplitudes are those of channels 1 and 2, not " + std::to_string(channel));
        return std::size_t(channel - 1);
    }

    /// Runs one of the session's RF procedures; its failure line goes to the log and is raised as it
    /// stands ("[DDS] Failed: {error}"), as the amplifier's are, with the library's text apart.
    template <class Call> void _rf_call(Call call)
    {
        // Holds the last failure reported; an earlier one is overwritten here but still reaches
        // the log through the queue.
        std::optional<Report> failed;
        {
            Unlocked unlocked;
            call([this, &failed](const Report& line) {
                _lines.push(line);
                if (line.failure)
                    failed = line;
            });
        }
        // Flushed before the throw, so the failure's line is in the log by the time the script
        // sees the exception.
        _lines.flush();
        if (failed)
            throw DeviceFailure(failed->text, *failed->failure);
    }

    // Declaration order matters from here on: _port is read from _session, and _playback is built
    // from _session and _lines. Members are destroyed in reverse, so _playback goes while both
    // still exist.
    const std::shared_ptr<DeviceSession> _session;
    // Read once at construction, so that messages can name the port after the link has closed.
    const std::string _port = DeviceSession::port_of(*_session->feld()).value_or("UnknownPort");
    // Set by close(): every later call raises, even once another Device holds the port again.
    std::atomic<bool> _closed { false };
    // Takes the log lines of code that runs without the GIL; flush() passes them on with the GIL
    // held. The playback shares this queue.
    LineQueue _lines;
    PyPlayback _playback { _session, _lines };

    // Last values set through this object; Python reads them with the GIL, which also orders writes.
    std::optional<double> _dds;
    // Index 0 is channel 1 and index 1 is channel 2; each is empty until its first successful set.
    std::array<std::optional<double>, 2> _amplitudes;
};

namespace {

    // Connections a Ctrl-C left to finish on their own; the interpreter waits for them on its way out
    // (wait_for_abandoned_connects), so none outlives the module.
    std::mutex abandoned_lock;
    std::condition_variable abandoned_done;
    int abandoned_connects = 0; // guarded by abandoned_lock

    std::unique_ptr<PyDevice> _connect(const std::string& port);

    void wait_for_abandoned_connects()
    {
        // Comes before the mutex so that the GIL is given up first and, as destructors run in
        // reverse, taken back last. This thread thus never waits for one of the two while it holds
        // the other.
        Unlocked unlocked;
        std::unique_lock held(abandoned_lock);
        abandoned_done.wait(held, [] { return abandoned_connects == 0; });
    }

    std::unique_ptr<PyDevice> connect(const py::object& port_arg)
    {
        const std::string port = text_arg(port_arg, "port");
        return on_port(port, [&] { return _connect(port); });
    }

    std::unique_ptr<PyDevice> _connect(const std::string& port)
    {
        // The scan and the link block for their own time: they run on a thread of their own, so that
        // Ctrl-C ends the wait at once; a connection made after that is closed again.
        struct Attempt {
            std::string port;
            // Atomic because the waiting side polls it without the lock. `session` and `failed`
            // are written before it is set and may be read by the caller only once it is true.
            std::atomic<bool> done { false };
            std::mutex lock;
            bool abandoned = false; // guarded by lock
            std::shared_ptr<DeviceSession> session;
            std::exception_ptr failed;
        };
        // Shared by the caller and the thread, since after a Ctrl-C the caller returns first and
        // the thread still needs the state.
        auto attempt = std::make_shared<Attempt>();
        attempt->port = port;
        std::thread([attempt] {
            try {
                attempt->session = DeviceSession::connect_port(attempt->port);
            } catch (...) {
                attempt->failed = std::current_exception();
            }
            // Setting `done` and reading `abandoned` form one step under this lock, matched by the
            // caller's check below. Exactly one side therefore closes an unwanted link: this
            // thread if the caller gave up first, the caller if the connection was made first.
            std::lock_guard held(attempt->lock);
            attempt->done.store(true);
            if (!attempt->abandoned)
                return;
            if (attempt->session)
                attempt->session->disconnect();
            // Released before the count drops, so wait_for_abandoned_connects() cannot return
            // while this session is still held here.
            attempt->session.reset();
            std::lock_guard counted(abandoned_lock);
            --abandoned_connects;
            abandoned_done.notify_all();
        }).detach();
        OffThread off;
        if (!off.wait([&] { return attempt->done.load(); })) {
            std::lock_guard held(attempt->lock);
            // Asked again under the lock, because the connection may have finished between the end
            // of the wait and this point.
            if (!attempt->done.load()) {
                attempt->abandoned = true;
                // Still inside attempt->lock, so the thread cannot count down before this counts
                // up. Both sides take the attempt's lock first and abandoned_lock second; keep
                // that order, or they can deadlock.
                std::lock_guard counted(abandoned_lock);
                ++abandoned_connects;
            } else if (attempt->session) {
                // The link was made just as the wait was interrupted. The exception raised below
                // means no Device will take it over, so it is closed here.
                attempt->session->disconnect();
            }
        }
        // Must precede the reads below: after an interrupted wait the thread may still be writing
        // `failed` and `session`, and this throw keeps the caller away from them.
        off.raise_pending();
        if (attempt->failed)
            std::rethrow_exception(attempt->failed);
        return std::make_unique<PyDevice>(std::move(attempt->session));
    }

    /// device.amplitude[1], device.amplitude[2]; holds its Device.
    struct PyAmplitudes {
        // A counted reference: a script that keeps device.amplitude in a variable keeps the Device
        // alive, though close() still closes it.
        py::object device;
    };

    // ported() picks the overload by the type of `self`, so another bound class needs its own
    // port_of() before it can be wrapped.
    const std::string& port_of(const PyDevice& device) { return device.port_name(); }
    const std::string& port_of(const PyAmplitudes& levels) { return levels.device.cast<const PyDevice&>().port_name(); }

    /// A Device's method or a function of (self, args...) whose failures name the Device's port.
    template <class F, class R, class Self, class... A> auto ported_call(F f, R (F::*)(Self, A...) const)
    {
        // The unnamed pointer parameter serves only to deduce R, Self and A. The wrapper spells
        // them out again because pybind11 derives its argument conversions and signature from
        // them.
        return [f = std::move(f)](Self self, A... args) -> R {
            return on_port(port_of(self), [&]() -> R { return f(std::forward<Self>(self), std::forward<A>(args)...); });
        };
    }
    // Needs a callable with a single const call operator: a generic or a mutable lambda does not
    // match.
    template <class F> auto ported(F f) { return ported_call(std::move(f), &F::operator()); }
    template <class R, class... A> auto ported(R (PyDevice::*method)(A...))
    {
        return ported([method](PyDevice& self, A... args) -> R { return (self.*method)(std::forward<A>(args)...); });
    }
    template <class R, class... A> auto ported(R (PyDevice::*method)(A...) const)
    {
        return ported(
            [method](const PyDevice& self, A... args) -> R { return (self.*method)(std::forward<A>(args)...); });
    }

    // The library's count of passes is an int.
    constexpr long long kMaxRepeats = std::numeric_limits<int>::max();

    /// The passes a script asked for: None for ever, else a whole number of 1 or more; a bool, a
    /// float or text is refused, not cast.
    std::optional<int> checked_repeats(const py::object& value)
    {
        if (value.is_none())
            return std::nullopt;
        // A bool has to be refused by name, as Python's bool passes the index check and True would
        // count as 1 pass. Integer types other than int, such as numpy's, are accepted.
        if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
            throw py::type_error("repeats must be a whole number of passes (int) or None, not "
                + py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
        // May run a Python __index__ method, which can raise; hence the null check.
        const auto number = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
        if (!number)
            throw py::error_already_set();
        int overflow = 0;
        const long long passes = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
        // -1 is also a legitimate value, so only a set exception marks an error. A number such as
        // 10**30 sets `overflow` instead, without an exception, and is refused below.
        if (passes == -1 && PyErr_Occurred())
            throw py::error_already_set();
        // With a 32-bit int, 2147483647 passes and 2147483648 is refused, so the cast below cannot
        // change the value.
        if (overflow != 0 || passes < 1 || passes > kMaxRepeats)
            throw py::value_error("repeats must be 1 to " + std::to_string(kMaxRepeats)
                + " passes (the library's limit), not " + py::repr(value).cast<std::string>());
        return int(passes);
    }

} // namespace

void bind_device(py::module_& m)
{
    // The `module` argument makes the type name ardley as its home, where pickle then finds it by
    // name.
    m.attr("ImageEntry") = py::module_::import("collections")
                               .attr("namedtuple")("ImageEntry", py::make_tuple("name", "points", "bytes"),
                                   py::arg("module") = "ardley");
    py::class_<PySystem>(m, "System", "A system a scan found.")
        .def_readonly("port", &PySystem::port)
        .def_readonly("model", &PySystem::model)
        .def("__repr__",
            [](const PySystem& self) { return "<ardley.System port='" + self.port + "' model='" + self.model + "'>"; });
    // Declared before the functions that return it, so that their signatures name ardley.Device.
    py::class_<PyDevice> device_class(m, "Device", "A connected system.");
    m.def("scan", &scan, "The systems a scan finds, less those whose synthesiser this program does not drive.");
    m.def("connect", &connect, py::arg("port"),
        "Connects the system on `port` and returns its Device; raises ardley.Error with the reason.");

    m.def("_wait_for_abandoned_connects", &wait_for_abandoned_connects);
    // atexit runs its callbacks while the interpreter is still whole, so the wait can still
    // release the GIL and take it back.
    py::module_::import("atexit").attr("register")(m.attr("_wait_for_abandoned_connects"));

    py::class_<PyAmplitudes>(m, "_Amplitudes", "The RF amplitudes (percent) of channels 1 and 2, by channel.")
        .def("__repr__",
            [](const PyAmplitudes& self) {
                const auto& device = self.device.cast<PyDevice&>();
                // Tested first because amplitude() raises on a closed Device, and a repr should
                // not.
                if (device.closed())
                    return std::string("<ardley amplitudes of a closed Device>");
                // Formats as Python does: with 40 set on channel 1 only, the result reads {1:
                // 40.0, 2: None}.
                const auto shown = [&](int channel) {
                    const std::optional<double> value = device.amplitude(channel);
                    return value ? py::repr(py::float_(*value)).cast<std::string>() : std::string("None");
                };
                return "<ardley amplitudes {1: " + shown(1) + ", 2: " + shown(2) + "}>";
            })
        .def("__getitem__", ported([](const PyAmplitudes& self, int channel) {
            return self.device.cast<PyDevice&>().amplitude(channel);
        }),
            py::arg("channel"))
        .def("__setitem__", ported([](const PyAmplitudes& self, int channel, double percent) {
            self.device.cast<PyDevice&>().set_amplitude(channel, percent);
        }),
            py::arg("channel"), py::arg("percent"));

    device_class
        .def("__repr__",
            [](const PyDevice& self) {
                if (self.closed())
                    return "<ardley.Device port='" + self.port_name() + "' closed>";
                // An empty summary adds nothing, not even a space, before the closing bracket.
                const std::string playing = self.playback_summary();
                return "<ardley.Device port='" + self.port_name() + "'" + (playing.empty() ? "" : " " + playing) + ">";
            })
        .def_property_readonly("port", ported(&PyDevice::port))
        .def("download", ported(&PyDevice::download), py::arg("project"), py::arg("progress") = py::none(),
            py::arg("timeout_s") = Timeouts::seconds(Timeouts::kImagePhase),
            "Downloads and verifies every image of the project, in order, then reads the image table.")
        .def("play",
            ported([](PyDevice& self, const py::object& image, const std::string& clock, std::optional<double> user_hz,
                       std::optional<int> ext_divide, const std::string& trigger, const py::object& repeats, bool wait,
                       std::optional<double> user_khz) {
                self.require_open();
                // Filled only when the script passes an Image; with a plain name it stays empty
                // and play() gets no clock data from the script.
                std::optional<Feld::Image> given;
                std::string name;
                if (py::isinstance<PyImage>(image)) {
                    given = image.cast<const PyImage&>().image;
                    name = given->Name();
                } else {
                    name = text_arg(image, "name");
                }
                const std::optional<int> passes = checked_repeats(repeats);
                // Rates are in Hz throughout, as clock_hz of an Image; the kHz keyword of old still works.
                if (user_khz) {
                    if (user_hz)
                        throw py::type_error("give user_hz or user_khz, not both");
                    // Returns nonzero when the script's warning filter turns the deprecation into
                    // an error; the exception is then already set and only has to be raised.
                    if (PyErr_WarnEx(PyExc_DeprecationWarning, "user_khz is deprecated: give user_hz, in Hz", 1) != 0)
                        throw py::error_already_set();
                    // Only user_hz goes further: a user_khz of 100 becomes 100000 Hz.
                    user_hz = *user_khz * 1000.0;
                }
                self.playback().play(name, given, clock, user_hz, ext_divide, trigger, passes, wait);
            }),
            py::arg("name"), py::arg("clock") = "image", py::arg("user_hz") = py::none(),
            py::arg("ext_divide") = py::none(), py::arg("trigger") = "continuous", py::arg("repeats") = py::none(),
            py::arg("wait") = false, py::arg("user_khz") = py::none(),
            "Plays an image of the device's image table, given by name or as an Image (whose clock data "
            "then apply), repeating until stop(), or `repeats` passes (1 or more) after which the device stops "
            "on its own; with wait=True, returns once they have ended. user_hz (default 100e3) goes with "
            "clock='user' only, ext_divide (default 1) with clock='external' only.")
        .def("stop", ported([](PyDevice& self, const std::string& style, bool wait) {
            self.require_open();
            self.playback().stop(style, wait);
        }),
            py::arg("style") = "graceful", py::arg("wait") = false,
            "Stops the playback. Returns once the device took the Stop; with wait=True, once the image's pass "
            "has ended (a graceful stop ends at the end of the pass under way).")
        .def("wait", ported([](PyDevice& self, std::optional<double> timeout_s) {
            self.require_open();
            // Left empty when the script gives no time-out, which is not the same as a time-out of
            // zero.
            std::optional<std::chrono::milliseconds> timeout;
            if (timeout_s)
                timeout = checked_timeout(*timeout_s, "timeout_s");
            return self.playback().wait(timeout);
        }),
            py::arg("timeout_s") = py::none(),
            "Waits until the playback is over (playing reads False) and returns True, or False once timeout_s "
            "passed first. Without a time-out, a playback that repeats for ever or whose end is not known "
            "returns False at once, with a warning.")
        .def_property_readonly("playing", ported([](PyDevice& self) {
            self.require_open();
            return self.playback().playing();
        }),
            "True unless the device is known to be idle: playing, stopping, or unknown after a refused Stop.")
        .def_property_readonly("playback", ported([](PyDevice& self) {
            self.require_open();
            return self.playback().state();
        }),
            "'idle', 'playing', 'stopping' (a graceful stop's pass still runs) or 'unknown' (a Stop raised).")
        .def_property("dds_power", ported(&PyDevice::dds_power), ported(&PyDevice::set_dds_power))
        .def_property_readonly("amplitude", [](py::object self) { return PyAmplitudes { std::move(self) }; })
        .def_property("amplifier", ported(&PyDevice::amplifier), ported(&PyDevice::set_amplifier))
        .def("download_lut", ported(&PyDevice::download_lut), py::arg("lut"),
            py::arg("step_timeout_s") = Timeouts::seconds(Timeouts::kCompensationStep))
        .def("store_lut", ported(&PyDevice::store_lut), py::arg("lut"), py::arg("name"))
        .def("versions", ported(&PyDevice::versions))
        .def("image_table", ported(&PyDevice::image_table),
            "The device's image table, read from the device now: a list of ImageEntry(name, points, bytes).")
        .def("close", ported(&PyDevice::close))
        .def(
            "__enter__", [](PyDevice& self) -> PyDevice& { return self; }, py::return_value_policy::reference)
        .def("__exit__", ported([](PyDevice& self, const py::object&, const py::object&, const py::object&) {
            // close() does not require an open Device, so leaving a `with` block after an explicit
            // close() is no error. The false returned next lets an exception from the block carry
            // on.
            self.close();
            return false;
        }),
            py::arg("exc_type"), py::arg("exc"), py::arg("traceback"));
}

} // namespace ardley_py
