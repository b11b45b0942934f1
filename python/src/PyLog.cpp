// SPDX-License-Identifier: GPL-3.0-or-later
#include "Bindings.h"

#include <cmath>
#include <thread>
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

namespace {

    bool interpreter_ending()
    {
#if PY_VERSION_HEX >= 0x030D0000
        return Py_IsFinalizing() != 0;
#else
        return _Py_IsFinalizing() != 0;
#endif
    }

    // The interpreter's main thread, which ends it and may take the GIL back while it does.
    unsigned long main_thread = 0;

    [[noreturn]] void park()
    {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }

    // Longer than any wait a script means; far below what a steady clock's deadline can hold.
    constexpr double kNoLimitSeconds = 1.0e9;

} // namespace

void note_main_thread()
{
    main_thread = py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
}

Unlocked::Unlocked()
    : _state(PyEval_SaveThread())
{
}

Unlocked::~Unlocked() noexcept(false)
{
    if (interpreter_ending() && PyThread_get_thread_ident() != main_thread)
        park();
    PyEval_RestoreThread(_state);
}

void OffThread::post(std::function<void()> call)
{
    {
        std::lock_guard held(_lock);
        _calls.push_back({ std::move(call), false });
    }
    _changed.notify_all();
}

void OffThread::post(const Report& line)
{
    const Level level = line.is_failure() ? Level::Warning : Level::Info;
    {
        std::lock_guard held(_lock);
        _calls.push_back({ [text = line.text, level] { log_line(text, level); }, true });
    }
    _changed.notify_all();
}

StepWait OffThread::step_wait(std::chrono::milliseconds slice)
{
    StepWait wait;
    wait.slice = slice;
    wait.abandoned = [this] { return abandoned(); };
    return wait;
}

void OffThread::notify()
{
    {
        std::lock_guard held(_lock);
        _woken = true;
    }
    _changed.notify_all();
}

void OffThread::_drain()
{
    std::vector<Posted> calls;
    {
        std::lock_guard held(_lock);
        calls.swap(_calls);
    }
    // A pending exception first: the calls below may run Python code, which needs it cleared.
    if (!_raised && PyErr_CheckSignals() != 0) {
        _raised.emplace();
        _abandoned.store(true);
    }
    try {
        if (_lines)
            _lines->flush();
        // Lines are written whatever happens; a script's calls stop once the procedure is abandoned.
        for (const Posted& posted : calls)
            if (posted.line || !_abandoned.load())
                posted.call();
    } catch (py::error_already_set& raised) {
        if (!_raised)
            _raised = std::move(raised);
        _abandoned.store(true);
    }
}

bool OffThread::wait(const std::function<bool()>& done)
{
    for (;;) {
        bool finished = false;
        {
            Unlocked unlocked;
            std::unique_lock held(_lock);
            _changed.wait_for(held, _slice, [&] { return _woken || !_calls.empty() || done(); });
            _woken = false;
            finished = done();
        }
        _drain();
        if (finished)
            return true;
        if (_abandoned.load())
            return false;
    }
}

void OffThread::raise_pending()
{
    _drain();
    if (_raised) {
        py::error_already_set raised = std::move(*_raised);
        _raised.reset();
        throw raised;
    }
}

void OffThread::run(const std::function<void()>& work)
{
    std::exception_ptr failed;
    bool finished = false; // guarded by _lock
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failed = std::current_exception();
        }
        {
            std::lock_guard held(_lock);
            finished = true;
        }
        _changed.notify_all();
    });
    struct Joined {
        std::thread& thread;
        OffThread& owner;
        ~Joined()
        {
            // Reached early only by an error of the waiting thread: the procedure is abandoned and
            // ends at its next wait, without ever needing this thread.
            owner._abandoned.store(true);
            if (thread.joinable())
                thread.join();
        }
    } joined { worker, *this };
    // Once abandoned, the procedure ends at its next wait; its lines are still written meanwhile.
    while (!wait([&] { return finished; })) { }
    worker.join();
    // Ctrl-C or a callback's error is the news; what the procedure raised on being abandoned is its
    // consequence.
    raise_pending();
    if (failed)
        std::rethrow_exception(failed);
}

std::string path_text(const py::object& path)
{
    const py::module_ os = py::module_::import("os");
    const py::bytes encoded = os.attr("fsencode")(os.attr("fspath")(path));
    std::string text = encoded;
    if (text.find('\0') != std::string::npos)
        throw py::value_error("The path " + py::repr(path).cast<std::string>() + " holds a NUL byte");
    return text;
}

std::string text_arg(const py::handle& value, const char* what)
{
    if (!py::isinstance<py::str>(value))
        throw py::type_error(std::string(what) + " must be text (str), not "
            + py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>());
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (!utf8) {
        PyErr_Clear();
        throw py::type_error(std::string(what) + " " + py::repr(value).cast<std::string>()
            + " is not valid text: it holds characters that have no UTF-8 form (surrogate escapes)");
    }
    return std::string(utf8, std::size_t(size));
}

std::chrono::milliseconds checked_timeout(double seconds, const char* what)
{
    if (std::isnan(seconds) || seconds <= 0)
        throw py::value_error(std::string(what) + " must be a positive number of seconds (infinity for no limit), not "
            + py::repr(py::float_(seconds)).cast<std::string>());
    return std::chrono::ceil<std::chrono::milliseconds>(
        std::chrono::duration<double>(std::min(seconds, kNoLimitSeconds)));
}

} // namespace ardley_py
