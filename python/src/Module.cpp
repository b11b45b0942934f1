// SPDX-License-Identifier: GPL-3.0-or-later
// The `ardley` module: image projects and LUT files, the device through the program's own device
// layer, and the simulator's control interface for tests.

#include "Bindings.h"

#include "device/DeviceHandles.h"
#include "device/TransferFailure.h"

#include <feld/Error.h>

namespace ardley_py {

void bind_errors(py::module_& m)
{
    // A plain pointer, kept for the process: an object in a static would be released after the
    // interpreter has gone.
    static PyObject* error = nullptr;
    error = PyErr_NewException("ardley.Error", PyExc_RuntimeError, nullptr);
    m.add_object("Error", py::handle(error));
    // Every failure of the library and of the device layer reaches a script as ardley.Error.
    py::register_exception_translator([](std::exception_ptr raised) {
        try {
            if (raised)
                std::rethrow_exception(raised);
        } catch (const ScriptError& e) {
            PyErr_SetString(error, e.what());
        } catch (const Feld::Error& e) {
            PyErr_SetString(error, e.what());
        } catch (const TransferFailure& e) {
            PyErr_SetString(error, e.what());
        } catch (const NoDeviceError& e) {
            PyErr_SetString(error, e.what());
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
