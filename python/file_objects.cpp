// convert_file on file objects: the conversion of what the source's
// readinto() or read() give, fed to a converter, written with the
// destination's write(), all with the interpreter lock held but for the
// conversion of large pieces. A path on the other side is opened as open()
// opens it.
#include "file_objects.hpp"

#include <cstdio>
#include <string>

#include "errors.hpp"
#include "interpreter.hpp"
#include "text.hpp"

namespace binding {

PyObject* new_reference(PyObject* object)
{
    Py_INCREF(object);
    return object;
}

// Whether `object` is a path rather than a file object.
bool is_path(PyObject* object)
{
    return PyUnicode_Check(object) || PyBytes_Check(object) || PyObject_HasAttrString(object, "__fspath__");
}

// Calls progress(done, total) unless it is None.
void report(PyObject* progress, std::uint64_t done, PyObject* total)
{
    if (progress == Py_None)
        return;
    const Reference done_object(checked(PyLong_FromUnsignedLongLong(done)));
    Reference(checked(PyObject_CallFunctionObjArgs(progress, done_object.get(), total, nullptr)));
}

namespace {

// The size of the source still to read, from where it stands to its end,
// where it can seek there and back; None otherwise.
PyObject* size_of_file_object(PyObject* source)
{
    const Reference seekable(PyObject_CallMethod(source, "seekable", nullptr));
    if (seekable.get() == nullptr || PyObject_IsTrue(seekable.get()) != 1) {
        PyErr_Clear();
        Py_RETURN_NONE;
    }
    const Reference at(PyObject_CallMethod(source, "tell", nullptr));
    const Reference end(at.get() != nullptr ? PyObject_CallMethod(source, "seek", "ii", 0, SEEK_END) : nullptr);
    if (end.get() == nullptr) {
        // Such as a gzip file, which cannot seek from its end.
        PyErr_Clear();
        Py_RETURN_NONE;
    }
    // Back where it stood: a failure now is the caller's to see.
    Reference(checked(PyObject_CallMethod(source, "seek", "O", at.get())));
    return checked(PyNumber_Subtract(end.get(), at.get()));
}

// Writes all of `output` to `destination`'s write(), again for what a raw
// file's write leaves.
void write_all(PyObject* destination, const std::string& output)
{
    for (std::size_t at = 0; at < output.size();) {
        const Reference piece(
            checked(PyBytes_FromStringAndSize(output.data() + at, static_cast<Py_ssize_t>(output.size() - at))));
        const Reference written(checked(PyObject_CallMethod(destination, "write", "O", piece.get())));
        if (!PyLong_Check(written.get()))
            return;
        const long long count = PyLong_AsLongLong(written.get());
        if (count == -1 && PyErr_Occurred())
            throw PythonError();
        if (count <= 0)
            raise(PyExc_OSError, "the destination's write() took none of the output");
        at += static_cast<std::size_t>(count);
    }
}

// The size of the blocks read from a file object, as convert_file reads.
constexpr Py_ssize_t file_object_block = 256 * 1024;

} // namespace

void convert_file_objects(PyObject* source_argument, PyObject* destination_argument, PyObject* progress,
                          const jumble::Options& options)
{
    const Reference io(checked(PyImport_ImportModule("io")));
    // Each file this call opens, closed when it fails.
    struct Opened {
        Reference file;
        ~Opened()
        {
            if (file.get() == nullptr)
                return;
            PyObject *type, *value, *traceback;
            PyErr_Fetch(&type, &value, &traceback);
            Py_XDECREF(PyObject_CallMethod(file.get(), "close", nullptr));
            if (type != nullptr)
                PyErr_Restore(type, value, traceback);
            else if (PyErr_Occurred())
                PyErr_WriteUnraisable(file.get());
        }
    } opened_source, opened_destination;
    PyObject* source = source_argument;
    if (is_path(source)) {
        opened_source.file = Reference(checked(PyObject_CallMethod(io.get(), "open", "Os", source, "rb")));
        source = opened_source.file.get();
    } else if (!PyObject_HasAttrString(source, "readinto") && !PyObject_HasAttrString(source, "read")) {
        raise(PyExc_TypeError, "convert_file() takes a path or a binary file with readinto() or read() as the "
                               "source, not " +
                                   type_name(source));
    }
    if (!is_path(destination_argument) && !PyObject_HasAttrString(destination_argument, "write"))
        raise(PyExc_TypeError, "convert_file() takes a path or a binary file with write() as the destination, not " +
                                   type_name(destination_argument));
    const Reference total(checked(progress == Py_None ? new_reference(Py_None) : size_of_file_object(source)));
    PyObject* destination = destination_argument;
    if (is_path(destination)) {
        opened_destination.file = Reference(checked(PyObject_CallMethod(io.get(), "open", "Os", destination, "wb")));
        destination = opened_destination.file.get();
    }

    const bool reads_into = PyObject_HasAttrString(source, "readinto");
    const Reference block(
        checked(reads_into ? PyByteArray_FromStringAndSize(nullptr, file_object_block) : new_reference(Py_None)));
    jumble::Converter converter(options);
    std::uint64_t done = 0;
    std::string output;
    // Reads the next piece; null at the end of the source.
    const auto next_piece = [&]() -> Reference {
        if (!reads_into) {
            Reference piece(checked(PyObject_CallMethod(source, "read", "n", file_object_block)));
            // None: a file that does not wait for its bytes has none now,
            // which ends it, as for shutil.copyfileobj.
            return piece.get() == Py_None ? Reference() : std::move(piece);
        }
        const Reference count(checked(PyObject_CallMethod(source, "readinto", "O", block.get())));
        const Py_ssize_t size = count.get() == Py_None ? 0 : PyLong_AsSsize_t(count.get());
        if (size == -1 && PyErr_Occurred())
            throw PythonError();
        if (size <= 0)
            return Reference();
        // A view of the block's bytes read, through which it is exported
        // while it is converted, so that it cannot be resized meanwhile.
        const Reference view(checked(PyMemoryView_FromObject(block.get())));
        return Reference(checked(PySequence_GetSlice(view.get(), 0, size)));
    };
    // Set while the output is written: a write that failed is not tried
    // again.
    bool writing = false;
    const auto write = [&] {
        writing = true;
        write_all(destination, output);
        writing = false;
    };
    try {
        while (!converter.ended()) {
            const Reference piece = next_piece();
            if (piece.get() == nullptr)
                break;
            const BufferView bytes(piece.get(), "convert_file()");
            if (bytes.bytes().empty())
                break;
            done += bytes.bytes().size();
            output.clear();
            {
                const LockReleased released(bytes.bytes().size() >= release_lock_from);
                converter.feed(bytes.bytes(), output);
            }
            write();
            report(progress, done, total.get());
            if (PyErr_CheckSignals() != 0)
                throw PythonError();
        }
    } catch (const PythonError&) {
        // Stopped, or the source failed: the text ends with what was read,
        // which is written before the error goes on, unless writing is what
        // failed; a failure now is lesser news.
        if (writing)
            throw;
        PyObject *type, *value, *traceback;
        PyErr_Fetch(&type, &value, &traceback);
        try {
            output.clear();
            converter.finish(output);
            write();
        } catch (const PythonError&) {
            PyErr_Clear();
        }
        PyErr_Restore(type, value, traceback);
        throw;
    }
    output.clear();
    converter.finish(output);
    write();
    // The files opened here are closed, a failure to close raised.
    for (Opened* opened : {&opened_destination, &opened_source})
        if (opened->file.get() != nullptr)
            Reference(checked(PyObject_CallMethod(Reference(opened->file.release()).get(), "close", nullptr)));
    report(progress, done, total.get());
}

} // namespace binding
