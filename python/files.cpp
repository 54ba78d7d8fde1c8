// convert_file(source, destination, progress, unit, seed): two paths
// through the library's conversion, with the interpreter lock let go,
// Python's signal handlers and progress run between blocks, and its errors
// as Python's OSErrors; a file object on either side in file_objects.cpp.
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "arguments.hpp"
#include "calls.hpp"
#include "errors.hpp"
#include "file_objects.hpp"
#include "interpreter.hpp"

namespace binding {

PyObject* same_file_error = nullptr;

namespace {

// A file path as the operating system takes it, from str, bytes or
// os.PathLike, and as an error about it shows it.
class Path {
public:
    explicit Path(PyObject* object)
    {
        PyObject* encoded = nullptr;
        if (PyUnicode_FSConverter(object, &encoded) == 0)
            throw PythonError();
        const Reference owned(encoded);
        path_ = std::string(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
        // os.fspath() of the object: the str or bytes that OSError shows.
        shown_ = Reference(checked(PyOS_FSPath(object)));
    }

    const std::filesystem::path& path() const { return path_; }
    PyObject* shown() const { return shown_.get(); }

private:
    std::filesystem::path path_;
    Reference shown_;
};

// How often, at most, a conversion takes the interpreter lock between blocks
// to run the signal handlers: taking it can wait for another thread's turn.
constexpr auto signals_checked_every = std::chrono::milliseconds(50);

// The library's error about one of the two files, as Python's OSError.
[[noreturn]] void raise_file_error(const std::filesystem::filesystem_error& error, const Path& source,
                                   const Path& destination)
{
    // Only the refusal of one file names both.
    if (!error.path2().empty()) {
        const Reference arguments(
            checked(Py_BuildValue("(isOOO)", error.code().value(), "the source and the destination are the same file",
                                  source.shown(), Py_None, destination.shown())));
        PyErr_SetObject(same_file_error, arguments.get());
        throw PythonError();
    }
    errno = error.code().value();
    const Path& concerned = error.path1() == source.path() ? source : destination;
    PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, concerned.shown());
    throw PythonError();
}

// The size of a regular file; None for any other.
PyObject* size_of_path(const Path& source)
{
    std::error_code failed;
    const std::uintmax_t size = std::filesystem::file_size(source.path(), failed);
    if (failed || !std::filesystem::is_regular_file(source.path(), failed))
        Py_RETURN_NONE;
    return PyLong_FromUnsignedLongLong(size);
}

// Both files as paths: the library's conversion, with the lock let go.
void convert_paths(PyObject* source_object, PyObject* destination_object, PyObject* progress,
                   const jumble::Options& options)
{
    const Path source(source_object), destination(destination_object);
    const Reference total(checked(progress == Py_None ? new_reference(Py_None) : size_of_path(source)));
    std::uint64_t done = 0;
    LockReleased released;
    // Called after each block and on every interruption by a signal, when
    // errno is EINTR; what the handlers or progress raise stops the
    // conversion.
    auto checked_at = std::chrono::steady_clock::now();
    const auto between_blocks = [&](std::uint64_t bytes_read) {
        const bool interrupted = errno == EINTR;
        const auto now = std::chrono::steady_clock::now();
        const bool after_block = !interrupted && bytes_read > done;
        done = bytes_read;
        if (!interrupted && !(after_block && progress != Py_None) && now - checked_at < signals_checked_every)
            return;
        errno = 0;
        checked_at = now;
        const LockReleased::Retaken retaken(released);
        if (PyErr_CheckSignals() != 0)
            throw PythonError();
        if (after_block)
            report(progress, done, total.get());
    };
    try {
        jumble::convert_file(source.path(), destination.path(), options,
                             std::function<void(std::uint64_t)>(between_blocks));
    } catch (const std::filesystem::filesystem_error& error) {
        const LockReleased::Retaken retaken(released);
        raise_file_error(error, source, destination);
    }
    const LockReleased::Retaken retaken(released);
    report(progress, done, total.get());
}

} // namespace

PyObject* convert_file(PyObject*, PyObject* const* arguments, Py_ssize_t count)
{
    return translated([&] {
        check_count("convert_file", count, 3);
        const Settings settings = settings_of(arguments + 3);
        const jumble::Options options = settings.options(*settings.unit);
        PyObject* const progress = arguments[2];
        if (progress != Py_None && !PyCallable_Check(progress))
            raise(PyExc_TypeError, "progress must be a callable or None, not " + type_name(progress));
        if (is_path(arguments[0]) && is_path(arguments[1]))
            convert_paths(arguments[0], arguments[1], progress, options);
        else
            convert_file_objects(arguments[0], arguments[1], progress, options);
        Py_RETURN_NONE;
    });
}

} // namespace binding
