#pragma once

// Python's errors raised from C++: a call sets the interpreter's error and
// throws PythonError, which translated() turns back into the null return
// that CPython expects; the library's own exceptions become the Python
// errors they stand for there.
#include <Python.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

namespace binding {

// Thrown once the interpreter's error of this thread is set.
struct PythonError {};

// Sets `type` with `message` and throws PythonError.
[[noreturn]] void raise(PyObject* type, const std::string& message);

// The name of the type of `object`, as errors show it.
std::string type_name(PyObject* object);

// The UTF-8 of the str `text`.
std::string checked_utf8(PyObject* text);

// `made`, a new reference, or PythonError when it is null.
PyObject* checked(PyObject* made);

// Makes this thread's exception state, which the C++ library allocates on
// its first touch in each thread, ending the process when it cannot.
inline void make_exception_state() { static_cast<void>(std::current_exception()); }

// Runs `call`, which returns a new reference, with what it throws made the
// Python error it stands for: null is then returned.
template <class Call>
PyObject* translated(Call call) noexcept
{
    try {
        // This thread's exception state is made before the call can throw,
        // where the memory for it may have run out.
        make_exception_state();
        return call();
    } catch (const PythonError&) {
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
    }
    return nullptr;
}

} // namespace binding
