// The Python module jumble._jumble: the library's conversion for str and
// bytes-like objects, one text or many at once on every core, a converter
// fed in pieces, and the library's conversion of one file into another, its
// errors as Python's.
#include <pybind11/pybind11.h>

#include <jumble/jumble.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sched.h>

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

// The layout argument: "words" or "kept".
jumble::Layout layout_of(py::handle layout)
{
    if (PyUnicode_Check(layout.ptr())) {
        const std::string name = layout.cast<std::string>();
        if (name == "words")
            return jumble::Layout::words;
        if (name == "kept")
            return jumble::Layout::kept;
    }
    raise(PyExc_ValueError, "layout must be \"words\" or \"kept\", not " + py::repr(layout).cast<std::string>());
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
        // A buffer of any layout is asked for: one that is not C-contiguous
        // is refused below, with a hint, and an object that has no buffer
        // now, as a released memoryview or a closed mmap, raises its own
        // error, which says what is wrong.
        if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_STRIDES) != 0)
            throw py::error_already_set();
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

// Where the bytes of a text are, or the characters of a str not of ASCII
// alone, for as long as its object lives unchanged.
struct Source {
    const char* data;
    // Bytes, or characters of a str.
    std::size_t size;
    Shape shape;
    // The bytes of each character of a str.
    std::uint8_t kind = 1;
};

// The source of `object`, a str or a bytes-like object that `what` takes;
// `export_view(object)` makes the view through which any bytes-like object
// other than bytes is read, which must outlive the reading.
template <class ExportView>
Source source_of(py::handle object, std::optional<jumble::Unit> unit, const char* what, ExportView export_view)
{
    if (PyUnicode_Check(object.ptr())) {
        if (unit == jumble::Unit::bytes)
            raise(PyExc_TypeError, std::string(what) + " converts a str by letters only: " + encode_first +
                                       ", or another encoding for unit=\"bytes\"");
        if (PyUnicode_READY(object.ptr()) != 0)
            throw py::error_already_set();
        const auto* data = static_cast<const char*>(PyUnicode_DATA(object.ptr()));
        const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(object.ptr()));
        if (PyUnicode_IS_ASCII(object.ptr()))
            return {data, length, Shape::ascii_str};
        return {data, length, Shape::str, static_cast<std::uint8_t>(PyUnicode_KIND(object.ptr()))};
    }
    if (PyBytes_CheckExact(object.ptr()))
        return {PyBytes_AS_STRING(object.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(object.ptr())),
                Shape::bytes};
    const std::string_view bytes = export_view(object).text();
    return {bytes.data(), bytes.size(), Shape::bytes};
}

// The unit that converts a text: a str's letters, or the one asked for,
// bytes by default.
jumble::Unit unit_for(Shape shape, std::optional<jumble::Unit> unit)
{
    return shape == Shape::bytes ? unit.value_or(jumble::Unit::bytes) : jumble::Unit::letters;
}

// The bytes of one text, str or bytes-like, held for as long as this lives:
// of a str not of ASCII alone, its UTF-8.
class Text {
public:
    Text(py::handle object, std::optional<jumble::Unit> unit, const char* what)
    {
        const Source source = source_of(object, unit, what, [&](py::handle exported) -> const BufferView& {
            return view_.emplace(exported, what);
        });
        shape_ = source.shape;
        unit_ = unit_for(shape_, unit);
        bytes_ = {source.data, source.size};
        if (shape_ != Shape::str)
            return;
        // Strict: a str with lone surrogates has no UTF-8, and the bytes
        // that "surrogatepass" gives for one are three ill-formed letters
        // of their own, which the rule may part.
        PyObject* encoded = PyUnicode_AsUTF8String(object.ptr());
        if (encoded == nullptr)
            throw py::error_already_set();
        encoded_ = py::reinterpret_steal<py::object>(encoded);
        bytes_ = {PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded))};
    }

    std::string_view bytes() const { return bytes_; }
    Shape shape() const { return shape_; }
    jumble::Unit unit() const { return unit_; }

private:
    std::optional<BufferView> view_;
    py::object encoded_;
    std::string_view bytes_;
    Shape shape_ = Shape::bytes;
    jumble::Unit unit_ = jumble::Unit::bytes;
};

py::object steal_or_raise(PyObject* object)
{
    if (object == nullptr)
        throw py::error_already_set();
    return py::reinterpret_steal<py::object>(object);
}

py::object jumble_text(py::handle data, py::handle unit_argument, py::handle seed_argument, py::handle layout_argument)
{
    const std::optional<jumble::Unit> unit = unit_of(unit_argument, true);
    const std::uint32_t seed = seed_of(seed_argument);
    const jumble::Layout layout = layout_of(layout_argument);
    const Text text(data, unit, "jumble_text()");
    const std::size_t size = text.bytes().size();
    const std::size_t bound = jumble::jumble_text_bound(size);
    const jumble::Options options{text.unit(), seed, layout};
    if (text.shape() == Shape::str) {
        const auto out = std::make_unique_for_overwrite<char[]>(bound);
        std::size_t written;
        {
            const LockReleasedFor released(size);
            written = jumble::jumble_text_into(text.bytes(), {out.get(), bound}, options);
        }
        return steal_or_raise(PyUnicode_DecodeUTF8(out.get(), static_cast<Py_ssize_t>(written), "strict"));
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

// The UTF-8 of `text`'s characters, appended to `out`; false when one is a
// lone surrogate, which UTF-8 cannot hold.
template <class Character>
bool utf8_of(const Character* text, std::size_t length, std::vector<char>& out)
{
    out.clear();
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint32_t c = text[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.insert(out.end(), {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))});
        } else if (c < 0x10000) {
            if (c >= 0xD800 && c < 0xE000)
                return false;
            out.insert(out.end(), {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                                   static_cast<char>(0x80 | (c & 0x3F))});
        } else {
            out.insert(out.end(), {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
                                   static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))});
        }
    }
    return true;
}

// Decodes the well-formed UTF-8 `text` into at most `room` characters at
// `out`; returns how many, and the largest.
template <class Character>
std::pair<std::size_t, std::uint32_t> decode_utf8(std::string_view text, Character* out, std::size_t room)
{
    std::size_t count = 0;
    std::uint32_t largest = 0;
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = at + text.size();
    while (at < end && count < room) {
        std::uint32_t c = *at;
        const int continuations = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
        if (end - at <= continuations)
            break;
        c &= continuations == 0 ? 0x7F : 0x3F >> continuations;
        for (int k = 1; k <= continuations; ++k)
            c = c << 6 | (at[k] & 0x3F);
        at += 1 + continuations;
        largest = std::max(largest, c);
        out[count++] = static_cast<Character>(c);
    }
    return {count, largest};
}

// Texts in total at least this long are converted on more threads than
// the calling one: for less, starting threads would cost more.
constexpr std::size_t threads_from = 256 * 1024;
// A batch of jumble_texts() ends at this many texts, or once its texts hold
// this many bytes: enough that waking the helpers for it costs little, few
// enough that its outputs are still in the caches when they are copied
// into their objects.
constexpr std::size_t most_texts_a_batch = 8192;
constexpr std::size_t batch_bytes = 1 << 20;
// Texts of at least this many bytes are converted straight into their
// output objects, made as large as the conversion needs and shrunk: for
// them a copy by the calling thread, which holds the lock, costs more than
// the shrinking (the system maps in the new pages of a large output as the
// copy first writes them), and would double their memory.
constexpr std::size_t in_place_from = 1024;
// The stack of a helper: the conversion needs a few KiB. Threads with the
// default stacks of 8 MiB can take up what address space a limit leaves,
// and a thread that then cannot allocate the C++ runtime's state for its
// first exception ends the process.
constexpr std::size_t helper_stack = 512 * 1024;

// The first exception that a thread throws allocates the C++ runtime's
// state for the thread (thread-local data of the C++ library, which was
// loaded with this module, so that each thread allocates its own block when
// it first touches it), and the C library ends the process when that
// allocation fails. So each thread of jumble_texts() allocates that state
// before it converts, and a helper only where it cannot fail.
void allocate_exception_state() { static_cast<void>(std::current_exception()); }

// Whether this thread's thread-local data can be allocated. The C library
// allocates the C++ library's block, a few dozen bytes, with malloc; so a
// block of each small size is taken and given back first, which malloc
// then keeps in this thread's own cache for the next request of that size,
// where no other thread can take it.
bool exception_state_allocated()
{
    constexpr std::size_t sizes = 64, step = 16;
    void* room[sizes];
    std::size_t taken = 0;
    while (taken < sizes && (room[taken] = std::malloc((taken + 1) * step)) != nullptr)
        ++taken;
    for (std::size_t i = 0; i < taken; ++i)
        std::free(room[i]);
    if (taken < sizes)
        return false;
    allocate_exception_state();
    return true;
}

// Garbage collection turned off for as long as this lives, if it was on.
class CollectionPaused {
public:
    CollectionPaused() : gc_(py::module_::import("gc"))
    {
        on_ = gc_.attr("isenabled")().cast<bool>();
        if (on_)
            gc_.attr("disable")();
    }
    ~CollectionPaused()
    {
        if (!on_)
            return;
        if (PyObject* done = PyObject_CallMethod(gc_.ptr(), "enable", nullptr))
            Py_DECREF(done);
        else
            PyErr_WriteUnraisable(gc_.ptr());
    }
    CollectionPaused(const CollectionPaused&) = delete;
    CollectionPaused& operator=(const CollectionPaused&) = delete;

private:
    py::module_ gc_;
    bool on_;
};

// One text of jumble_texts() and its output.
struct Item {
    Source source;
    // Where the output starts in its batch's room.
    std::size_t at;
    // The object that a long text is converted into, the batch's until its
    // output is made.
    PyObject* output = nullptr;
    // Of the output: bytes, or for a str, characters.
    std::size_t size = 0;
    // The largest character of a str's output.
    std::uint32_t largest = 0;
    // A str had lone surrogates, and so no UTF-8.
    bool unencodable = false;
};

// The room of a text's output: what jumble_text_into needs, or for a str
// one character more than the text has, as wide as its own.
std::size_t room_for(const Source& source)
{
    const std::size_t room =
        source.shape == Shape::str ? (source.size + 1) * source.kind : jumble::jumble_text_bound(source.size);
    // Each output starts where a character of any kind may.
    return (room + alignof(Py_UCS4) - 1) / alignof(Py_UCS4) * alignof(Py_UCS4);
}

// Consecutive texts of jumble_texts(), converted together: the short ones
// into one room, from where their outputs are copied into objects of their
// exact size.
struct Batch {
    Batch() = default;
    ~Batch() { clear(); }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Frees the objects made in advance that no output took.
    void clear()
    {
        for (Item& item : items)
            Py_CLEAR(item.output);
        items.clear();
    }

    std::vector<Item> items;
    // The views of its bytes-like objects other than bytes.
    std::deque<BufferView> views;
    std::unique_ptr<char[]> room;
    std::size_t room_size = 0;
    // The position of its first text among all.
    std::size_t first = 0;
    // The bytes of its texts, and of those converted in place.
    std::size_t bytes = 0;
    std::size_t in_place_bytes = 0;
    std::size_t texts_a_turn = 1;
    std::atomic<std::size_t> turns_done{0};
};

// The conversion of a str not of ASCII alone into `out`, as characters of
// its own kind.
template <class Character>
void convert_str(Item& item, char* out, std::uint32_t seed, jumble::Layout layout, std::vector<char>& utf8,
                 std::vector<char>& converted)
{
    if (!utf8_of(reinterpret_cast<const Character*>(item.source.data), item.source.size, utf8)) {
        item.unencodable = true;
        return;
    }
    converted.resize(std::max(converted.size(), jumble::jumble_text_bound(utf8.size())));
    const std::size_t size =
        jumble::jumble_text_into({utf8.data(), utf8.size()}, converted, {jumble::Unit::letters, seed, layout});
    const auto [count, largest] =
        decode_utf8({converted.data(), size}, reinterpret_cast<Character*>(out), item.source.size + 1);
    item.size = count;
    item.largest = largest;
}

// The object that a long text is converted into.
PyObject* in_place_output(const Source& source, PyObject* text)
{
    const auto bound = static_cast<Py_ssize_t>(jumble::jumble_text_bound(source.size));
    switch (source.shape) {
    case Shape::bytes:
        return PyBytes_FromStringAndSize(nullptr, bound);
    case Shape::ascii_str:
        return PyUnicode_New(bound, 127);
    case Shape::str:
        break;
    }
    return PyUnicode_New(static_cast<Py_ssize_t>(source.size + 1), PyUnicode_MAX_CHAR_VALUE(text));
}

// Where the output of `item` is written.
char* output_room(const Item& item, char* room)
{
    if (item.output == nullptr)
        return room + item.at;
    return item.source.shape == Shape::bytes ? PyBytes_AS_STRING(item.output)
                                             : static_cast<char*>(PyUnicode_DATA(item.output));
}

// The largest character that a str of the kind holding `largest` may hold,
// as PyUnicode_New takes it: CPython makes each str of the narrowest kind
// for its widest character, and marks one of ASCII alone as such.
Py_UCS4 widest_of_kind(std::uint32_t largest)
{
    return largest < 0x80 ? 0x7F : largest < 0x100 ? 0xFF : largest < 0x10000 ? 0xFFFF : 0x10FFFF;
}

// The object of a converted text's output, or null with the error set. The
// object made in advance for it, if any, is returned or freed.
PyObject* output_of(Item& item, char* room, PyObject* text)
{
    const auto size = static_cast<Py_ssize_t>(item.size);
    const char* const out = output_room(item, room);
    py::object made = py::reinterpret_steal<py::object>(std::exchange(item.output, nullptr));
    // The object made in advance shrunk to the output, in place: it is this
    // call's alone. Both free the object when they fail.
    const auto resized = [&]() -> PyObject* {
        PyObject* output = made.release().ptr();
        if ((item.source.shape == Shape::bytes ? _PyBytes_Resize(&output, size) : PyUnicode_Resize(&output, size)) != 0)
            return nullptr;
        return output;
    };
    if (item.source.shape == Shape::bytes)
        return made ? resized() : PyBytes_FromStringAndSize(out, size);
    if (item.source.shape == Shape::ascii_str) {
        if (made)
            return resized();
        PyObject* output = PyUnicode_New(size, 0x7F);
        if (output != nullptr)
            std::memcpy(PyUnicode_DATA(output), out, item.size);
        return output;
    }
    if (item.unencodable) {
        // Raises UnicodeEncodeError, naming the character.
        Py_XDECREF(PyUnicode_AsUTF8String(text));
        return nullptr;
    }
    // The output has the text's characters, but an end of text may have cut
    // off its widest: then it is a str of a narrower kind, or of ASCII.
    const Py_UCS4 widest = widest_of_kind(item.largest);
    if (made && PyUnicode_MAX_CHAR_VALUE(made.ptr()) == widest)
        return resized();
    const unsigned kind = widest < 0x100 ? 1 : widest < 0x10000 ? 2 : 4;
    if (kind != item.source.kind)
        return PyUnicode_FromKindAndData(static_cast<int>(item.source.kind), out, size);
    PyObject* output = PyUnicode_New(size, widest);
    if (output != nullptr)
        std::memcpy(PyUnicode_DATA(output), out, item.size * kind);
    return output;
}

// jumble_texts() on the texts of a list or tuple, in batches: while the
// calling thread, holding the interpreter lock, takes the texts of one
// batch and makes the output objects of the one before, the helpers convert
// the texts taken, a turn of consecutive texts at a time. The calling
// thread converts what is left when it needs a batch, with the lock let go
// if the batch has long texts. Helpers that cannot be started are done
// without.
class TextsConversion {
public:
    // `texts` is a list or tuple; `callers` says whether it is the caller's.
    TextsConversion(py::object texts, bool callers, std::optional<jumble::Unit> unit, std::uint32_t seed,
                    jumble::Layout layout)
            : texts_(std::move(texts)), callers_list_(callers && PyList_Check(texts_.ptr())),
              count_(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(texts_.ptr()))), unit_(unit), seed_(seed),
              layout_(layout), cores_(usable_cores()), turns_a_batch_(4 * cores_)
    {
        allocate_exception_state();
        for (Batch& batch : batches_)
            batch.items.reserve(std::min(count_, most_texts_a_batch));
    }
    ~TextsConversion()
    {
        {
            const std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        work_.notify_all();
        for (const pthread_t helper : helpers_)
            pthread_join(helper, nullptr);
    }
    TextsConversion(const TextsConversion&) = delete;
    TextsConversion& operator=(const TextsConversion&) = delete;

    py::list run()
    {
        py::list results(count_);
        // Making a list may run finalizers, which may change the caller's.
        if (static_cast<std::size_t>(PySequence_Fast_GET_SIZE(texts_.ptr())) != count_)
            raise(PyExc_RuntimeError, "the list of texts changed size during jumble_texts()");
        if (count_ == 0)
            return results;
        take(batches_[0]);
        publish(0);
        for (std::size_t number = 0;; ++number) {
            const bool more = taken_ < count_;
            if (more) {
                take(batches_[(number + 1) % 2]);
                publish(number + 1);
            }
            finish(number);
            make_outputs(batches_[number % 2], results);
            if (!more)
                return results;
        }
    }

private:
    // Takes the next texts into `batch`, whose outputs have been made.
    void take(Batch& batch)
    {
        batch.clear();
        batch.first = taken_;
        batch.bytes = 0;
        batch.in_place_bytes = 0;
        std::size_t room = 0;
        while (taken_ < count_ && batch.items.size() < most_texts_a_batch && room < batch_bytes) {
            PyObject* const text = PySequence_Fast_GET_ITEM(texts_.ptr(), taken_);
            if (!PyUnicode_Check(text) && !PyObject_CheckBuffer(text))
                raise(PyExc_TypeError, "item " + std::to_string(taken_) + " is " + type_name(text) +
                                           "; jumble_texts takes str or bytes-like objects");
            const Source source = source_of(text, unit_, "jumble_texts()", [&](py::handle object) -> const BufferView& {
                own_texts();
                return batch.views.emplace_back(object, "jumble_texts()");
            });
            Item& item = batch.items.emplace_back(Item{source, room});
            const std::size_t bytes = source.size * source.kind;
            if (bytes >= in_place_from) {
                item.output = steal_or_raise(in_place_output(source, text)).release().ptr();
                batch.in_place_bytes += bytes;
            } else {
                room += room_for(source);
            }
            batch.bytes += bytes;
            ++taken_;
        }
        if (batch.room_size < room) {
            batch.room.reset();
            batch.room = std::make_unique_for_overwrite<char[]>(room);
            batch.room_size = room;
        }
        batch.texts_a_turn = std::max<std::size_t>(1, (batch.items.size() + turns_a_batch_ - 1) / turns_a_batch_);
        total_ += batch.bytes;
    }

    // Lets the turns of batch `number` be taken.
    void publish(std::size_t number)
    {
        if (helpers_.empty() && total_ >= threads_from)
            start_helpers();
        {
            const std::lock_guard lock(mutex_);
            published_ = (number + 1) * turns_a_batch_;
        }
        work_.notify_one();
    }

    // Starts as many helpers as there are other cores, or texts taken but
    // one, or as can be started.
    void start_helpers()
    {
        const std::size_t wanted = std::min<std::size_t>(cores_, taken_) - 1;
        if (wanted == 0)
            return;
        // While helpers read texts that the caller's list holds, the only
        // code of others that may run is a finalizer, as when an error is
        // made, which may change the list and free them; so none runs.
        if (callers_list_)
            collection_paused_.emplace();
        try {
            helpers_.reserve(wanted);
        } catch (const std::bad_alloc&) {
            return;
        }
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0)
            return;
        pthread_t helper;
        const auto start = [](void* self) -> void* {
            static_cast<TextsConversion*>(self)->help();
            return nullptr;
        };
        if (pthread_attr_setstacksize(&attributes, helper_stack) == 0) {
            while (helpers_.size() < wanted && pthread_create(&helper, &attributes, start, this) == 0)
                helpers_.push_back(helper);
        }
        pthread_attr_destroy(&attributes);
        std::unique_lock lock(mutex_);
        started_.wait(lock, [&] { return ready_ + left_ == helpers_.size(); });
    }

    // Converts what is left of batch `number`, and waits for its turns that
    // helpers are converting; rethrows the first exception of a turn.
    void finish(std::size_t number)
    {
        Batch& batch = batches_[number % 2];
        if (batch.turns_done < turns_a_batch_) {
            // Waiting for long texts is worth letting the lock go; short
            // ones are converted about as fast as their outputs are made.
            std::optional<py::gil_scoped_release> released;
            if (batch.in_place_bytes > 0) {
                own_texts();
                released.emplace();
            }
            for (std::size_t turn; claim((number + 1) * turns_a_batch_, turn);)
                convert_turn(turn, utf8_, converted_);
            std::unique_lock lock(mutex_);
            batch_done_.wait(lock, [&] { return batch.turns_done == turns_a_batch_; });
        }
        batch.turns_done = 0;
        const std::lock_guard lock(mutex_);
        if (failure_)
            std::rethrow_exception(failure_);
    }

    void make_outputs(Batch& batch, py::list& results)
    {
        for (std::size_t i = 0; i < batch.items.size(); ++i) {
            const std::size_t position = batch.first + i;
            PyObject* output =
                output_of(batch.items[i], batch.room.get(), PySequence_Fast_GET_ITEM(texts_.ptr(), position));
            if (output == nullptr)
                throw py::error_already_set();
            PyList_SET_ITEM(results.ptr(), static_cast<Py_ssize_t>(position), output);
        }
        batch.views.clear();
    }

    // Makes the texts a list of this call's own if they are the caller's,
    // before code that may change that list can run: a buffer's exporter,
    // or other threads while the lock is let go. The copy keeps each text.
    void own_texts()
    {
        if (!callers_list_)
            return;
        texts_ = steal_or_raise(PyList_GetSlice(texts_.ptr(), 0, PY_SSIZE_T_MAX));
        callers_list_ = false;
        collection_paused_.reset();
    }

    // The next turn published before `end`, if there is one.
    bool claim(std::size_t end, std::size_t& turn)
    {
        std::size_t next = next_turn_;
        while (next < std::min(end, published_.load()))
            if (next_turn_.compare_exchange_weak(next, next + 1)) {
                turn = next;
                return true;
            }
        return false;
    }

    // Converts the texts of a turn, unless the conversion has stopped; the
    // scratch room is the thread's, and the UTF-8 of a str.
    void convert_turn(std::size_t turn, std::vector<char>& utf8, std::vector<char>& converted)
    {
        Batch& batch = batches_[turn / turns_a_batch_ % 2];
        const std::size_t begin = turn % turns_a_batch_ * batch.texts_a_turn;
        const std::size_t end = std::min(batch.items.size(), begin + batch.texts_a_turn);
        try {
            for (std::size_t i = begin; i < end && !stopped_; ++i) {
                Item& item = batch.items[i];
                char* const out = output_room(item, batch.room.get());
                if (item.source.shape != Shape::str) {
                    item.size = jumble::jumble_text_into({item.source.data, item.source.size},
                                                         {out, jumble::jumble_text_bound(item.source.size)},
                                                         {unit_for(item.source.shape, unit_), seed_, layout_});
                } else if (item.source.kind == PyUnicode_1BYTE_KIND) {
                    convert_str<Py_UCS1>(item, out, seed_, layout_, utf8, converted);
                } else if (item.source.kind == PyUnicode_2BYTE_KIND) {
                    convert_str<Py_UCS2>(item, out, seed_, layout_, utf8, converted);
                } else {
                    convert_str<Py_UCS4>(item, out, seed_, layout_, utf8, converted);
                }
            }
        } catch (...) {
            const std::lock_guard lock(mutex_);
            if (!failure_)
                failure_ = std::current_exception();
            stopped_ = true;
        }
        if (batch.turns_done.fetch_add(1) + 1 == turns_a_batch_) {
            const std::lock_guard lock(mutex_);
            batch_done_.notify_all();
        }
    }

    void help()
    {
        // A helper that finds no room leaves the work to the others and
        // the calling thread.
        const bool allocated = exception_state_allocated();
        {
            const std::lock_guard lock(mutex_);
            ++(allocated ? ready_ : left_);
        }
        started_.notify_one();
        if (!allocated)
            return;
        std::vector<char> utf8, converted;
        for (;;) {
            std::size_t turn;
            if (claim(SIZE_MAX, turn)) {
                // Each helper wakes the next while turns are left, so that
                // the calling thread wakes only one.
                if (sleeping_ > 0 && next_turn_ < published_)
                    work_.notify_one();
                convert_turn(turn, utf8, converted);
                continue;
            }
            std::unique_lock lock(mutex_);
            ++sleeping_;
            work_.wait(lock, [&] { return stopped_ || next_turn_ < published_; });
            --sleeping_;
            if (stopped_)
                return;
        }
    }

    py::object texts_;
    bool callers_list_;
    std::optional<CollectionPaused> collection_paused_;
    const std::size_t count_;
    const std::optional<jumble::Unit> unit_;
    const std::uint32_t seed_;
    const jumble::Layout layout_;
    const std::size_t cores_;
    const std::size_t turns_a_batch_;
    Batch batches_[2];
    // Texts taken, and their bytes.
    std::size_t taken_ = 0;
    std::size_t total_ = 0;
    // Turns are numbered on from batch to batch, turns_a_batch_ to each.
    std::atomic<std::size_t> published_{0};
    std::atomic<std::size_t> next_turn_{0};
    // Set when the conversion fails or ends: the helpers leave, and no more
    // texts are converted.
    std::atomic<bool> stopped_{false};
    std::exception_ptr failure_;
    std::mutex mutex_;
    std::condition_variable work_, batch_done_, started_;
    // Helpers that have started, that left for want of memory, and that are
    // waiting for turns.
    std::size_t ready_ = 0;
    std::size_t left_ = 0;
    std::atomic<std::size_t> sleeping_{0};
    // The calling thread's scratch room.
    std::vector<char> utf8_, converted_;
    std::vector<pthread_t> helpers_;
};

py::list jumble_texts(py::handle texts_argument, py::handle unit_argument, py::handle seed_argument,
                      py::handle layout_argument)
{
    const std::optional<jumble::Unit> unit = unit_of(unit_argument, true);
    const std::uint32_t seed = seed_of(seed_argument);
    const jumble::Layout layout = layout_of(layout_argument);
    if (PyUnicode_Check(texts_argument.ptr()) || PyObject_CheckBuffer(texts_argument.ptr()))
        raise(PyExc_TypeError, "jumble_texts() takes an iterable of texts, not one " + type_name(texts_argument) +
                                   ": use jumble_text() for one text");
    // Any iterable but a list or tuple is made a list.
    py::object texts = steal_or_raise(
        PySequence_Fast(texts_argument.ptr(), "jumble_texts() takes an iterable of str and bytes-like objects"));
    const bool callers = texts.ptr() == texts_argument.ptr();
    return TextsConversion(std::move(texts), callers, unit, seed, layout).run();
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
    explicit Converter(const jumble::Options& options) : converter_(options) {}
    ~Converter()
    {
        if (listed_)
            all().erase(this);
    }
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

    // Starts a new text, once a call that another thread is making has
    // returned: that call keeps the converter it began with to its end.
    void restart(const jumble::Options& options)
    {
        const Lock lock(*this, Lock::restarting);
        converter_ = jumble::Converter(options);
        forked_busy_ = false;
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
        // A lock for a restart, which a converter cut short by a fork takes.
        static constexpr struct Restarting {
        } restarting{};

        explicit Lock(Converter& converter) : Lock(converter, restarting)
        {
            if (converter_.forked_busy_)
                raise(PyExc_RuntimeError, "this Converter was in the middle of a call in another thread when the "
                                          "process forked, so its text is incomplete here; start a new Converter");
            converter_.busy_ = true;
        }
        Lock(Converter& converter, Restarting)
                : converter_(converter.listed()), lock_(converter.mutex_, std::try_to_lock)
        {
            if (!lock_.owns_lock()) {
                const py::gil_scoped_release released;
                lock_.lock();
            }
            converter_.busy_ = true;
        }
        ~Lock() { converter_.busy_ = false; }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        Converter& converter_;
        std::unique_lock<std::mutex> lock_;
    };

    // This, listed among all converters once it is first used.
    Converter& listed()
    {
        if (!listed_) {
            all().insert(this);
            listed_ = true;
        }
        return *this;
    }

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
    bool listed_ = false;
    bool busy_ = false;
    bool forked_busy_ = false;
};

// Converter's Python type, a plain one of CPython's: pybind11's classes
// crash or free an object twice when memory runs out as they register it.
// Converter.__new__(Converter) without __init__ gives an object with no
// converter, which the methods refuse.
struct ConverterObject {
    PyObject_HEAD Converter* converter;
};

// Runs `call`, which returns a new reference, with the C++ exceptions that
// it throws made the Python error they stand for.
template <class Call>
PyObject* translated(Call call) noexcept
{
    try {
        return call();
    } catch (py::error_already_set& error) {
        error.restore();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
    }
    return nullptr;
}

Converter& converter_of(PyObject* self)
{
    Converter* converter = reinterpret_cast<ConverterObject*>(self)->converter;
    if (converter == nullptr)
        raise(PyExc_TypeError, "this Converter was not initialised: make one with Converter()");
    return *converter;
}

int initialise_converter(PyObject* self, PyObject* arguments, PyObject* keywords)
{
    static const char* names[] = {"unit", "seed", "layout", nullptr};
    PyObject* unit = nullptr;
    PyObject* seed = nullptr;
    PyObject* layout = nullptr;
    if (PyArg_ParseTupleAndKeywords(arguments, keywords, "|$OOO:Converter", const_cast<char**>(names), &unit, &seed,
                                    &layout) == 0)
        return -1;
    PyObject* made = translated([&]() -> PyObject* {
        const py::object default_unit = py::str("bytes"), default_seed = py::int_(1), default_layout = py::str("words");
        const jumble::Options options{*unit_of(unit != nullptr ? unit : default_unit.ptr(), false),
                                      seed_of(seed != nullptr ? seed : default_seed.ptr()),
                                      layout_of(layout != nullptr ? layout : default_layout.ptr())};
        // __init__ called again starts a new text in the same converter,
        // whose lock another thread may be holding or waiting for.
        Converter*& converter = reinterpret_cast<ConverterObject*>(self)->converter;
        if (converter == nullptr)
            converter = new Converter(options);
        else
            converter->restart(options);
        Py_RETURN_NONE;
    });
    Py_XDECREF(made);
    return made == nullptr ? -1 : 0;
}

void free_converter(PyObject* self)
{
    delete reinterpret_cast<ConverterObject*>(self)->converter;
    Py_TYPE(self)->tp_free(self);
}

PyObject* feed_converter(PyObject* self, PyObject* piece)
{
    return translated([&] { return converter_of(self).feed(piece).release().ptr(); });
}

PyObject* finish_converter(PyObject* self, PyObject*)
{
    return translated([&] { return converter_of(self).finish().release().ptr(); });
}

PyObject* converter_ended(PyObject* self, void*)
{
    return translated([&] { return PyBool_FromLong(converter_of(self).ended()); });
}

PyMethodDef converter_methods[] = {
    {"feed", feed_converter, METH_O, R"(feed(piece, /)
--

Takes the next piece of the text, any C-contiguous bytes-like object, and
returns the output of every word that a separator has finished, as bytes;
the word that the piece cuts waits for the next one. Once the text has
ended (a byte 0x1A, or finish()), the rest of the piece and every later
piece give b"".
)"},
    {"finish", finish_converter, METH_NOARGS, R"(finish()
--

Ends the text and returns the rest of the output, as bytes; later calls
give b"".
)"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef converter_properties[] = {
    {"ended", converter_ended, nullptr, "Whether the text has ended, at a byte 0x1A or by finish().", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject converter_type = [] {
    PyTypeObject type{};
    type.ob_base = PyVarObject{PyObject_HEAD_INIT(nullptr) 0};
    type.tp_name = "jumble.Converter";
    type.tp_basicsize = sizeof(ConverterObject);
    type.tp_flags = Py_TPFLAGS_DEFAULT;
    type.tp_doc = R"(Converter(*, unit="bytes", seed=1, layout="words")
--

The conversion of a text that comes in pieces, as from a file or a socket:
the output is that of jumble_text() on the pieces put together, wherever
they are cut. Each piece's output holds every word that a separator has
finished, so only the last, unfinished word waits for the next piece; a
converter holds little however long a word is. `unit`, `seed` and
`layout` are those of jumble_text(); unit="letters" converts the letters of UTF-8 bytes,
cut anywhere, inside a letter too. One converter serves one text;
converters are independent of each other. When a call fails, as with
MemoryError, every later call raises RuntimeError, since output would be
missing.

>>> converter = Converter()
>>> converter.feed(b"The qu") + converter.feed(b"ick fox") + converter.finish()
b'The qiuck fox '
>>> converter = Converter(unit="letters")
>>> pieces = [converter.feed("Привет, как ".encode()), converter.feed("дела?".encode()), converter.finish()]
>>> b"".join(pieces).decode()
'Пиревт, как дела? '
)";
    type.tp_new = PyType_GenericNew;
    type.tp_init = initialise_converter;
    type.tp_dealloc = free_converter;
    type.tp_methods = converter_methods;
    type.tp_getset = converter_properties;
    return type;
}();

// A file path as the operating system takes it, from str, bytes or
// os.PathLike, and as an error about it shows it.
class Path {
public:
    explicit Path(py::handle object)
    {
        PyObject* encoded = nullptr;
        if (PyUnicode_FSConverter(object.ptr(), &encoded) == 0)
            throw py::error_already_set();
        const py::object owned = py::reinterpret_steal<py::object>(encoded);
        path_ = std::string(PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded)));
        // os.fspath() of the object: the str or bytes that OSError shows.
        shown_ = steal_or_raise(PyOS_FSPath(object.ptr()));
    }

    const std::filesystem::path& path() const { return path_; }
    py::handle shown() const { return shown_; }

private:
    std::filesystem::path path_;
    py::object shown_;
};

// Thrown out of the conversion when a signal's Python handler raised; the
// handler's exception is then the interpreter's error of this thread.
struct SignalHandlerRaised {};

// How often, at most, a conversion takes the interpreter lock between blocks
// to run the signal handlers: taking it can wait for another thread's turn.
constexpr auto signals_checked_every = std::chrono::milliseconds(50);

py::object same_file_error;

void convert_file(py::handle source, py::handle destination, py::handle unit, py::handle seed, py::handle layout)
{
    const jumble::Options options{*unit_of(unit, false), seed_of(seed), layout_of(layout)};
    const Path source_path(source), destination_path(destination);
    // Called on every interruption by a signal, when errno is EINTR, and
    // after each block.
    auto checked = std::chrono::steady_clock::now();
    const auto run_signal_handlers = [&checked] {
        const auto now = std::chrono::steady_clock::now();
        if (errno != EINTR && now - checked < signals_checked_every)
            return;
        errno = 0;
        checked = now;
        const py::gil_scoped_acquire acquired;
        if (PyErr_CheckSignals() != 0)
            throw SignalHandlerRaised{};
    };
    try {
        const py::gil_scoped_release released;
        jumble::convert_file(source_path.path(), destination_path.path(), options, run_signal_handlers);
    } catch (const SignalHandlerRaised&) {
        throw py::error_already_set();
    } catch (const std::filesystem::filesystem_error& error) {
        // Only the refusal of one file names both.
        if (!error.path2().empty()) {
            PyErr_SetObject(same_file_error.ptr(),
                            py::make_tuple(error.code().value(), "the source and the destination are the same file",
                                           source_path.shown(), py::none(), destination_path.shown())
                                .ptr());
            throw py::error_already_set();
        }
        errno = error.code().value();
        const Path& concerned = error.path1() == source_path.path() ? source_path : destination_path;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, concerned.shown().ptr());
        throw py::error_already_set();
    }
}

} // namespace

namespace {

// pybind11 takes the interpreter lock through PyGILState, which knows the
// main interpreter alone: in another, it would wait forever for the lock its
// own thread holds. So in another interpreter nothing of pybind11's may run,
// the import included; and since Python gives a later import there a copy
// of the module made in the main one, jumble/__init__.py asks too.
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

PyMethodDef refuse_subinterpreters_definition{"_refuse_subinterpreters", refuse_subinterpreters, METH_NOARGS,
                                              "Raises ImportError outside the main interpreter."};

py::module_::module_def module_definition;

} // namespace

static void initialise(py::module_& module);

extern "C" PYBIND11_EXPORT PyObject* PyInit__jumble()
{
    if (refused_in_this_interpreter())
        return nullptr;
    // What PYBIND11_MODULE does.
    PYBIND11_CHECK_PYTHON_VERSION
    PYBIND11_ENSURE_INTERNALS_READY
    auto module = py::module_::create_extension_module("_jumble", nullptr, &module_definition);
    try {
        initialise(module);
        return module.ptr();
    }
    PYBIND11_CATCH_INIT_EXCEPTIONS
}

static void initialise(py::module_& module)
{
    // The importing thread's, while there is memory for it.
    allocate_exception_state();
    module.add_object("_refuse_subinterpreters",
                      steal_or_raise(PyCFunction_New(&refuse_subinterpreters_definition, nullptr)));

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
    module.def("jumble_text", &jumble_text, "jumble_text(text, unit, seed, layout)\n\nSee jumble.jumble_text().");
    module.def("jumble_texts", &jumble_texts, "jumble_texts(texts, unit, seed, layout)\n\nSee jumble.jumble_texts().");
    module.def("convert_file", &convert_file,
               "convert_file(source, destination, unit, seed, layout)\n\nSee jumble.convert_file().");
    module.def(
        "kernel_name", [] { return jumble::kernel_name(); }, "kernel_name()\n\nSee jumble.kernel_name().");
    module.def(
        "unicode_version", [] { return jumble::unicode_version(); },
        "unicode_version()\n\nSee jumble.unicode_version().");

    if (PyType_Ready(&converter_type) != 0)
        throw py::error_already_set();
    module.add_object("Converter", py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&converter_type)));
    module.def("_after_fork_in_child", &Converter::after_fork_in_child);
}
