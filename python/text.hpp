#pragma once

// Texts as the library takes them: the bytes of a bytes-like object, or the
// UTF-8 of a str, held where they are for as long as they are read; and the
// outputs as Python objects of the texts' types.
#include <Python.h>

#include <deque>
#include <optional>
#include <string_view>
#include <vector>

#include <jumble/jumble.hpp>

#include "interpreter.hpp"

namespace binding {

// A view of a bytes-like object's bytes, exported for as long as this lives:
// the object can neither go nor be resized meanwhile, even while other
// threads run. Only C-contiguous buffers are taken, whatever their item
// type: the bytes of any other are in no single order. `call` names the
// call in errors.
class BufferView {
public:
    BufferView(PyObject* object, const char* call);
    ~BufferView() { PyBuffer_Release(&view_); }
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;

    std::string_view bytes() const
    {
        return {static_cast<const char*>(view_.buf), static_cast<std::size_t>(view_.len)};
    }

private:
    Py_buffer view_{};
};

// A text's bytes, and the unit that converts them: a str's letters, or the
// one asked for, bytes by default.
struct TextBytes {
    std::string_view bytes;
    jumble::Unit unit;
    bool is_str;
};

// Holds the bytes of texts where they are until it goes: the buffers that
// it exported, the UTF-8 that it made of strs not of ASCII alone.
class TextsHeld {
public:
    // The bytes of `object`, a str or a bytes-like object that `call`
    // converts by `unit`, or by the unit its type says when that is none.
    TextBytes bytes_of(PyObject* object, std::optional<jumble::Unit> unit, const char* call);

private:
    std::deque<BufferView> views_;
    std::vector<Reference> encoded_;
};

// The object of a text's output: a str for a str, bytes otherwise.
PyObject* output_object(std::string_view output, bool is_str);

} // namespace binding
