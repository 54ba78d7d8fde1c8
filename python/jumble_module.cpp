// The Python module jumble._jumble: the library's conversion for bytes-like
// objects, a converter fed in pieces, and the conversion of one file into
// another, as the jumble program does it.
#include <pybind11/pybind11.h>

#include <jumble/jumble.hpp>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace py = pybind11;

namespace {

// Texts at least this long are converted with the interpreter lock let go,
// so that other threads run meanwhile; for shorter ones letting it go and
// taking it back costs more than the conversion.
constexpr std::size_t release_lock_from = 4096;

// A bytes-like object's bytes, exported for as long as this lives: the
// object can neither go nor be resized meanwhile, even while other threads
// run.
class Bytes {
public:
    explicit Bytes(py::handle object)
    {
        if (PyUnicode_Check(object.ptr()))
            throw py::type_error(
                "jumble converts bytes, not str: encode the text first, as text.encode('cp1251') for Russian. "
                "In Windows-1251 every letter is one byte, so the letters move whole; in UTF-8 an exchange "
                "can split a Cyrillic letter in two");
        // A simple request: any C-contiguous buffer, whatever its item type;
        // TypeError for an object without one, BufferError for a view that
        // is not contiguous.
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0)
            throw py::error_already_set();
    }
    ~Bytes() { PyBuffer_Release(&view_); }
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;

    std::string_view text() const { return {static_cast<const char*>(view_.buf), static_cast<std::size_t>(view_.len)}; }

private:
    Py_buffer view_;
};

// Lets the interpreter lock go for the lifetime of this object when `size`
// bytes are worth it.
class LockReleasedFor {
public:
    explicit LockReleasedFor(std::size_t size)
    {
        if (size >= release_lock_from)
            released_.emplace();
    }

private:
    std::optional<py::gil_scoped_release> released_;
};

py::bytes bytes_of(const std::string& text) { return py::bytes(text.data(), text.size()); }

py::bytes jumble_text(py::handle data)
{
    const Bytes input(data);
    const std::string_view text = input.text();
    const std::size_t bound = jumble::jumble_text_bound(text.size());
    // The output is written straight into the new bytes object, which no
    // one else can see before it is returned.
    PyObject* out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(bound));
    if (out == nullptr)
        throw py::error_already_set();
    std::size_t size;
    try {
        const LockReleasedFor released(text.size());
        size = jumble::jumble_text_into(text, {PyBytes_AS_STRING(out), bound});
    } catch (...) {
        Py_DECREF(out);
        throw;
    }
    // Shrinks it by the at most 129 bytes of room it had beyond the output.
    if (_PyBytes_Resize(&out, static_cast<Py_ssize_t>(size)) != 0)
        throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(out);
}

// jumble::Converter for Python: one thread at a time converts, since a
// converter is a sequence of pieces; another that calls it meanwhile waits
// with the interpreter lock let go, so that the first can take it back.
class Converter {
public:
    py::bytes feed(py::handle piece)
    {
        const Bytes input(piece);
        const std::string_view text = input.text();
        const Lock lock(mutex_);
        std::string out;
        {
            const LockReleasedFor released(text.size());
            converter_.feed(text, out);
        }
        return bytes_of(out);
    }

    py::bytes finish()
    {
        const Lock lock(mutex_);
        std::string out;
        converter_.finish(out);
        return bytes_of(out);
    }

    bool ended()
    {
        const Lock lock(mutex_);
        return converter_.ended();
    }

private:
    class Lock {
    public:
        explicit Lock(std::mutex& mutex) : lock_(mutex, std::try_to_lock)
        {
            if (!lock_.owns_lock()) {
                const py::gil_scoped_release released;
                lock_.lock();
            }
        }

    private:
        std::unique_lock<std::mutex> lock_;
    };

    jumble::Converter converter_;
    std::mutex mutex_;
};

// A file path as the operating system takes it, from str, bytes or
// os.PathLike, and as an error about it shows it.
class Path {
public:
    explicit Path(py::handle object)
    {
        PyObject* encoded = nullptr;
        if (PyUnicode_FSConverter(object.ptr(), &encoded) == 0)
            throw py::error_already_set();
        encoded_ = py::reinterpret_steal<py::bytes>(encoded);
        // os.fspath() of the object: the str or bytes that OSError shows.
        PyObject* shown = PyOS_FSPath(object.ptr());
        if (shown == nullptr)
            throw py::error_already_set();
        shown_ = py::reinterpret_steal<py::object>(shown);
    }

    const char* c_str() const { return PyBytes_AS_STRING(encoded_.ptr()); }
    py::handle shown() const { return shown_; }

private:
    py::bytes encoded_;
    py::object shown_;
};

// A file descriptor that is closed once, and whose closing can be checked.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return descriptor_; }
    bool is_open() const { return descriptor_ >= 0; }
    // False, with errno set, when closing fails.
    bool close()
    {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        return ::close(descriptor) == 0;
    }

private:
    int descriptor_ = -1;
};

// What went wrong in convert_file, and with which file; raised once the
// interpreter lock is back.
struct FileFailure {
    enum class Kind { none, source, destination, same_file, interrupted };
    Kind kind = Kind::none;
    int error = 0;
};

FileFailure failure_of(FileFailure::Kind kind) { return {kind, errno}; }

// Calls `call` again while a signal interrupts it, unless the signal's
// Python handler raises: then `interrupted` is set and `call`'s failure
// returned.
template <class Call>
auto retried_on_signal(Call call, bool& interrupted)
{
    for (;;) {
        const auto result = call();
        if (result >= 0 || errno != EINTR)
            return result;
        const py::gil_scoped_acquire acquired;
        if (PyErr_CheckSignals() != 0) {
            interrupted = true;
            return result;
        }
    }
}

// The block that the file is read in, which the converter reads where it
// lies: four of the program's, which makes up in calls for the copy of the
// output through a string (256 KiB blocks took 1.15 times the program's time
// on a gigabyte, these take as long as it does).
constexpr std::size_t file_block = 1024 * 1024;

// Converts the file at `source` into the file at `destination` with the
// interpreter lock let go. Like the program, a read that fails ends the
// text: what was read before is converted and written, then the failure is
// reported.
FileFailure convert_file_unlocked(const char* source, const char* destination)
{
    using Kind = FileFailure::Kind;
    bool interrupted = false;
    const auto failed = [&interrupted](Kind kind) {
        return interrupted ? FileFailure{Kind::interrupted, 0} : failure_of(kind);
    };

    Descriptor input(retried_on_signal([&] { return ::open(source, O_RDONLY | O_CLOEXEC); }, interrupted));
    if (!input.is_open())
        return failed(Kind::source);
    struct stat input_status {};
    if (::fstat(input.get(), &input_status) != 0)
        return failed(Kind::source);
    if (S_ISDIR(input_status.st_mode))
        return {Kind::source, EISDIR};
    // Not truncated on opening: when it is the source, it must stay whole.
    Descriptor output(
        retried_on_signal([&] { return ::open(destination, O_WRONLY | O_CREAT | O_CLOEXEC, 0666); }, interrupted));
    if (!output.is_open())
        return failed(Kind::destination);
    struct stat output_status {};
    if (::fstat(output.get(), &output_status) != 0)
        return failed(Kind::destination);
    if (output_status.st_dev == input_status.st_dev && output_status.st_ino == input_status.st_ino)
        return {Kind::same_file, EINVAL};
    // Devices and pipes have nothing to empty. An empty file is left as it
    // is: truncating even that makes ext4 write the whole new file out when
    // it is closed, which takes longer than the conversion.
    if (S_ISREG(output_status.st_mode) && output_status.st_size > 0 && ::ftruncate(output.get(), 0) != 0)
        return failed(Kind::destination);

    const auto write_all = [&](const std::string& bytes) {
        for (std::size_t written = 0; written < bytes.size();) {
            const ssize_t count = retried_on_signal(
                [&] { return ::write(output.get(), bytes.data() + written, bytes.size() - written); }, interrupted);
            if (count < 0)
                return false;
            written += static_cast<std::size_t>(count);
        }
        return true;
    };

    jumble::Converter converter;
    const auto block = std::make_unique_for_overwrite<char[]>(file_block);
    std::string out;
    FileFailure read_failure;
    bool ended = false;
    while (!ended) {
        const ssize_t count =
            retried_on_signal([&] { return ::read(input.get(), block.get(), file_block); }, interrupted);
        out.clear();
        if (count > 0) {
            ended = converter.feed({block.get(), static_cast<std::size_t>(count)}, out);
        } else {
            if (count < 0)
                read_failure = failed(Kind::source);
            converter.finish(out);
            ended = true;
        }
        // After a failed read the write's failure is the lesser news: the
        // read is reported.
        if (!write_all(out))
            return read_failure.kind != Kind::none ? read_failure : failed(Kind::destination);
    }
    if (!output.close() && read_failure.kind == Kind::none)
        return failed(Kind::destination);
    return read_failure;
}

py::object same_file_error;

void convert_file(py::handle source, py::handle destination)
{
    const Path source_path(source), destination_path(destination);
    FileFailure failure;
    {
        const py::gil_scoped_release released;
        failure = convert_file_unlocked(source_path.c_str(), destination_path.c_str());
    }
    using Kind = FileFailure::Kind;
    switch (failure.kind) {
    case Kind::none:
        return;
    case Kind::interrupted:
        throw py::error_already_set();
    case Kind::same_file:
        PyErr_SetObject(same_file_error.ptr(),
                        py::make_tuple(failure.error, "the source and the destination are the same file",
                                       source_path.shown(), py::none(), destination_path.shown())
                            .ptr());
        throw py::error_already_set();
    case Kind::source:
    case Kind::destination:
        errno = failure.error;
        PyErr_SetFromErrnoWithFilenameObject(
            PyExc_OSError, (failure.kind == Kind::source ? source_path : destination_path).shown().ptr());
        throw py::error_already_set();
    }
}

} // namespace

PYBIND11_MODULE(_jumble, module)
{
    // The signatures are written out in the documentation, in Python's
    // types rather than the binding's.
    py::options options;
    options.disable_function_signatures();

    module.doc() = "The conversion of the jumble library; import it as jumble.";
    module.attr("__version__") = JUMBLE_VERSION;

    same_file_error = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "jumble.SameFileError", "convert_file() was given one file as both the source and the destination.",
        PyExc_OSError, nullptr));
    if (!same_file_error)
        throw py::error_already_set();
    module.attr("SameFileError") = same_file_error;

    // The functions are wrapped in jumble/__init__.py, where they are
    // documented, and from where pickle finds them by name.
    module.def("jumble_text", &jumble_text, py::arg("data"), "jumble_text(data, /)\n\nSee jumble.jumble_text().");

    py::class_<Converter>(module, "Converter", R"(Converter()

The conversion of a text that comes in pieces, as from a file or a socket:
the output is that of jumble_text() on the pieces put together, wherever
they are cut, and a converter holds about 1.5 MiB however long a word is.
One converter serves one text; converters are independent of each other.

>>> converter = Converter()
>>> converter.feed(b"The qu") + converter.feed(b"ick fox") + converter.finish()
b'The qiuck fox '
)")
        .def(py::init<>(), "Converter()\n\nA converter at the start of a new text.")
        .def("feed", &Converter::feed, py::arg("piece"), R"(feed(piece: Buffer, /) -> bytes

Takes the next piece of the text, any bytes-like object, and returns the
output that is ready; a word that the piece cuts waits for the next one.
Once the text has ended (a byte 0x1A, or finish()), the rest of the piece
and every later piece give b"".
)")
        .def("finish", &Converter::finish, R"(finish() -> bytes

Ends the text and returns the rest of the output; later calls give b"".
)")
        .def_property_readonly("ended", &Converter::ended,
                               "Whether the text has ended, at a byte 0x1A or by finish().");

    module.def("convert_file", &convert_file, py::arg("source"), py::arg("destination"),
               "convert_file(source, destination)\n\nSee jumble.convert_file().");
    module.def(
        "kernel_name", [] { return jumble::kernel_name(); }, "kernel_name()\n\nSee jumble.kernel_name().");
}
