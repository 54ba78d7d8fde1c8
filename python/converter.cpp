// jumble.Converter: jumble::Converter as a Python type. One thread at a time
// converts, since a converter is a sequence of pieces; another that calls
// it meanwhile waits with the interpreter lock let go, so that the first
// can take it back.
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "arguments.hpp"
#include "calls.hpp"
#include "errors.hpp"
#include "interpreter.hpp"
#include "text.hpp"

namespace binding {

namespace {

PyObject* bytes_of(const std::string& text)
{
    return checked(PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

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

    PyObject* feed(PyObject* piece)
    {
        const BufferView input(piece, "Converter.feed()");
        const std::string_view text = input.bytes();
        const Lock lock(*this);
        std::string out;
        {
            const LockReleased released(text.size() >= release_lock_from);
            run([&] { converter_.feed(text, out); });
        }
        return bytes_of(out);
    }

    PyObject* finish()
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
                const LockReleased released;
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

// Converter.__new__(Converter) without __init__ gives an object with no
// converter, which the methods refuse.
struct ConverterObject {
    PyObject_HEAD Converter* converter;
};

Converter& converter_of(PyObject* self)
{
    Converter* converter = reinterpret_cast<ConverterObject*>(self)->converter;
    if (converter == nullptr)
        raise(PyExc_TypeError, "this Converter was not initialised: make one with Converter()");
    return *converter;
}

int initialise_converter(PyObject* self, PyObject* arguments, PyObject* keywords)
{
    PyObject* const made = translated([&] {
        const Reference default_unit(checked(PyUnicode_FromString("bytes"))), default_seed(checked(PyLong_FromLong(1))),
            default_layout(checked(PyUnicode_FromString("words")));
        PyObject* const defaults[] = {default_unit.get(), default_seed.get(), default_layout.get()};
        const Settings settings = settings_of_keywords("Converter", arguments, keywords, defaults);
        const jumble::Options options = settings.options(*settings.unit);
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
    return translated([&] { return converter_of(self).feed(piece); });
}

PyObject* finish_converter(PyObject* self, PyObject*)
{
    return translated([&] { return converter_of(self).finish(); });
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

PyTypeObject type = [] {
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

} // namespace

PyObject* converter_type()
{
    if (PyType_Ready(&type) != 0)
        return nullptr;
    Py_INCREF(&type);
    return reinterpret_cast<PyObject*>(&type);
}

PyObject* after_fork_in_child(PyObject*, PyObject*)
{
    Converter::after_fork_in_child();
    Py_RETURN_NONE;
}

} // namespace binding
