// SPDX-License-Identifier: GPL-3.0-or-later
// Text signatures for inspect.signature. CPython reads a builtin's signature from the head of its
// docstring, "name(a, b=1)\n--\n\n"; pybind11 writes its own typed form there instead, which CPython
// does not read. Each function's docstring gets that head, made from the argument names and default
// values pybind11 itself holds for the call, so the signature cannot drift from what the call takes;
// pybind11's typed form follows it, as the start of __doc__.

#include "Bindings.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace ardley_py {

namespace {

    /// pybind11's record of a function it made; null for any other object or an overloaded one,
    /// which has no single signature.
    py::detail::function_record* record_of(py::handle function)
    {
        if (!function || !PyCFunction_Check(function.ptr()))
            return nullptr;
        PyObject* self = PyCFunction_GET_SELF(function.ptr());
        if (!self || !PyCapsule_CheckExact(self))
            return nullptr;
        const auto capsule = py::reinterpret_borrow<py::capsule>(self);
        if (!py::detail::is_function_record_capsule(capsule))
            return nullptr;
        auto* record = capsule.get_pointer<py::detail::function_record>();
        return record && !record->next ? record : nullptr;
    }

    /// "name(self, a, b='x', *args)", as pybind11 names the arguments in its own signatures.
    std::string text_signature(const py::detail::function_record& record)
    {
        std::string text = std::string(record.name) + "(";
        const std::size_t named = record.nargs - record.has_args - record.has_kwargs;
        const auto separate = [&text] {
            if (text.back() != '(')
                text += ", ";
        };
        for (std::size_t index = 0; index < named; ++index) {
            if (record.has_args && index == record.nargs_pos) {
                separate();
                text += "*args";
            } else if (!record.has_args && index == record.nargs_pos) {
                separate();
                text += "*";
            }
            separate();
            const bool described = index < record.args.size();
            if (described && record.args[index].name)
                text += record.args[index].name;
            else if (index == 0 && record.is_method)
                text += "self";
            else
                text += "arg" + std::to_string(index - (record.is_method ? 1 : 0));
            if (described && record.args[index].descr)
                text += std::string("=") + record.args[index].descr;
            if (record.nargs_pos_only > 0 && index + 1 == record.nargs_pos_only)
                text += ", /";
        }
        if (record.has_args && record.nargs_pos >= named) {
            separate();
            text += "*args";
        }
        if (record.has_kwargs) {
            separate();
            text += "**kwargs";
        }
        return text + ")";
    }

    void sign(py::handle function)
    {
        py::detail::function_record* record = record_of(function);
        if (!record || !record->def)
            return;
        // pybind11's own typed form stays, as the first lines of __doc__.
        const char* typed = record->def->ml_doc;
        if (typed && std::strstr(typed, "\n--\n\n"))
            return; // signed already: reached twice
        const std::string doc = text_signature(*record) + "\n--\n\n" + (typed ? std::string(typed) : std::string());
        // pybind11 made this docstring with strdup and frees it with free() along with the function.
        char* made = strdup(doc.c_str());
        if (!made)
            throw std::bad_alloc();
        std::free(const_cast<char*>(record->def->ml_doc));
        record->def->ml_doc = made;
    }

    void sign_class(py::handle type)
    {
        const py::dict members = type.attr("__dict__");
        for (const auto& [name, member] : members) {
            if (PyInstanceMethod_Check(member.ptr()))
                sign(PyInstanceMethod_GET_FUNCTION(member.ptr()));
            else if (py::isinstance<py::staticmethod>(member))
                sign(member.attr("__func__"));
            else if (PyCFunction_Check(member.ptr()))
                sign(member);
        }
    }

} // namespace

void sign_functions(py::module_& m)
{
    const std::string module_name = py::str(m.attr("__name__"));
    const py::dict members = m.attr("__dict__");
    for (const auto& [name, member] : members) {
        if (PyCFunction_Check(member.ptr())) {
            sign(member);
        } else if (PyType_Check(member.ptr())) {
            if (py::hasattr(member, "__module__")
                && py::str(member.attr("__module__")).cast<std::string>() == module_name)
                sign_class(member);
        } else if (PyModule_Check(member.ptr())) {
            // A submodule of this module (ardley.sim); never one imported from elsewhere.
            auto submodule = py::reinterpret_borrow<py::module_>(member);
            const std::string sub_name = py::str(submodule.attr("__name__"));
            if (sub_name.rfind(module_name + ".", 0) == 0)
                sign_functions(submodule);
        }
    }
}

} // namespace ardley_py
