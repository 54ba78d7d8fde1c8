#pragma once

// The library's helper threads: one pool for the process, whose threads are
// started as work first needs them and then kept, so that a call does not
// pay for starting them. The conversion of a file by letters and the
// conversion of many texts borrow them through a Workers object. Where a
// thread cannot be had, the work goes on with fewer, and finally on the
// calling thread alone, so that nothing fails for want of a thread.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace jumble {

// The cores this process may run on, which taskset or a container may have
// made fewer than the machine's; counted once.
unsigned available_cores();

// The helpers worth starting for work spread over every core: one a core
// besides the calling thread, up to `most`; none with a single core or
// without threads.
unsigned helpers_for_cores(unsigned most);

// Up to a number of the pool's helpers, each serving this object alone
// until it goes. The pool holds one helper a core besides the calling
// thread (at least one); several Workers at once share them, the later
// ones getting those that are left.
class Workers {
public:
    // Up to `most_helpers` helpers, each taken from the pool, or started
    // there, when work finds no idle one.
    explicit Workers(unsigned most_helpers);
    // Waits until every task posted has run, then gives the helpers back to
    // the pool.
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Queues `task` for the helpers, which take tasks in the order posted.
    // Returns false, queueing nothing, when no helper serves this object or
    // can be had: the caller then runs it itself. A task must not throw.
    bool post(std::function<void()> task);

    // Runs task(0) to task(count - 1) on the helpers and the calling
    // thread, which take the indices in order, and returns once all have
    // run. What the task of the lowest index that threw threw is thrown
    // here, on the calling thread, once the rest have run.
    void for_each(std::size_t count, const std::function<void(std::size_t)>& task);

    // The helpers serving this object now.
    unsigned helpers() const;

    struct Helper;

private:
    // Gives this object one more helper, idle in the pool or started there;
    // false when there is none to be had. `lock` holds the pool's mutex.
    bool take_helper(std::unique_lock<std::mutex>& lock);
    // Runs this object's tasks on a helper until it goes.
    void serve(std::unique_lock<std::mutex>& lock);

    // What follows is the pool's mutex's.
    unsigned most_helpers_;
    std::deque<std::function<void()>> queue_;
    std::condition_variable task_waiting_;
    std::condition_variable helper_left_;
    unsigned serving_ = 0;
    unsigned idle_ = 0;
    bool stopping_ = false;
    // A helper could not be started: the pool's idle ones may still be
    // taken, but none is started again for this object.
    bool start_refused_ = false;
};

} // namespace jumble
