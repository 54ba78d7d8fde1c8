#pragma once

// convert_file where either side is a file object, and what it shares with
// the conversion of paths.
#include <Python.h>

#include <cstdint>

#include <jumble/jumble.hpp>

namespace binding {

// A new reference to `object`.
PyObject* new_reference(PyObject* object);

// Whether `object` is a path (str, bytes, os.PathLike) rather than a file
// object.
bool is_path(PyObject* object);

// Calls progress(done, total) unless it is None; throws PythonError for
// what it raises.
void report(PyObject* progress, std::uint64_t done, PyObject* total);

// The conversion of `source` into `destination`, one of them a file object
// and the other a file object or a path.
void convert_file_objects(PyObject* source, PyObject* destination, PyObject* progress, const jumble::Options& options);

} // namespace binding
