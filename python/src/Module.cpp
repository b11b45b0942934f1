// SPDX-License-Identifier: GPL-3.0-or-later
// The `ardley` module: image projects and LUT files, the device through the program's own device
// layer, and the simulator's control interface for tests.

#include "Bindings.h"

#include "device/DeviceHandles.h"

#include <feld/Error.h>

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

    // A plain pointer, kept for the process: an object in a static would be released after the
    // interpreter has gone.
    PyObject* error = nullptr;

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

    /// Raises ardley.Error with `text`, and the failure's fields as its attributes.
    void raise_error(const char* text, const Failure& failure)
    {
        PyObject* raised = PyObject_CallFunction(error, "s", text);
        if (!raised) {
            PyErr_Clear();
            PyErr_SetString(error, text);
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
        PyErr_SetObject(error, instance.ptr());
    }

} // namespace

void bind_errors(py::module_& m)
{
    error = PyErr_NewException("ardley.Error", PyExc_RuntimeError, nullptr);
    m.add_object("Error", py::handle(error));
    // Every failure of the library and of the device layer reaches a script as ardley.Error, whose
    // attributes say what kind of failure it is and carry its fields.
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised)
                std::rethrow_exception(raised);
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
    ardley_py::bind_errors(m);
    ardley_py::bind_files(m);
    ardley_py::bind_device(m);
    ardley_py::bind_sim(m);
}
