// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/DeviceHandles.h"
#include "device/DeviceReport.h"
#include "device/StepWait.h"

#include <feld/Error.h>

#include <pybind11/pybind11.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace ardley_py {

/// A failure of the module's own a script sees as ardley.Error, with the text as it stands and the
/// kind given (a wrong value unless said otherwise).
class ScriptError : public DeviceFailure {
public:
    explicit ScriptError(const QString& text, FailureKind kind = FailureKind::BadArgument);
    explicit ScriptError(const std::string& text, FailureKind kind = FailureKind::BadArgument)
        : ScriptError(QString::fromStdString(text), kind)
    {
    }
    explicit ScriptError(const char* text, FailureKind kind = FailureKind::BadArgument)
        : ScriptError(QString::fromUtf8(text), kind)
    {
    }
};

/// A failure of a call on a Device, which a script sees with the port of its system (Error.port).
class PortFailure : public DeviceFailure {
public:
    PortFailure(const DeviceFailure& failure, std::string port)
        : DeviceFailure(failure)
        , _port(std::move(port))
    {
    }
    const std::string& port() const { return _port; }

private:
    std::string _port;
};

/// Runs `call`; a device, library or trial-mode failure it raises goes on as a PortFailure naming
/// `port`. Python's own errors pass unchanged.
template <class Call> decltype(auto) on_port(const std::string& port, Call&& call)
{
    try {
        return call();
    } catch (const PortFailure&) {
        throw;
    } catch (const DeviceFailure& e) {
        throw PortFailure(e, port);
    } catch (const Feld::Error& e) {
        throw PortFailure(DeviceFailure(QString::fromUtf8(e.what()), failure_of(e)), port);
    } catch (const NoDeviceError& e) {
        throw PortFailure(DeviceFailure(QString::fromUtf8(e.what()), failure_of(e)), port);
    }
}

void bind_errors(py::module_& m);
/// Gives every function and method of `m` (its classes and submodules too) a text signature that
/// inspect.signature reads. Last, once everything is bound.
void sign_functions(py::module_& m);
void bind_files(py::module_& m);
void bind_device(py::module_& m);
void bind_sim(py::module_& m);

/// Python's logging levels used here.
enum class Level { Debug = 10, Info = 20, Warning = 30 };

/// Writes `line` to the Python logger "ardley". Needs the GIL.
void log_line(const QString& line, Level level = Level::Info);

/// Lines made where Python cannot be called (the GIL released, another thread), written to the
/// logger in their order by flush(), on a thread that holds the GIL. Thread-safe.
class LineQueue {
public:
    void push(const QString& line, Level level = Level::Info);
    /// A failure line goes at the warning level.
    void push(const Report& line) { push(line.text, line.is_failure() ? Level::Warning : Level::Info); }
    /// Needs the GIL.
    void flush();

private:
    std::mutex _lock;
    std::vector<std::pair<QString, Level>> _lines;
};

/// The GIL released around C++ work, as py::gil_scoped_release, but never taken back once the
/// interpreter is ending: taking it then ends the thread by an unwind, and inside a destructor
/// that unwind aborts the process. A daemon thread still in the module then stays parked until
/// the process ends. Its destructor may pass that unwind on (noexcept(false)) in the rare case
/// where the interpreter begins to end between the check and the taking.
/// Notes the interpreter's main thread, which Unlocked never parks. At import, GIL held.
void note_main_thread();

class Unlocked {
public:
    Unlocked();
    ~Unlocked() noexcept(false);
    Unlocked(const Unlocked&) = delete;
    Unlocked& operator=(const Unlocked&) = delete;

private:
    PyThreadState* _state;
};

/// Runs one device procedure on a thread of its own that never touches Python, while the calling
/// thread waits with the GIL released and no lock of the module's held. Between slices the
/// waiting thread takes the GIL, writes the lines and makes the calls the procedure posted (a
/// script's progress callback), and lets Python run its signal handlers; so a handler may use the
/// Device, and Ctrl-C or a callback that raises abandons the procedure at its next wait, its
/// exception raised once the procedure has ended.
class OffThread {
public:
    /// `lines`, when given, is written out between slices too (a playback thread's lines).
    explicit OffThread(LineQueue* lines = nullptr, std::chrono::milliseconds slice = std::chrono::milliseconds(50))
        : _lines(lines)
        , _slice(slice)
    {
    }

    /// A call to make on the waiting thread with the GIL. Any thread.
    void post(std::function<void()> call);
    /// A log line for the waiting thread to write. Any thread.
    void post(const Report& line);
    /// True once Ctrl-C or a callback has abandoned the procedure. Any thread.
    bool abandoned() const { return _abandoned.load(); }
    /// A StepWait for the procedure whose `abandoned` is this one's.
    StepWait step_wait(std::chrono::milliseconds slice = std::chrono::milliseconds(100));

    /// Runs `work` off the calling thread and waits for its end, then raises the Python error of a
    /// handler or callback, or else what `work` raised. GIL held.
    void run(const std::function<void()>& work);
    /// Waits with the GIL released until `done` holds (checked at least once a slice and after
    /// each notify()), making the posted calls and running the signal handlers meanwhile. False
    /// when Ctrl-C or a callback abandoned the wait: its error is then kept for raise_pending().
    /// GIL held.
    bool wait(const std::function<bool()>& done);
    /// Wakes wait() to check `done` again. Any thread.
    void notify();
    /// Makes the calls still queued (not once abandoned), then raises the kept Python error if any.
    /// GIL held.
    void raise_pending();

private:
    /// Makes the queued calls and runs the signal handlers; keeps the first error. GIL held.
    void _drain();

    LineQueue* const _lines;
    const std::chrono::milliseconds _slice;
    std::mutex _lock;
    std::condition_variable _changed;
    struct Posted {
        std::function<void()> call;
        bool line; // written even once abandoned
    };
    std::vector<Posted> _calls; // guarded by _lock
    bool _woken = false; // guarded by _lock
    std::atomic<bool> _abandoned { false };
    std::optional<py::error_already_set> _raised; // GIL held
};

/// A time-out in seconds a script gave: NaN, zero and negative are refused with ValueError; a
/// value above a few decades, or infinity, waits without limit.
std::chrono::milliseconds checked_timeout(double seconds, const char* what);

} // namespace ardley_py

namespace ardley_py {

/// A file name given as text, bytes or a path-like object (pathlib.Path), as the bytes the file
/// system takes (text as os.fsencode gives it). One with a NUL byte is refused with ValueError: the
/// file system would take the name up to it.
std::string path_text(const py::object& path);

/// A name or port a script gave, which must be text that can be written as UTF-8; else TypeError
/// naming `what` and the value.
std::string text_arg(const py::handle& value, const char* what);

} // namespace ardley_py
