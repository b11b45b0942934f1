// SPDX-License-Identifier: GPL-3.0-or-later
// The `ardley` module: image projects and LUT files, the device through the program's own device
// layer, and the simulator's control interface for tests.

#include "Bindings.h"

#include "device/DeviceHandles.h"

#include <feld/Error.h>

#include <map>
#include <optional>
#include <string>

namespace ardley_py {

ScriptError::ScriptError(const QString& text, FailureKind kind)
    : DeviceFailure(text, [&] {
        Failure failure;
        failure.kind = kind;
        failure.words = text;
        return failure;
    }())
{
}

namespace {

    // Plain pointers, kept for the process: an object in a static would be released after the
    // interpreter has gone.
    PyObject* error = nullptr;
    std::map<FailureKind, PyObject*> kind_errors;

    /// Each kind of failure as a subclass of ardley.Error, so that a script catches the one it
    /// can handle; where Python has an exception of that meaning, it is a base too.
    struct KindError {
        FailureKind kind;
        const char* name;
        PyObject* python_base;
    };

    py::object text_or_none(const QString& text)
    {
        if (text.isEmpty())
            return py::none();
        return py::str(text.toStdString());
    }

    template <class T> py::object value_or_none(const std::optional<T>& value)
    {
        return value ? py::cast(*value) : py::none();
    }

    /// Raises ardley.Error with `text`, and the failure's fields as its attributes; `port` names the
    /// system of the Device the failing call was made on.
    void raise_error(const char* text, const Failure& failure, const std::optional<std::string>& port = {})
    {
        const auto found = kind_errors.find(failure.kind);
        PyObject* type = found != kind_errors.end() ? found->second : error;
        PyObject* raised = PyObject_CallFunction(type, "s", text);
        if (!raised) {
            PyErr_Clear();
            PyErr_SetString(type, text);
            return;
        }
        const py::object instance = py::reinterpret_steal<py::object>(raised);
        instance.attr("kind") = failure_kind_name(failure.kind).toStdString();
        instance.attr("words") = failure.words.toStdString();
        instance.attr("subject") = text_or_none(failure.subject);
        instance.attr("phase") = text_or_none(failure.phase);
        instance.attr("bytes_needed") = value_or_none(failure.bytes_needed);
        instance.attr("bytes_free") = value_or_none(failure.bytes_free);
        instance.attr("offset") = value_or_none(failure.offset);
        instance.attr("seconds") = value_or_none(failure.seconds);
        instance.attr("library_text") = text_or_none(failure.library_text);
        instance.attr("port") = port ? text_or_none(QString::fromStdString(*port)) : py::none();
        PyErr_SetObject(type, instance.ptr());
    }

} // namespace

void bind_errors(py::module_& m)
{
    error = PyErr_NewException("ardley.Error", PyExc_RuntimeError, nullptr);
    m.add_object("Error", py::handle(error));
    const KindError kinds[] = {
        { FailureKind::DeviceRefused, "DeviceRefusedError", nullptr },
        { FailureKind::NotFound, "NotFoundError", nullptr },
        { FailureKind::Busy, "BusyError", nullptr },
        { FailureKind::TimeOut, "TimeOutError", PyExc_TimeoutError },
        { FailureKind::VerifyFailed, "VerifyFailedError", nullptr },
        { FailureKind::MemoryFull, "MemoryFullError", nullptr },
        { FailureKind::TransferAborted, "TransferAbortedError", nullptr },
        { FailureKind::BadArgument, "BadArgumentError", PyExc_ValueError },
        { FailureKind::BadFile, "BadFileError", nullptr },
        { FailureKind::NoDevice, "NoDeviceError", nullptr },
    };
    for (const KindError& kind : kinds) {
        const py::object bases = kind.python_base
            ? py::object(py::make_tuple(py::handle(error), py::handle(kind.python_base)))
            : py::reinterpret_borrow<py::object>(error);
        PyObject* type = PyErr_NewException((std::string("ardley.") + kind.name).c_str(), bases.ptr(), nullptr);
        kind_errors[kind.kind] = type;
        m.add_object(kind.name, py::handle(type));
    }
    // Every failure of the library and of the device layer reaches a script as ardley.Error, whose
    // attributes say what kind of failure it is and carry its fields.
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised)
                std::rethrow_exception(raised);
        } catch (const PortFailure& e) {
            raise_error(e.what(), e.failure(), e.port());
        } catch (const DeviceFailure& e) {
            raise_error(e.what(), e.failure());
        } catch (const Feld::Error& e) {
            raise_error(e.what(), failure_of(e));
        } catch (const NoDeviceError& e) {
            raise_error(e.what(), failure_of(e));
        }
    });
}

} // namespace ardley_py

PYBIND11_MODULE(ardley, m)
{
    m.doc() = "Image projects, LUT files and the RF synthesiser system, for scripts.";
    // A library's logger: silent unless the script configures logging.
    const py::module_ logging = py::module_::import("logging");
    logging.attr("getLogger")("ardley").attr("addHandler")(logging.attr("NullHandler")());
    ardley_py::note_main_thread();
    ardley_py::bind_errors(m);
    ardley_py::bind_files(m);
    ardley_py::bind_device(m);
    ardley_py::bind_sim(m);
    ardley_py::sign_functions(m);
}
