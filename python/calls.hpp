#pragma once

// The calls that module.cpp puts in the module, each made in a file of its
// own; jumble/__init__.py wraps and documents them.
#include <Python.h>

namespace binding {

// jumble_text(text, unit, seed): text.cpp.
PyObject* jumble_text(PyObject* module, PyObject* const* arguments, Py_ssize_t count);
// jumble_texts(texts, unit, seed): texts.cpp.
PyObject* jumble_texts(PyObject* module, PyObject* const* arguments, Py_ssize_t count);
// convert_file(source, destination, progress, unit, seed): files.cpp.
PyObject* convert_file(PyObject* module, PyObject* const* arguments, Py_ssize_t count);

// The Converter type, made ready: converter.cpp.
PyObject* converter_type();
// The converters' locks made anew in a forked child: converter.cpp.
PyObject* after_fork_in_child(PyObject* module, PyObject* unused);

// jumble.SameFileError, made by the module's init: files.cpp.
extern PyObject* same_file_error;

} // namespace binding
