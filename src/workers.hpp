#pragma once

// The library's helper threads: the conversion of a file by letters and the
// conversion of many texts share them with the calling thread. Where a
// thread cannot be had, the work goes on with fewer, and finally on the
// calling thread alone, so that nothing fails for want of a thread.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace jumble {

// The cores this process may run on, which taskset or a container may have
// made fewer than the machine's; counted once.
unsigned available_cores();

// The helpers worth starting for work spread over every core: one a core
// besides the calling thread, up to `most`; none with a single core or
// without threads.
unsigned helpers_for_cores(unsigned most);

class Workers {
public:
    // Up to `most_helpers` helpers, each started when work finds no idle
    // one.
    explicit Workers(unsigned most_helpers);
    // Waits until every task posted has run.
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Queues `task` for the helpers, which take tasks in the order posted.
    // Returns false, queueing nothing, when no helper runs or can be
    // started: the caller then runs it itself. A task must not throw.
    bool post(std::function<void()> task);

    // Runs task(0) to task(count - 1) on the helpers and the calling
    // thread, which take the indices in order, and returns once all have
    // run. What the task of the lowest index that threw threw is thrown
    // here, on the calling thread, once the rest have run.
    void for_each(std::size_t count, const std::function<void(std::size_t)>& task);

    // The helpers running now.
    unsigned helpers() const;

private:
    struct Helper;
    // Starts one more helper, which makes its exception state before it
    // takes any task; false when the system has no thread or its memory.
    bool start_helper();
    void serve();

    unsigned most_helpers_;
    mutable std::mutex mutex_;
    std::condition_variable task_waiting_;
    std::condition_variable helper_ready_;
    std::deque<std::function<void()>> queue_;
    unsigned idle_ = 0;
    unsigned ready_ = 0;
    // A helper that found no room for its thread-local data, until the
    // thread that started it has joined it.
    unsigned left_ = 0;
    bool stopping_ = false;
    std::vector<std::unique_ptr<Helper>> started_;
};

} // namespace jumble
