// jumble_texts(texts, unit, seed): the texts converted by the library's
// batch call on its helper threads, while this thread, holding the
// interpreter lock, makes each output's object as soon as it is ready.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arguments.hpp"
#include "calls.hpp"
#include "errors.hpp"
#include "interpreter.hpp"
#include "text.hpp"

namespace binding {

namespace {

// The texts that one unit converts, and where each stands among all.
struct Group {
    std::vector<std::string_view> texts;
    // Their seeds and positions among all, once the texts are of two
    // groups; with one, each text's own.
    std::vector<std::uint32_t> seeds;
    std::vector<std::size_t> positions;
    // A text long enough to let the interpreter lock go for.
    bool has_long_text = false;
    // Whether its texts are strs, bytes-like objects or both: the type of
    // each output is then known without reading the text's object again,
    // which is out of the caches by then.
    bool has_str = false;
    bool has_bytes = false;
};

// The texts read ahead of the one taken, whose objects are fetched into the
// caches meanwhile: the objects are read one after another, each a miss,
// and each read waits for the one before without it.
constexpr std::size_t fetched_ahead = 16;

} // namespace

PyObject* jumble_texts(PyObject*, PyObject* const* arguments, Py_ssize_t count)
{
    return translated([&] {
        check_count("jumble_texts", count, 1);
        const Settings settings = settings_of(arguments + 1, {.unit_none = true, .seed_for_each = true});
        PyObject* const argument = arguments[0];
        if (PyUnicode_Check(argument) || PyObject_CheckBuffer(argument))
            raise(PyExc_TypeError, "jumble_texts() takes an iterable of texts, not one " + type_name(argument) +
                                       ": use jumble_text() for one text");
        // The seeds first: taking them may run Python code (a sequence's
        // own, an __index__), which could change the list of texts.
        const std::vector<std::uint32_t> seeds = seeds_of(settings);
        // Any iterable but a list or tuple is made a list of this call's.
        Reference texts(
            checked(PySequence_Fast(argument, "jumble_texts() takes an iterable of str and bytes-like objects")));
        const auto size = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(texts.get()));
        // The lists are made first, which may run a collection and so a
        // finalizer that changes the caller's list. From then on no code of
        // others runs while the lock is held: the outputs, bytes and strs,
        // are objects that no collection follows, and making them runs
        // none. But a buffer's exporter may, and other threads may while
        // the lock is let go: the caller's list is then copied first into
        // `copy`, which holds each text to the end.
        Reference results(checked(PyList_New(static_cast<Py_ssize_t>(size))));
        const bool callers_list = texts.get() == argument && PyList_Check(argument);
        Reference copy(callers_list ? checked(PyList_New(static_cast<Py_ssize_t>(size))) : nullptr);
        if (static_cast<std::size_t>(PySequence_Fast_GET_SIZE(texts.get())) != size)
            raise(PyExc_RuntimeError, "the list of texts changed size during jumble_texts()");
        PyObject* const* items = PySequence_Fast_ITEMS(texts.get());
        const auto hold_texts = [&] {
            if (copy.get() == nullptr)
                return;
            for (std::size_t i = 0; i < size; ++i) {
                Py_INCREF(items[i]);
                PyList_SET_ITEM(copy.get(), static_cast<Py_ssize_t>(i), items[i]);
            }
            texts = std::move(copy);
            items = PySequence_Fast_ITEMS(texts.get());
        };
        if (settings.seeds != nullptr && seeds.size() != size)
            raise(PyExc_ValueError, "seed has " + std::to_string(seeds.size()) + " seeds for " + std::to_string(size) +
                                        " texts: give one seed, or one for each text");

        // The library's batch call takes one unit: without one given, strs
        // and bytes-like objects mixed are two groups.
        TextsHeld held;
        Group groups[2];
        const auto group_of = [](jumble::Unit unit) { return unit == jumble::Unit::letters ? 1 : 0; };
        bool two_groups = false;
        for (std::size_t i = 0; i < size; ++i) {
            if (i + fetched_ahead < size)
                __builtin_prefetch(items[i + fetched_ahead]);
            if (!PyUnicode_Check(items[i]) && !PyObject_CheckBuffer(items[i]))
                raise(PyExc_TypeError, "item " + std::to_string(i) + " is " + type_name(items[i]) +
                                           "; jumble_texts takes str or bytes-like objects");
            if (!PyUnicode_Check(items[i]) && !PyBytes_CheckExact(items[i]))
                hold_texts();
            const TextBytes text = held.bytes_of(items[i], settings.unit, "jumble_texts()");
            Group& group = groups[group_of(text.unit)];
            if (group.texts.empty()) {
                // Every text left may be of this group.
                group.texts.reserve(size - i);
                // The texts before, all of the other group, take the
                // positions and seeds that were theirs.
                Group& other = groups[1 - group_of(text.unit)];
                two_groups = !other.texts.empty();
                for (std::size_t before = 0; two_groups && before < i; ++before) {
                    other.positions.push_back(before);
                    if (!seeds.empty())
                        other.seeds.push_back(seeds[before]);
                }
            }
            group.texts.push_back(text.bytes);
            if (two_groups) {
                group.positions.push_back(i);
                if (!seeds.empty())
                    group.seeds.push_back(seeds[i]);
            }
            group.has_long_text |= text.bytes.size() >= release_lock_from;
            (text.is_str ? group.has_str : group.has_bytes) = true;
        }

        if (groups[0].has_long_text || groups[1].has_long_text)
            hold_texts();
        for (const jumble::Unit unit : {jumble::Unit::bytes, jumble::Unit::letters}) {
            const Group& group = groups[group_of(unit)];
            if (group.texts.empty())
                continue;
            // Short texts are converted about as fast as their outputs are
            // made: waiting for them is not worth letting the lock go.
            LockReleased released(group.has_long_text);
            jumble::jumble_texts(group.texts, settings.options(unit), two_groups ? group.seeds : seeds,
                                 [&](std::size_t index, std::string_view output) {
                                     const LockReleased::Retaken retaken(released);
                                     const std::size_t position = two_groups ? group.positions[index] : index;
                                     const bool is_str =
                                         group.has_str && (!group.has_bytes || PyUnicode_Check(items[position]));
                                     PyObject* const made = checked(output_object(output, is_str));
                                     PyList_SET_ITEM(results.get(), static_cast<Py_ssize_t>(position), made);
                                 });
        }
        return results.release();
    });
}

} // namespace binding
