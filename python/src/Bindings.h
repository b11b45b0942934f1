// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "device/DeviceReport.h"
#include "device/StepWait.h"

#include <pybind11/pybind11.h>

#include <QString>

#include <atomic>
#include <chrono>
#include <mutex>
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

void bind_errors(py::module_& m);
void bind_files(py::module_& m);
void bind_device(py::module_& m);
void bind_sim(py::module_& m);

/// Python's logging levels used here.
enum class Level { Info = 20, Warning = 30 };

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

/// A wait made with the GIL released that Ctrl-C can end: between slices it takes the GIL and
/// lets Python run its signal handlers; a handler that raised (KeyboardInterrupt) abandons the wait.
class Interruptible {
public:
    /// A StepWait of `slice` whose `abandoned` checks for signals.
    StepWait step_wait(std::chrono::milliseconds slice = std::chrono::milliseconds(100));
    /// Checks for signals now; the GIL must be released. True once a handler has raised.
    bool check();
    bool interrupted() const { return _interrupted.load(); }
    /// With the GIL held again: raises the pending Python error when a handler raised.
    void raise_if_interrupted() const;
    /// With the GIL held again: writes `lines` to the log, then raises as raise_if_interrupted().
    /// The pending error is taken first, so that logging can run.
    void flush_then_raise(LineQueue& lines) const;

private:
    std::atomic<bool> _interrupted { false };
};

} // namespace ardley_py

namespace ardley_py {

/// A file name given as text or as a path-like object (pathlib.Path).
inline std::string path_text(const py::object& path)
{
    return py::str(py::module_::import("os").attr("fspath")(path)).cast<std::string>();
}

} // namespace ardley_py
