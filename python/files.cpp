// convert_file(source, destination, unit, seed): the library's conversion
// of one file into another, with the interpreter lock let go, Python's
// signal handlers run between blocks, and its errors as Python's OSErrors.
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "arguments.hpp"
#include "calls.hpp"
#include "errors.hpp"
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

} // namespace

PyObject* convert_file(PyObject*, PyObject* const* arguments, Py_ssize_t count)
{
    return translated([&] {
        check_count("convert_file", count, 2);
        const Settings settings = settings_of(arguments + 2);
        const jumble::Options options = settings.options(*settings.unit);
        const Path source(arguments[0]), destination(arguments[1]);
        LockReleased released;
        // Called after each block and on every interruption by a signal,
        // when errno is EINTR; the handlers' exception stops the conversion.
        auto checked_at = std::chrono::steady_clock::now();
        const auto run_signal_handlers = [&] {
            const auto now = std::chrono::steady_clock::now();
            if (errno != EINTR && now - checked_at < signals_checked_every)
                return;
            errno = 0;
            checked_at = now;
            const LockReleased::Retaken retaken(released);
            if (PyErr_CheckSignals() != 0)
                throw PythonError();
        };
        try {
            jumble::convert_file(source.path(), destination.path(), options, run_signal_handlers);
        } catch (const std::filesystem::filesystem_error& error) {
            const LockReleased::Retaken retaken(released);
            raise_file_error(error, source, destination);
        }
        Py_RETURN_NONE;
    });
}

} // namespace binding
