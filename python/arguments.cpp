/*
 * Turns the Python objects given as options into a Settings value, or throws PythonError with a
 * TypeError or ValueError set. Both ways in meet in settings_of: positional options reach it
 * directly as an array, while keywords are parsed and completed from the defaults first. A
 * sequence of seeds is only noted there as a borrowed pointer and read later by seeds_of, so its
 * owner must keep it alive until then.
 */
#include "arguments.hpp"

#include <string>

#include "errors.hpp"
#include "interpreter.hpp"

namespace binding {

namespace {

// A __repr__ that raises throws from here, and its error replaces the one whose message was being
// built.
std::string repr_of(PyObject* object)
{
    const Reference shown(checked(PyObject_Repr(object)));
    return checked_utf8(shown.get());
}

std::optional<jumble::Unit> unit_of(PyObject* unit, bool none_allowed)
{
    // Where None is not allowed it falls through to the type check and is a TypeError.
    if (unit == Py_None && none_allowed)
        return std::nullopt;
    if (!PyUnicode_Check(unit))
        raise(PyExc_TypeError, "unit must be \"bytes\" or \"letters\", not " + type_name(unit));
    if (PyUnicode_CompareWithASCIIString(unit, "bytes") == 0)
        return jumble::Unit::bytes;
    if (PyUnicode_CompareWithASCIIString(unit, "letters") == 0)
        return jumble::Unit::letters;
    raise(PyExc_ValueError, "unit must be \"bytes\" or \"letters\", not " + repr_of(unit));
}

// Any other value, of any type, is a ValueError, as the unit's is not.
jumble::Layout layout_of(PyObject* layout)
{
    if (PyUnicode_Check(layout)) {
        if (PyUnicode_CompareWithASCIIString(layout, "words") == 0)
            return jumble::Layout::words;
        if (PyUnicode_CompareWithASCIIString(layout, "kept") == 0)
            return jumble::Layout::kept;
    }
    raise(PyExc_ValueError, "layout must be \"words\" or \"kept\", not " + repr_of(layout));
}

// One seed, an int from 0 to 2**32 - 1; `what` names it in errors.
std::uint32_t seed_of(PyObject* seed, const std::string& what)
{
    if (!PyIndex_Check(seed))
        raise(PyExc_TypeError, what + " must be an int, not " + type_name(seed));
    const Reference number(checked(PyNumber_Index(seed)));
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(number.get(), &overflow);
    if (value == -1 && PyErr_Occurred())
        throw PythonError();
    // An int too large for long long, such as 2**70, gives -1 with overflow set and no Python
    // error, so it is refused here, as a real -1 is.
    if (overflow != 0 || value < 0 || value > 0xFFFF'FFFFLL)
        raise(PyExc_ValueError, what + " must be from 0 to 2**32 - 1, not " + repr_of(number.get()));
    return static_cast<std::uint32_t>(value);
}

} // namespace

void check_count(const char* call, Py_ssize_t given, Py_ssize_t own)
{
    // With own = 1 and three options, 4 arguments are expected. settings_of reads its array
    // without a bound, so this check has to come first.
    const auto expected = own + static_cast<Py_ssize_t>(option_count);
    if (given != expected)
        raise(PyExc_TypeError, std::string(call) + " takes " + std::to_string(expected) + " arguments (" +
                                   std::to_string(given) + " given)");
}

Settings settings_of(PyObject* const* options, Allowed allowed)
{
    Settings settings;
    settings.unit = unit_of(options[0], allowed.unit_none);
    PyObject* const seed = options[1];
    // A str or bytes is a sequence too, but of no seeds; a numpy array
    // is a sequence and an index both.
    const bool sequence =
        PySequence_Check(seed) && !PyUnicode_Check(seed) && !PyBytes_Check(seed) && !PyByteArray_Check(seed);
    // Tested before the index check, so an object that is both counts as a sequence; where one
    // seed serves all, seed_of decides instead.
    if (allowed.seed_for_each && sequence)
        settings.seeds = seed;
    else if (allowed.seed_for_each && !PyIndex_Check(seed))
        raise(PyExc_TypeError, "seed must be an int or a sequence of ints, one for each text, not " + type_name(seed));
    else
        settings.seed = seed_of(seed, "seed");
    settings.layout = layout_of(options[2]);
    return settings;
}

Settings settings_of_keywords(const char* call, PyObject* arguments, PyObject* keywords, PyObject* const* defaults)
{
    // "|$OO...:call", from the names.
    static const std::string format = "|$" + std::string(option_count, 'O') + ":";
    // For Converter this gives "|$OOO:Converter": every option may be left out, none may be
    // positional, and the name after the colon is for error messages.
    const std::string call_format = format + call;
    // The extra entry stays null and ends the list for the parser.
    const char* names[option_count + 1] = {};
    PyObject* given[option_count] = {};
    for (std::size_t i = 0; i < option_count; ++i)
        names[i] = option_names[i];
    static_assert(option_count == 3, "the options are passed to PyArg_ParseTupleAndKeywords one by one");
    if (PyArg_ParseTupleAndKeywords(arguments, keywords, call_format.c_str(), const_cast<char**>(names), &given[0],
                                    &given[1], &given[2]) == 0)
        throw PythonError();
    for (std::size_t i = 0; i < option_count; ++i)
        if (given[i] == nullptr)
            given[i] = defaults[i];
    // The default Allowed refuses None as the unit and a sequence of seeds, so the result always
    // has a unit and borrows nothing.
    return settings_of(given);
}

std::vector<std::uint32_t> seeds_of(const Settings& settings)
{
    std::vector<std::uint32_t> seeds;
    if (settings.seeds == nullptr)
        return seeds;
    const Reference sequence(checked(PySequence_Fast(settings.seeds, "seed must be an int or a sequence of ints")));
    const auto count = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(sequence.get()));
    seeds.reserve(count);
    // The position goes into the name, so a bad third item is reported as "seed 2".
    for (std::size_t i = 0; i < count; ++i)
        seeds.push_back(
            seed_of(PySequence_Fast_GET_ITEM(sequence.get(), static_cast<Py_ssize_t>(i)), "seed " + std::to_string(i)));
    return seeds;
}

} // namespace binding
