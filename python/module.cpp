// The Python module jumble._jumble: its calls, its types and its init. The
// calls are wrapped and documented in jumble/__init__.py.
#include <Python.h>

#include <jumble/jumble.hpp>

#include "calls.hpp"
#include "errors.hpp"

namespace {

// The module keeps its types and its exception in static memory, which
// every interpreter of the process would share; CPython allows that in the
// main interpreter alone. Since Python gives a later import in another
// interpreter a copy of the module made in the main one, without this
// init, jumble/__init__.py asks too.
bool refused_in_this_interpreter()
{
    if (PyInterpreterState_Get() == PyInterpreterState_Main())
        return false;
    PyErr_SetString(PyExc_ImportError, "jumble cannot be imported in a subinterpreter, only in the main interpreter");
    return true;
}

PyObject* refuse_subinterpreters(PyObject*, PyObject*)
{
    if (refused_in_this_interpreter())
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* kernel_name(PyObject*, PyObject*) { return PyUnicode_FromString(jumble::kernel_name()); }

PyObject* unicode_version(PyObject*, PyObject*) { return PyUnicode_FromString(jumble::unicode_version()); }

template <PyObject* (*call)(PyObject*, PyObject* const*, Py_ssize_t)>
constexpr PyCFunction fast() noexcept
{
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(call));
}

PyMethodDef methods[] = {
    {"jumble_text", fast<binding::jumble_text>(), METH_FASTCALL,
     "jumble_text(text, unit, seed)\n\nSee jumble.jumble_text()."},
    {"jumble_texts", fast<binding::jumble_texts>(), METH_FASTCALL,
     "jumble_texts(texts, unit, seed)\n\nSee jumble.jumble_texts()."},
    {"convert_file", fast<binding::convert_file>(), METH_FASTCALL,
     "convert_file(source, destination, progress, unit, seed)\n\nSee jumble.convert_file()."},
    {"kernel_name", kernel_name, METH_NOARGS, "kernel_name()\n\nSee jumble.kernel_name()."},
    {"unicode_version", unicode_version, METH_NOARGS, "unicode_version()\n\nSee jumble.unicode_version()."},
    {"_refuse_subinterpreters", refuse_subinterpreters, METH_NOARGS,
     "Raises ImportError outside the main interpreter."},
    {"_after_fork_in_child", binding::after_fork_in_child, METH_NOARGS,
     "Makes the converters' locks anew in a forked child."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT,
    "_jumble",
    "The conversion of the jumble library; import it as jumble.",
    -1,
    methods,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Adds `value`, a new reference or null, to `module` as `name`.
bool added(PyObject* module, const char* name, PyObject* value)
{
    if (value == nullptr)
        return false;
    if (PyModule_AddObject(module, name, value) == 0)
        return true;
    Py_DECREF(value);
    return false;
}

} // namespace

PyMODINIT_FUNC PyInit__jumble()
{
    if (refused_in_this_interpreter())
        return nullptr;
    // The importing thread's exception state, while there is memory for it.
    binding::make_exception_state();
    PyObject* module = PyModule_Create(&definition);
    if (module == nullptr)
        return nullptr;
    if (binding::same_file_error == nullptr)
        binding::same_file_error = PyErr_NewExceptionWithDoc(
            "jumble.SameFileError", "convert_file() was given one file as both the source and the destination.",
            PyExc_OSError, nullptr);
    if (binding::same_file_error != nullptr) {
        Py_INCREF(binding::same_file_error);
        if (added(module, "SameFileError", binding::same_file_error) &&
            added(module, "__version__", PyUnicode_FromString(JUMBLE_VERSION)) &&
            added(module, "Converter", binding::converter_type()))
            return module;
    }
    Py_DECREF(module);
    return nullptr;
}
