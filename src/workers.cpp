#include "workers.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
#define JUMBLE_WITHOUT_THREADS 1
#else
#include <pthread.h>
#endif

#ifdef __linux__
#include <sched.h>
#endif

namespace jumble {

#ifndef JUMBLE_WITHOUT_THREADS
namespace {

// A helper's stack: the conversion keeps its buffers on the heap, and a
// default stack of 8 MiB a thread takes address space that a process under
// a limit would rather give to the text.
constexpr std::size_t helper_stack_size = 512 * 1024;

// Whether this thread's thread-local data can be allocated, before it is
// first touched. Where the C++ library was loaded after the process started
// (a module of an interpreter), the C library allocates that data with
// malloc on the first touch in each thread, and ends the process when it
// cannot. Its block is a few dozen bytes: a block of each small size is
// taken and given back first, which malloc then keeps in this thread's own
// cache for the next request of that size, where no other thread can take
// it.
bool thread_local_room()
{
    constexpr std::size_t sizes = 64, step = 16;
    void* room[sizes];
    std::size_t taken = 0;
    while (taken < sizes && (room[taken] = std::malloc((taken + 1) * step)) != nullptr)
        ++taken;
    for (std::size_t i = 0; i < taken; ++i)
        std::free(room[i]);
    return taken == sizes;
}

} // namespace
#endif

unsigned available_cores()
{
    static const unsigned cores = [] {
#ifdef __linux__
        cpu_set_t allowed;
        if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
            return static_cast<unsigned>(CPU_COUNT(&allowed));
#endif
        return std::max(std::thread::hardware_concurrency(), 1U);
    }();
    return cores;
}

unsigned helpers_for_cores(unsigned most)
{
#ifdef JUMBLE_WITHOUT_THREADS
    (void)most;
    return 0;
#else
    return std::min(available_cores() - 1, most);
#endif
}

// One thread of the pool, and the Workers object it serves, if any.
struct Workers::Helper {
    std::condition_variable given;
    Workers* serving = nullptr;
    enum class State { starting, ready, left } state = State::starting;
};

namespace {

// The helpers of the process: those idle, and how many there are. In
// storage that is never destroyed, so that helpers still waiting at the
// process's exit wait on something that stays; made again in a child
// after fork, which has none of them.
struct Pool {
    std::mutex mutex;
    std::condition_variable helper_started;
    std::vector<Workers::Helper*> idle;
    unsigned helpers = 0;
};

alignas(Pool) unsigned char pool_storage[sizeof(Pool)];

#ifndef JUMBLE_WITHOUT_THREADS
Pool& made_pool()
{
    Pool* const pool = new (pool_storage) Pool();
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
    // The child of a fork has none of the helpers, and a mutex or a
    // condition variable that another thread held or waited on there is
    // in no state to use: while the process forks no thread holds the
    // mutex, and the child starts from a new pool.
    pthread_atfork([] { reinterpret_cast<Pool*>(pool_storage)->mutex.lock(); },
                   [] { reinterpret_cast<Pool*>(pool_storage)->mutex.unlock(); }, [] { new (pool_storage) Pool(); });
#endif
    return *pool;
}
#endif

Pool& pool()
{
#ifdef JUMBLE_WITHOUT_THREADS
    static Pool* const pool = new (pool_storage) Pool();
    return *pool;
#else
    static Pool* const made = &made_pool();
    static_cast<void>(made);
    // After a fork, the child's pool, made in the same storage.
    return *std::launder(reinterpret_cast<Pool*>(pool_storage));
#endif
}

#ifndef JUMBLE_WITHOUT_THREADS
// The helpers that the pool holds at most.
unsigned most_pool_helpers() { return std::max(helpers_for_cores(UINT_MAX), 1U); }

// Starts a helper, which makes its exception state before it serves
// anyone; null when the system has no thread or its memory for it. `lock`
// holds the pool's mutex, let go meanwhile.
Workers::Helper* start_helper(std::unique_lock<std::mutex>& lock, void* (*run)(void*))
{
    Pool& helpers = pool();
    std::unique_ptr<Workers::Helper> made;
    try {
        made = std::make_unique<Workers::Helper>();
        // Room for every helper to go back idle without allocating.
        helpers.idle.reserve(helpers.helpers + 1);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    Workers::Helper* const helper = made.get();
    ++helpers.helpers;
    lock.unlock();
    pthread_attr_t attributes;
    bool started = pthread_attr_init(&attributes) == 0;
    if (started) {
        pthread_attr_setstacksize(&attributes, helper_stack_size);
        // Kept for the process: none waits for it to end.
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        started = pthread_create(&thread, &attributes, run, helper) == 0;
        pthread_attr_destroy(&attributes);
    }
    lock.lock();
    // Ready once its exception state is made, before the caller makes
    // output that could take the memory for it.
    if (started)
        helpers.helper_started.wait(lock, [&] { return helper->state != Workers::Helper::State::starting; });
    // Kept for the process once it runs.
    if (started && helper->state == Workers::Helper::State::ready)
        return made.release();
    // It found no room for its thread-local data, and has ended.
    --helpers.helpers;
    return nullptr;
}
#endif

} // namespace

Workers::Workers(unsigned most_helpers) : most_helpers_(most_helpers)
{
    // The calling thread makes its exception state now too, while there is
    // room: a failure is thrown or rethrown on it later, perhaps once memory
    // has run out, and where the C++ library came in after the process
    // started, the first touch of that state allocates it and a failure
    // there ends the process.
    static_cast<void>(std::current_exception());
}

Workers::~Workers()
{
    std::unique_lock lock(pool().mutex);
    stopping_ = true;
    task_waiting_.notify_all();
    helper_left_.wait(lock, [&] { return serving_ == 0; });
}

bool Workers::take_helper(std::unique_lock<std::mutex>& lock)
{
#ifdef JUMBLE_WITHOUT_THREADS
    // No thread can be started here.
    static_cast<void>(lock);
    start_refused_ = true;
    return false;
#else
    Pool& helpers = pool();
    Helper* helper = nullptr;
    if (!helpers.idle.empty()) {
        helper = helpers.idle.back();
        helpers.idle.pop_back();
    } else if (!start_refused_ && helpers.helpers < most_pool_helpers()) {
        const auto run = [](void* started) -> void* {
            Helper& helper = *static_cast<Helper*>(started);
            // The first touch of a thread's exception state may allocate
            // it, and a failure there ends the process: it is made now,
            // where there is room, or the helper leaves the work to the
            // others. (Through current_exception(): uncaught_exceptions()
            // is pure, and its call without a use is left out.)
            const bool room = thread_local_room();
            if (room)
                static_cast<void>(std::current_exception());
            Pool& helpers = pool();
            std::unique_lock lock(helpers.mutex);
            helper.state = room ? Helper::State::ready : Helper::State::left;
            helpers.helper_started.notify_all();
            if (!room)
                return nullptr;
            while (true) {
                helper.given.wait(lock, [&] { return helper.serving != nullptr; });
                helper.serving->serve(lock);
                Workers& served = *std::exchange(helper.serving, nullptr);
                // Idle before the object it served may go, so that the
                // next call finds it.
                pool().idle.push_back(&helper);
                if (--served.serving_ == 0)
                    served.helper_left_.notify_all();
            }
        };
        helper = start_helper(lock, run);
        start_refused_ = helper == nullptr;
    }
    if (helper == nullptr)
        return false;
    helper->serving = this;
    ++serving_;
    helper->given.notify_one();
    return true;
#endif
}

void Workers::serve(std::unique_lock<std::mutex>& lock)
{
    while (true) {
        if (!queue_.empty()) {
            {
                const std::function<void()> task = std::move(queue_.front());
                queue_.pop_front();
                lock.unlock();
                task();
            }
            lock.lock();
            continue;
        }
        // Every task posted runs before the helpers leave.
        if (stopping_)
            return;
        ++idle_;
        task_waiting_.wait(lock);
        --idle_;
    }
}

bool Workers::post(std::function<void()> task)
{
    std::unique_lock lock(pool().mutex);
    if (idle_ <= queue_.size() && serving_ < most_helpers_)
        take_helper(lock);
    if (serving_ == 0)
        return false;
    try {
        queue_.push_back(std::move(task));
    } catch (const std::bad_alloc&) {
        return false;
    }
    task_waiting_.notify_one();
    return true;
}

void Workers::for_each(std::size_t count, const std::function<void(std::size_t)>& task)
{
    struct Shared {
        Shared(const std::function<void(std::size_t)>& task, std::size_t count) : task(task), count(count) {}

        const std::function<void(std::size_t)>& task;
        std::size_t count;
        std::atomic<std::size_t> next{0};
        std::mutex mutex;
        std::condition_variable finished;
        unsigned running = 0;
        std::size_t failed_index = SIZE_MAX;
        std::exception_ptr failure;

        void run_all()
        {
            for (std::size_t index; (index = next.fetch_add(1)) < count;) {
                try {
                    task(index);
                } catch (...) {
                    const std::lock_guard lock(mutex);
                    if (index < failed_index) {
                        failed_index = index;
                        failure = std::current_exception();
                    }
                }
            }
        }
    } shared(task, count);

    // One task a helper, each taking indices until none is left.
    for (std::size_t posted = 1; posted < count && posted <= most_helpers_; ++posted) {
        {
            const std::lock_guard lock(shared.mutex);
            ++shared.running;
        }
        const bool taken = post([&shared] {
            shared.run_all();
            const std::lock_guard lock(shared.mutex);
            --shared.running;
            shared.finished.notify_all();
        });
        if (!taken) {
            const std::lock_guard lock(shared.mutex);
            --shared.running;
            break;
        }
    }
    shared.run_all();
    std::unique_lock lock(shared.mutex);
    shared.finished.wait(lock, [&] { return shared.running == 0; });
    if (shared.failure)
        std::rethrow_exception(shared.failure);
}

unsigned Workers::helpers() const
{
    const std::lock_guard lock(pool().mutex);
    return serving_;
}

} // namespace jumble
