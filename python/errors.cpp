/*
 * Ties failures of CPython calls to C++ exceptions: the interpreter's error is set first, then
 * PythonError carries control out.
 */
#include "errors.hpp"

namespace binding {

void raise(PyObject* type, const std::string& message)
{
    PyErr_SetString(type, message.c_str());
    throw PythonError();
}

std::string type_name(PyObject* object) { return Py_TYPE(object)->tp_name; }

PyObject* checked(PyObject* made)
{
    if (made == nullptr)
        throw PythonError();
    return made;
}

std::string checked_utf8(PyObject* text)
{
    Py_ssize_t size = 0;
    const char* bytes = PyUnicode_AsUTF8AndSize(text, &size);
    if (bytes == nullptr)
        throw PythonError();
    // The size is passed along so that a NUL inside the text does not cut it.
    return {bytes, static_cast<std::size_t>(size)};
}

} // namespace binding
