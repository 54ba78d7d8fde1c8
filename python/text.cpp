#include "text.hpp"

#include <string>

#include "arguments.hpp"
#include "calls.hpp"
#include "errors.hpp"

namespace binding {

namespace {

const char* const encode_first = "encode the text first: text.encode() gives its UTF-8, whose letters "
                                 "unit=\"letters\" moves whole";

// Strs shorter than this keep their UTF-8 once it is made.
constexpr Py_ssize_t keep_utf8_below = 4096;

} // namespace

BufferView::BufferView(PyObject* object, const char* call)
{
    if (PyUnicode_Check(object))
        raise(PyExc_TypeError, std::string(call) + " takes bytes, not str: " + encode_first);
    // A buffer of any layout is asked for: one that is not C-contiguous is
    // refused below, with a hint, and an object that has no buffer now, as
    // a released memoryview or a closed mmap, raises its own error, which
    // says what is wrong.
    if (PyObject_GetBuffer(object, &view_, PyBUF_STRIDES) != 0)
        throw PythonError();
    if (!PyBuffer_IsContiguous(&view_, 'C')) {
        PyBuffer_Release(&view_);
        raise(PyExc_BufferError, "the buffer of the " + type_name(object) +
                                     " is not C-contiguous; pass a contiguous copy, as bytes(memoryview(x)) or "
                                     "numpy.ascontiguousarray(x)");
    }
}

TextBytes TextsHeld::bytes_of(PyObject* object, std::optional<jumble::Unit> unit, const char* call)
{
    if (PyUnicode_Check(object)) {
        if (unit == jumble::Unit::bytes)
            raise(PyExc_TypeError, std::string(call) + " converts a str by letters only: " + encode_first +
                                       ", or another encoding for unit=\"bytes\"");
        // A str of ASCII alone is its own UTF-8. A short one of other
        // characters keeps the UTF-8 that CPython makes of it, so that no
        // object is made for it and later calls on it skip the encoding;
        // a long one is encoded into a bytes object of this call's, which
        // goes with it, not to hold twice its memory for as long as the str
        // lives. Strict: a str with lone surrogates has no UTF-8, and the
        // bytes that "surrogatepass" gives for one are three ill-formed
        // letters, which the rule may part.
        if (PyUnicode_IS_ASCII(object) || PyUnicode_GET_LENGTH(object) < keep_utf8_below) {
            Py_ssize_t size = 0;
            const char* const utf8 = PyUnicode_AsUTF8AndSize(object, &size);
            if (utf8 == nullptr)
                throw PythonError();
            return {{utf8, static_cast<std::size_t>(size)}, jumble::Unit::letters, true};
        }
        PyObject* const encoded = encoded_.emplace_back(checked(PyUnicode_AsUTF8String(object))).get();
        return {{PyBytes_AS_STRING(encoded), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded))},
                jumble::Unit::letters,
                true};
    }
    const jumble::Unit bytes_unit = unit.value_or(jumble::Unit::bytes);
    if (PyBytes_CheckExact(object))
        return {{PyBytes_AS_STRING(object), static_cast<std::size_t>(PyBytes_GET_SIZE(object))}, bytes_unit, false};
    return {views_.emplace_back(object, call).bytes(), bytes_unit, false};
}

PyObject* output_object(std::string_view output, bool is_str)
{
    const auto size = static_cast<Py_ssize_t>(output.size());
    // CPython's decoder makes each str of the narrowest kind that holds its
    // widest character, as every str must be.
    return is_str ? PyUnicode_DecodeUTF8(output.data(), size, "strict")
                  : PyBytes_FromStringAndSize(output.data(), size);
}

PyObject* jumble_text(PyObject*, PyObject* const* arguments, Py_ssize_t count)
{
    return translated([&] {
        check_count("jumble_text", count, 1);
        const Settings settings = settings_of(arguments + 1, {.unit_none = true});
        TextsHeld held;
        const TextBytes text = held.bytes_of(arguments[0], settings.unit, "jumble_text()");
        const std::size_t bound = jumble::jumble_text_bound(text.bytes.size());
        // The output is written straight into a new bytes object, which no
        // one else can see before it is returned, and then shrunk by the at
        // most 129 bytes of room it had beyond the output; a str's is
        // decoded from there.
        PyObject* out = checked(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(bound)));
        Reference owned(out);
        std::size_t written;
        {
            const LockReleased released(text.bytes.size() >= release_lock_from);
            written =
                jumble::jumble_text_into(text.bytes, {PyBytes_AS_STRING(out), bound}, settings.options(text.unit));
        }
        if (text.is_str)
            return checked(output_object({PyBytes_AS_STRING(out), written}, true));
        out = owned.release();
        // It frees the object when it fails.
        if (_PyBytes_Resize(&out, static_cast<Py_ssize_t>(written)) != 0)
            throw PythonError();
        return out;
    });
}

} // namespace binding
