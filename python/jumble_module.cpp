// The Python module jumble._jumble: the library's conversion for str and
// bytes-like objects, one text or many at once on every core, a converter
// fed in pieces, and the conversion of one file into another.
#include <pybind11/pybind11.h>

#include <jumble/jumble.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

namespace py = pybind11;

namespace {

// Texts at least this long are converted with the interpreter lock let go,
// so that other threads run meanwhile; for shorter ones letting it go and
// taking it back costs more than the conversion.
constexpr std::size_t release_lock_from = 4096;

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

[[noreturn]] void raise(PyObject* type, const std::string& message)
{
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

std::string type_name(py::handle object) { return Py_TYPE(object.ptr())->tp_name; }

// The unit argument: "bytes" or "letters", or None where the type of the
// text decides.
std::optional<jumble::Unit> unit_of(py::handle unit, bool none_allowed)
{
    if (unit.is_none() && none_allowed)
        return std::nullopt;
    if (!PyUnicode_Check(unit.ptr()))
        raise(PyExc_TypeError, "unit must be \"bytes\" or \"letters\", not " + type_name(unit));
    const std::string name = unit.cast<std::string>();
    if (name == "bytes")
        return jumble::Unit::bytes;
    if (name == "letters")
        return jumble::Unit::letters;
    raise(PyExc_ValueError, "unit must be \"bytes\" or \"letters\", not " + py::repr(unit).cast<std::string>());
}

std::uint32_t seed_of(py::handle seed)
{
    if (!PyIndex_Check(seed.ptr()))
        raise(PyExc_TypeError, "seed must be an int, not " + type_name(seed));
    const py::object number = py::reinterpret_steal<py::object>(PyNumber_Index(seed.ptr()));
    if (!number)
        throw py::error_already_set();
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (value == -1 && PyErr_Occurred())
        throw py::error_already_set();
    if (overflow != 0 || value < 0 || value > 0xFFFF'FFFFLL)
        raise(PyExc_ValueError, "seed must be from 0 to 2**32 - 1, not " + py::repr(number).cast<std::string>());
    return static_cast<std::uint32_t>(value);
}

const char* const encode_first = "encode the text first: text.encode() gives its UTF-8, whose letters "
                                 "unit=\"letters\" moves whole";

// A view of a bytes-like object's bytes, exported for as long as this lives:
// the object can neither go nor be resized meanwhile, even while other
// threads run. Only C-contiguous buffers are taken, whatever their item
// type: the bytes of any other are in no single order.
class BufferView {
public:
    explicit BufferView(py::handle object, const char* what)
    {
        if (PyUnicode_Check(object.ptr()))
            raise(PyExc_TypeError, std::string(what) + " takes bytes, not str: " + encode_first);
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_STRIDES) != 0) {
            // An object whose buffer is not C-contiguous may refuse the
            // request with its own error (numpy gives ValueError).
            if (!PyObject_CheckBuffer(object.ptr()) || !PyErr_ExceptionMatches(PyExc_ValueError))
                throw py::error_already_set();
            PyErr_Clear();
            raise(PyExc_BufferError, not_contiguous(object));
        }
        if (!PyBuffer_IsContiguous(&view_, 'C')) {
            PyBuffer_Release(&view_);
            raise(PyExc_BufferError, not_contiguous(object));
        }
    }
    ~BufferView() { PyBuffer_Release(&view_); }
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;

    std::string_view text() const { return {static_cast<const char*>(view_.buf), static_cast<std::size_t>(view_.len)}; }

private:
    static std::string not_contiguous(py::handle object)
    {
        return "the buffer of the " + type_name(object) +
               " is not C-contiguous; pass a contiguous copy, as bytes(memoryview(x)) or numpy.ascontiguousarray(x)";
    }

    Py_buffer view_{};
};

// What a text to convert is, and so what comes back.
enum class Shape : std::uint8_t {
    bytes,     // any bytes-like object: bytes come back
    ascii_str, // a str of ASCII alone, its own bytes its UTF-8: so is the output
    str,       // any other str, converted as its UTF-8, decoded back
};

// The bytes of one text, str or bytes-like, held for as long as this lives.
class Text {
public:
    Text(py::handle object, std::optional<jumble::Unit> unit, const char* what)
    {
        if (PyUnicode_Check(object.ptr())) {
            if (unit == jumble::Unit::bytes)
                raise(PyExc_TypeError, std::string(what) + " converts a str by letters only: " + encode_first +
                                           ", or another encoding for unit=\"bytes\"");
            unit_ = jumble::Unit::letters;
            if (PyUnicode_IS_ASCII(object.ptr())) {
                shape_ = Shape::ascii_str;
                bytes_ = {static_cast<const char*>(PyUnicode_DATA(object.ptr())),
                          static_cast<std::size_t>(PyUnicode_GET_LENGTH(object.ptr()))};
                return;
            }
            shape_ = Shape::str;
            // Strict: a str with lone surrogates has no UTF-8, and the bytes
            // that "surrogatepass" gives for one are three ill-formed letters
            // of their own, which the rule may part.
            PyObject* encoded = PyUnicode_AsUTF8String(object.ptr());
            if (encoded == nullptr)
                throw py::error_already_set();
            encoded_ = py::reinterpret_steal<py::object>(encoded);
            bytes_ = {PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded))};
            return;
        }
        unit_ = unit.value_or(jumble::Unit::bytes);
        shape_ = Shape::bytes;
        if (PyBytes_CheckExact(object.ptr())) {
            bytes_ = {PyBytes_AS_STRING(object.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(object.ptr()))};
            return;
        }
        view_ = std::make_unique<BufferView>(object, what);
        bytes_ = view_->text();
    }

    std::string_view bytes() const { return bytes_; }
    Shape shape() const { return shape_; }
    jumble::Unit unit() const { return unit_; }

private:
    std::string_view bytes_;
    Shape shape_ = Shape::bytes;
    jumble::Unit unit_ = jumble::Unit::bytes;
    py::object encoded_;
    std::unique_ptr<BufferView> view_;
};

// The Python object of an output: bytes, or the str that the UTF-8 of a
// str's letters decodes to. A new reference, or null with the error set.
PyObject* object_of(std::string_view output, Shape shape)
{
    switch (shape) {
    case Shape::bytes:
        return PyBytes_FromStringAndSize(output.data(), static_cast<Py_ssize_t>(output.size()));
    case Shape::ascii_str: {
        PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(output.size()), 127);
        if (text != nullptr)
            std::memcpy(PyUnicode_DATA(text), output.data(), output.size());
        return text;
    }
    case Shape::str:
        return PyUnicode_DecodeUTF8(output.data(), static_cast<Py_ssize_t>(output.size()), "strict");
    }
    return nullptr;
}

py::object steal_or_raise(PyObject* object)
{
    if (object == nullptr)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(object);
}

py::object jumble_text(py::handle data, py::handle unit_argument, py::handle seed_argument)
{
    const std::optional<jumble::Unit> unit = unit_of(unit_argument, true);
    const std::uint32_t seed = seed_of(seed_argument);
    const Text text(data, unit, "jumble_text()");
    const std::size_t size = text.bytes().size();
    const std::size_t bound = jumble::jumble_text_bound(size);
    const jumble::Options options{text.unit(), seed};
    if (text.shape() == Shape::str) {
        const auto out = std::make_unique_for_overwrite<char[]>(bound);
        std::size_t written;
        {
            const LockReleasedFor released(size);
            written = jumble::jumble_text_into(text.bytes(), {out.get(), bound}, options);
        }
        return steal_or_raise(object_of({out.get(), written}, Shape::str));
    }
    // Otherwise the output is written straight into the new object, which
    // no one else can see before it is returned, and then shrunk by the at
    // most 129 bytes of room it had beyond the output.
    const bool is_bytes = text.shape() == Shape::bytes;
    PyObject* out = is_bytes ? PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(bound))
                             : PyUnicode_New(static_cast<Py_ssize_t>(bound), 127);
    py::object owned = steal_or_raise(out);
    char* room = is_bytes ? PyBytes_AS_STRING(out) : static_cast<char*>(PyUnicode_DATA(out));
    std::size_t written;
    {
        const LockReleasedFor released(size);
        written = jumble::jumble_text_into(text.bytes(), {room, bound}, options);
    }
    out = owned.release().ptr();
    // Both free the object when they fail.
    const int failed = is_bytes ? _PyBytes_Resize(&out, static_cast<Py_ssize_t>(written))
                                : PyUnicode_Resize(&out, static_cast<Py_ssize_t>(written));
    if (failed != 0)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(out);
}

// The cores that this process may run on.
unsigned usable_cores()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Calls work() on this thread and on up to `helpers` more, and waits for
// them; rethrows the first exception thrown. Threads that cannot be started
// are done without.
template <class Work>
void on_threads(unsigned helpers, Work work)
{
    std::exception_ptr failure;
    std::mutex failure_mutex;
    const auto guarded = [&] {
        try {
            work();
        } catch (...) {
            const std::lock_guard lock(failure_mutex);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    try {
        threads.reserve(helpers);
        for (unsigned i = 0; i < helpers; ++i)
            threads.emplace_back(guarded);
    } catch (const std::exception&) {
    }
    guarded();
    for (std::thread& thread : threads)
        thread.join();
    if (failure)
        std::rethrow_exception(failure);
}

// Texts in total below this are converted on the calling thread alone:
// starting threads would cost more.
constexpr std::size_t threads_from = 256 * 1024;
// The number of texts that a thread takes at a time.
constexpr std::size_t texts_a_turn = 256;

py::list jumble_texts(py::handle texts_argument, py::handle unit_argument, py::handle seed_argument)
{
    const std::optional<jumble::Unit> unit = unit_of(unit_argument, true);
    const std::uint32_t seed = seed_of(seed_argument);
    if (PyUnicode_Check(texts_argument.ptr()) || PyObject_CheckBuffer(texts_argument.ptr()))
        raise(PyExc_TypeError, "jumble_texts() takes an iterable of texts, not one " + type_name(texts_argument) +
                                   ": use jumble_text() for one text");
    const py::object sequence = steal_or_raise(
        PySequence_Fast(texts_argument.ptr(), "jumble_texts() takes an iterable of str and bytes-like objects"));
    const std::size_t count = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(sequence.ptr()));
    PyObject** items = PySequence_Fast_ITEMS(sequence.ptr());

    std::vector<Text> texts;
    texts.reserve(count);
    // Where each output starts in one block of memory for them all: it is at
    // most one byte longer than its text.
    std::vector<std::size_t> starts(count + 1);
    for (std::size_t i = 0; i < count; ++i) {
        texts.emplace_back(items[i], unit, "jumble_texts()");
        starts[i + 1] = starts[i] + texts.back().bytes().size() + 1;
    }
    std::vector<std::size_t> sizes(count);
    const auto outputs = std::make_unique_for_overwrite<char[]>(starts[count]);

    std::atomic<std::size_t> next{0};
    const auto convert = [&] {
        std::vector<char> room;
        for (;;) {
            const std::size_t first = next.fetch_add(texts_a_turn);
            if (first >= count)
                return;
            for (std::size_t i = first; i < std::min(count, first + texts_a_turn); ++i) {
                const std::string_view text = texts[i].bytes();
                // The conversion's scratch room beyond the output is in a
                // buffer of the thread's, so that the outputs lie close.
                room.resize(std::max(room.size(), jumble::jumble_text_bound(text.size())));
                sizes[i] = jumble::jumble_text_into(text, room, {texts[i].unit(), seed});
                std::memcpy(outputs.get() + starts[i], room.data(), sizes[i]);
            }
        }
    };
    if (starts[count] < threads_from) {
        convert();
    } else {
        const py::gil_scoped_release released;
        const std::size_t turns = (count + texts_a_turn - 1) / texts_a_turn;
        on_threads(static_cast<unsigned>(std::min<std::size_t>(usable_cores(), turns) - 1), convert);
    }

    py::list results(count);
    for (std::size_t i = 0; i < count; ++i) {
        PyObject* result = object_of({outputs.get() + starts[i], sizes[i]}, texts[i].shape());
        if (result == nullptr)
            throw py::error_already_set();
        PyList_SET_ITEM(results.ptr(), static_cast<Py_ssize_t>(i), result);
    }
    return results;
}

py::bytes bytes_of(const std::string& text)
{
    return py::reinterpret_steal<py::bytes>(
        steal_or_raise(PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()))).release());
}

// jumble::Converter for Python: one thread at a time converts, since a
// converter is a sequence of pieces; another that calls it meanwhile waits
// with the interpreter lock let go, so that the first can take it back.
class Converter {
public:
    explicit Converter(jumble::Options options) : converter_(options) { all().insert(this); }
    ~Converter() { all().erase(this); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    py::bytes feed(py::handle piece)
    {
        const BufferView input(piece, "Converter.feed()");
        const std::string_view text = input.text();
        const Lock lock(*this);
        std::string out;
        {
            const LockReleasedFor released(text.size());
            run([&] { converter_.feed(text, out); });
        }
        return bytes_of(out);
    }

    py::bytes finish()
    {
        const Lock lock(*this);
        std::string out;
        run([&] { converter_.finish(out); });
        return bytes_of(out);
    }

    bool ended()
    {
        const Lock lock(*this);
        return converter_.ended();
    }

    // In a child forked while other threads used converters: those threads
    // are not there, so every lock is made anew, and a converter that was
    // in the middle of a call refuses the calls after it.
    static void after_fork_in_child()
    {
        for (Converter* converter : all()) {
            new (&converter->mutex_) std::mutex;
            if (converter->busy_)
                converter->forked_busy_ = true;
            converter->busy_ = false;
        }
    }

private:
    class Lock {
    public:
        explicit Lock(Converter& converter) : converter_(converter), lock_(converter.mutex_, std::try_to_lock)
        {
            if (!lock_.owns_lock()) {
                const py::gil_scoped_release released;
                lock_.lock();
            }
            if (converter_.forked_busy_)
                raise(PyExc_RuntimeError, "this Converter was in the middle of a call in another thread when the "
                                          "process forked, so its text is incomplete here; start a new Converter");
            converter_.busy_ = true;
        }
        ~Lock() { converter_.busy_ = false; }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        Converter& converter_;
        std::unique_lock<std::mutex> lock_;
    };

    template <class Call>
    void run(Call call)
    {
        try {
            call();
        } catch (const std::logic_error& error) {
            if (dynamic_cast<const std::length_error*>(&error) != nullptr)
                throw;
            throw std::runtime_error("this Converter failed in an earlier call, so output would be missing; "
                                     "start a new Converter");
        }
    }

    // Every converter, for after_fork_in_child(); changed and read with the
    // interpreter lock held, which the forking thread holds too.
    static std::unordered_set<Converter*>& all()
    {
        static auto* const converters = new std::unordered_set<Converter*>;
        return *converters;
    }

    jumble::Converter converter_;
    std::mutex mutex_;
    bool busy_ = false;
    bool forked_busy_ = false;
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
        shown_ = steal_or_raise(PyOS_FSPath(object.ptr()));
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
    enum class Kind { none, source, destination, same_file, interrupted, no_memory };
    Kind kind = Kind::none;
    int error = 0;
};

FileFailure failure_of(FileFailure::Kind kind) { return {kind, errno}; }

// Whether a signal's Python handler raised; takes the interpreter lock to
// run the handlers.
bool signal_handler_raised()
{
    const py::gil_scoped_acquire acquired;
    return PyErr_CheckSignals() != 0;
}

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
        if (signal_handler_raised()) {
            interrupted = true;
            return result;
        }
    }
}

bool same_file(const struct stat& one, const struct stat& other)
{
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The block that the file is read in, which the converter reads where it
// lies: four of the program's, which makes up in calls for the copy of the
// output through a string (256 KiB blocks took 1.15 times the program's time
// on a gigabyte, these take as long as it does).
constexpr std::size_t file_block = 1024 * 1024;

// Converts the file at `source` into the file at `destination` with the
// interpreter lock let go. Like the program, a read that fails ends the
// text: what was read before is converted and written, then the failure is
// reported. Signals are looked at after every block, so that a handler that
// raises, as Ctrl-C's does, stops the conversion.
FileFailure convert_file_unlocked(const char* source, const char* destination, jumble::Options options)
{
    using Kind = FileFailure::Kind;
    bool interrupted = false;
    const auto failed = [&interrupted](Kind kind) {
        return interrupted ? FileFailure{Kind::interrupted, 0} : failure_of(kind);
    };

    // One file as both is refused before either is opened, since opening a
    // FIFO waits for the other end, which would be this call itself.
    struct stat source_status {}, destination_status {};
    if (::stat(source, &source_status) == 0 && ::stat(destination, &destination_status) == 0 &&
        same_file(source_status, destination_status))
        return {Kind::same_file, EINVAL};

    Descriptor input(retried_on_signal([&] { return ::open(source, O_RDONLY | O_CLOEXEC); }, interrupted));
    if (!input.is_open())
        return failed(Kind::source);
    if (::fstat(input.get(), &source_status) != 0)
        return failed(Kind::source);
    if (S_ISDIR(source_status.st_mode))
        return {Kind::source, EISDIR};
    // Not truncated on opening: when it is the source, it must stay whole.
    Descriptor output(
        retried_on_signal([&] { return ::open(destination, O_WRONLY | O_CREAT | O_CLOEXEC, 0666); }, interrupted));
    if (!output.is_open())
        return failed(Kind::destination);
    if (::fstat(output.get(), &destination_status) != 0)
        return failed(Kind::destination);
    if (same_file(source_status, destination_status))
        return {Kind::same_file, EINVAL};
    // Devices and pipes have nothing to empty. An empty file is left as it
    // is: truncating even that makes ext4 write the whole new file out when
    // it is closed, which takes longer than the conversion.
    if (S_ISREG(destination_status.st_mode) && destination_status.st_size > 0 && ::ftruncate(output.get(), 0) != 0)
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

    try {
        jumble::Converter converter(options);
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
            // After a failed read the write's failure is the lesser news:
            // the read is reported.
            if (!write_all(out))
                return read_failure.kind != Kind::none ? read_failure : failed(Kind::destination);
            if (read_failure.kind == Kind::none && !ended && signal_handler_raised())
                return {Kind::interrupted, 0};
        }
        if (!output.close() && read_failure.kind == Kind::none)
            return failed(Kind::destination);
        return read_failure;
    } catch (const std::bad_alloc&) {
        return {Kind::no_memory, ENOMEM};
    }
}

py::object same_file_error;

void convert_file(py::handle source, py::handle destination, py::handle unit, py::handle seed)
{
    const jumble::Options options{*unit_of(unit, false), seed_of(seed)};
    const Path source_path(source), destination_path(destination);
    FileFailure failure;
    {
        const py::gil_scoped_release released;
        failure = convert_file_unlocked(source_path.c_str(), destination_path.c_str(), options);
    }
    using Kind = FileFailure::Kind;
    switch (failure.kind) {
    case Kind::none:
        return;
    case Kind::interrupted:
        throw py::error_already_set();
    case Kind::no_memory:
        throw std::bad_alloc();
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
    // pybind11 takes the interpreter lock through PyGILState, which knows the
    // main interpreter alone: in another, calls would wait forever.
    if (PyInterpreterState_Get() != PyInterpreterState_Main())
        raise(PyExc_ImportError, "jumble cannot be imported in a subinterpreter, only in the main interpreter");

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
    module.def("jumble_text", &jumble_text, "jumble_text(text, unit, seed)\n\nSee jumble.jumble_text().");
    module.def("jumble_texts", &jumble_texts, "jumble_texts(texts, unit, seed)\n\nSee jumble.jumble_texts().");
    module.def("convert_file", &convert_file,
               "convert_file(source, destination, unit, seed)\n\nSee jumble.convert_file().");
    module.def(
        "kernel_name", [] { return jumble::kernel_name(); }, "kernel_name()\n\nSee jumble.kernel_name().");
    module.def(
        "unicode_version", [] { return jumble::unicode_version(); },
        "unicode_version()\n\nSee jumble.unicode_version().");

    // Converter.__new__(Converter) without __init__ gives an object that
    // holds no converter; pybind11 would hand the methods uninitialised
    // memory in its place, so they look first.
    const auto checked = [](py::handle self) -> Converter& {
        if (!py::isinstance<Converter>(self))
            raise(PyExc_TypeError, "a Converter is needed, not " + type_name(self));
        auto value = reinterpret_cast<py::detail::instance*>(self.ptr())->get_value_and_holder();
        if (!value.holder_constructed())
            raise(PyExc_TypeError, "this Converter was not initialised: make one with Converter()");
        return *value.value_ptr<Converter>();
    };
    py::class_<Converter>(module, "Converter", R"(Converter(*, unit="bytes", seed=1)

The conversion of a text that comes in pieces, as from a file or a socket:
the output is that of jumble_text() on the pieces put together, wherever
they are cut. Each piece's output holds every word that a separator has
finished, so only the last, unfinished word waits for the next piece; a
converter holds about 1.5 MiB however long a word is. `unit` and `seed` are
those of jumble_text(); unit="letters" converts the letters of UTF-8 bytes,
cut anywhere, inside a letter too. One converter serves one text;
converters are independent of each other. When a call fails, as with
MemoryError, every later call raises RuntimeError, since output would be
missing.

>>> converter = Converter()
>>> converter.feed(b"The qu") + converter.feed(b"ick fox") + converter.finish()
b'The qiuck fox '
>>> converter = Converter(unit="letters")
>>> converter.feed("Привет ".encode())
b'\xd0\x9f\xd0\xb8\xd1\x80\xd0\xb5\xd0\xb2\xd1\x82 '
)")
        .def(py::init([](py::handle unit, py::handle seed) {
                 return std::make_unique<Converter>(jumble::Options{*unit_of(unit, false), seed_of(seed)});
             }),
             py::kw_only(), py::arg("unit") = "bytes", py::arg("seed") = 1,
             "Converter(*, unit=\"bytes\", seed=1)\n\nA converter at the start of a new text.")
        .def(
            "feed", [checked](py::handle self, py::handle piece) { return checked(self).feed(piece); },
            py::arg("piece"), py::pos_only(), R"(feed(piece: Buffer, /) -> bytes

Takes the next piece of the text, any C-contiguous bytes-like object, and
returns the output of every word that a separator has finished; the word
that the piece cuts waits for the next one. Once the text has ended (a
byte 0x1A, or finish()), the rest of the piece and every later piece give
b"".
)")
        .def(
            "finish", [checked](py::handle self) { return checked(self).finish(); }, R"(finish() -> bytes

Ends the text and returns the rest of the output; later calls give b"".
)")
        .def_property_readonly(
            "ended", [checked](py::handle self) { return checked(self).ended(); },
            "Whether the text has ended, at a byte 0x1A or by finish().");
    module.def("_after_fork_in_child", &Converter::after_fork_in_child);
}
