#pragma once

// What C++ code needs of the interpreter around it: references that are
// given back when they go, and the interpreter lock let go while the
// library works.
#include <Python.h>

#include <cstddef>
#include <utility>

namespace binding {

// A strong reference, given back when this goes.
class Reference {
public:
    Reference() = default;
    // Takes over `object`, a new reference or null.
    explicit Reference(PyObject* object) : object_(object) {}
    ~Reference() { Py_XDECREF(object_); }
    Reference(Reference&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Reference& operator=(Reference&& other) noexcept
    {
        std::swap(object_, other.object_);
        return *this;
    }

    PyObject* get() const { return object_; }
    // Gives the reference to the caller.
    PyObject* release() { return std::exchange(object_, nullptr); }

private:
    PyObject* object_ = nullptr;
};

// Texts at least this long are converted with the interpreter lock let go,
// so that other threads run meanwhile; for shorter ones letting it go and
// taking it back costs more than the conversion.
constexpr std::size_t release_lock_from = 4096;

// The interpreter lock let go for the lifetime of this object, when
// `release` says so.
class LockReleased {
public:
    explicit LockReleased(bool release = true) : thread_(release ? PyEval_SaveThread() : nullptr) {}
    ~LockReleased()
    {
        if (thread_ != nullptr)
            PyEval_RestoreThread(thread_);
    }
    LockReleased(const LockReleased&) = delete;
    LockReleased& operator=(const LockReleased&) = delete;

    // The lock taken back for the lifetime of this object, as a call back
    // into Python needs it.
    class Retaken {
    public:
        explicit Retaken(LockReleased& released) : released_(released)
        {
            if (released_.thread_ != nullptr)
                PyEval_RestoreThread(released_.thread_);
        }
        ~Retaken()
        {
            if (released_.thread_ != nullptr)
                released_.thread_ = PyEval_SaveThread();
        }
        Retaken(const Retaken&) = delete;
        Retaken& operator=(const Retaken&) = delete;

    private:
        LockReleased& released_;
    };

private:
    PyThreadState* thread_;
};

} // namespace binding
