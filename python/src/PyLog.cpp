// SPDX-License-Identifier: GPL-3.0-or-later
#include "Bindings.h"

#include <utility>

namespace ardley_py {

void log_line(const QString& line, Level level)
{
    // Looked up on each call: a module object kept in a static would outlive the interpreter.
    py::module_::import("logging").attr("getLogger")("ardley").attr("log")(static_cast<int>(level), line.toStdString());
}

void LineQueue::push(const QString& line, Level level)
{
    std::lock_guard lock(_lock);
    _lines.emplace_back(line, level);
}

void LineQueue::flush()
{
    std::vector<std::pair<QString, Level>> lines;
    {
        std::lock_guard lock(_lock);
        lines.swap(_lines);
    }
    for (const auto& [line, level] : lines)
        log_line(line, level);
}

StepWait Interruptible::step_wait(std::chrono::milliseconds slice)
{
    StepWait wait;
    wait.slice = slice;
    wait.abandoned = [this] { return check(); };
    return wait;
}

bool Interruptible::check()
{
    if (_interrupted.load())
        return true;
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0)
        _interrupted.store(true);
    return _interrupted.load();
}

void Interruptible::raise_if_interrupted() const
{
    if (_interrupted.load() && PyErr_Occurred())
        throw py::error_already_set();
}

void Interruptible::flush_then_raise(LineQueue& lines) const
{
    if (!_interrupted.load() || !PyErr_Occurred()) {
        lines.flush();
        return;
    }
    py::error_already_set pending;
    lines.flush();
    throw pending;
}

} // namespace ardley_py
