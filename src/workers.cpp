#include "workers.hpp"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <exception>
#include <new>
#include <thread>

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

struct Workers::Helper {
#ifndef JUMBLE_WITHOUT_THREADS
    pthread_t thread;
#endif
};

Workers::Workers(unsigned most_helpers) : most_helpers_(most_helpers) {}

Workers::~Workers()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    task_waiting_.notify_all();
#ifndef JUMBLE_WITHOUT_THREADS
    for (const auto& helper : started_)
        pthread_join(helper->thread, nullptr);
#endif
}

bool Workers::start_helper()
{
#ifdef JUMBLE_WITHOUT_THREADS
    return false;
#else
    std::unique_ptr<Helper> helper;
    try {
        helper = std::make_unique<Helper>();
        started_.reserve(started_.size() + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_attr_setstacksize(&attributes, helper_stack_size);
    const auto run = [](void* workers) -> void* {
        static_cast<Workers*>(workers)->serve();
        return nullptr;
    };
    const bool started = pthread_create(&helper->thread, &attributes, run, this) == 0;
    pthread_attr_destroy(&attributes);
    if (!started)
        return false;
    std::unique_lock lock(mutex_);
    started_.push_back(std::move(helper));
    // Ready once its exception state is made, before the caller makes
    // output that could take the memory for it.
    helper_ready_.wait(lock, [&] { return ready_ + left_ == started_.size(); });
    if (left_ == 0)
        return true;
    // It found no room for its thread-local data: none is started again.
    const pthread_t left = started_.back()->thread;
    started_.pop_back();
    left_ = 0;
    most_helpers_ = static_cast<unsigned>(started_.size());
    lock.unlock();
    pthread_join(left, nullptr);
    return false;
#endif
}

#ifndef JUMBLE_WITHOUT_THREADS
void Workers::serve()
{
    // The first touch of a thread's exception state may allocate it, and a
    // failure there ends the process: it is made now, where there is room,
    // or the helper leaves the work to the others. (Through
    // current_exception(): uncaught_exceptions() is pure, and its call
    // without a use is left out.)
    const bool room = thread_local_room();
    if (room)
        static_cast<void>(std::current_exception());
    std::unique_lock lock(mutex_);
    if (!room) {
        ++left_;
        helper_ready_.notify_all();
        return;
    }
    ++ready_;
    helper_ready_.notify_all();
    while (true) {
        ++idle_;
        task_waiting_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        --idle_;
        // Every task posted runs before the helpers end.
        if (queue_.empty())
            return;
        const std::function<void()> task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        lock.lock();
    }
}
#endif

bool Workers::post(std::function<void()> task)
{
    std::unique_lock lock(mutex_);
    if (idle_ <= queue_.size() && started_.size() < most_helpers_) {
        lock.unlock();
        start_helper();
        lock.lock();
    }
    if (started_.empty())
        return false;
    try {
        queue_.push_back(std::move(task));
    } catch (const std::bad_alloc&) {
        return false;
    }
    lock.unlock();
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
    const std::lock_guard lock(mutex_);
    return static_cast<unsigned>(started_.size());
}

} // namespace jumble
