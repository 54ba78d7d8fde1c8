#pragma once

// The arguments of the module's calls: each call's own (texts, files) come
// first, then the options that jumble/__init__.py passes to every call in
// the order of option_names, and that Converter takes as keywords. An
// option is added here alone.
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <jumble/jumble.hpp>

namespace binding {

// The options, in the order in which the calls take them.
inline constexpr const char* option_names[] = {"unit", "seed", "layout"};
inline constexpr std::size_t option_count = std::size(option_names);

struct Settings {
    // None where the type of each text decides.
    std::optional<jumble::Unit> unit;
    std::uint32_t seed = 1;
    // A sequence of seeds, one a text, where the call takes one
    // (borrowed); null for the one seed above.
    PyObject* seeds = nullptr;
    jumble::Layout layout = jumble::Layout::words;

    // The library's options for a text that is converted by `unit`.
    jumble::Options options(jumble::Unit text_unit) const { return {text_unit, seed, layout}; }
};

// What a call allows of its options.
struct Allowed {
    bool unit_none = false;
    bool seed_for_each = false;
};

// Checks that `call` was given `own` arguments of its own and the options
// after them; throws PythonError otherwise.
void check_count(const char* call, Py_ssize_t given, Py_ssize_t own);

// The options at `options`, option_count of them.
Settings settings_of(PyObject* const* options, Allowed allowed = {});

// The options given as keywords, with `defaults` where one is missing
// (the positional tuple must be empty).
Settings settings_of_keywords(const char* call, PyObject* arguments, PyObject* keywords, PyObject* const* defaults);

// The seeds of settings.seeds, one for each text; none when the one seed
// serves all.
std::vector<std::uint32_t> seeds_of(const Settings& settings);

} // namespace binding
