// Workers: every task runs once, posted tasks in order on one helper, the
// failure of the lowest index reaches the caller once the rest have run;
// the pool's threads kept from one Workers to the next, shared by several
// at once and by nested ones without waiting on each other, and none of
// them waited on by a child forked from the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#ifdef __unix__
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "workers.hpp"

using namespace jumble;

namespace {

TEST(Workers, ForEachRunsEveryIndexOnce)
{
    for (const unsigned helpers : {0U, 1U, 3U, 8U}) {
        for (const std::size_t count : {0UL, 1UL, 2UL, 1000UL}) {
            SCOPED_TRACE(testing::Message() << helpers << " helpers, " << count << " tasks");
            Workers workers(helpers);
            std::vector<std::atomic<int>> runs(count);
            workers.for_each(count, [&](std::size_t index) { ++runs[index]; });
            for (std::size_t index = 0; index < count; ++index)
                EXPECT_EQ(runs[index], 1) << "index " << index;
            EXPECT_LE(workers.helpers(), helpers);
        }
    }
}

TEST(Workers, TheFailureOfTheLowestIndexIsThrownOnceTheRestHaveRun)
{
    for (const unsigned helpers : {0U, 4U}) {
        SCOPED_TRACE(testing::Message() << helpers << " helpers");
        Workers workers(helpers);
        std::atomic<int> runs{0};
        const auto task = [&](std::size_t index) {
            ++runs;
            // Later indices fail first, on whichever thread takes them.
            if (index == 900)
                throw std::runtime_error("900");
            if (index == 600) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                throw std::runtime_error("600");
            }
        };
        try {
            workers.for_each(1000, task);
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "600");
        }
        EXPECT_EQ(runs, 1000);
    }
}

TEST(Workers, OneHelperRunsPostedTasksInOrderAndAllRunBeforeTheEnd)
{
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    {
        Workers workers(1);
        for (int task = 0; task < 100; ++task) {
            ASSERT_TRUE(workers.post([&, task] {
                const std::lock_guard lock(mutex);
                order.push_back(task);
                threads.push_back(std::this_thread::get_id());
            }));
        }
        EXPECT_EQ(workers.helpers(), 1U);
    }
    ASSERT_EQ(order.size(), 100U);
    for (int task = 0; task < 100; ++task)
        EXPECT_EQ(order[task], task);
    EXPECT_NE(threads.front(), std::this_thread::get_id());
}

TEST(Workers, WithoutHelpersNothingIsPosted)
{
    Workers workers(0);
    bool ran = false;
    EXPECT_FALSE(workers.post([&] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(workers.helpers(), 0U);
}

// The tasks that the thread running this has run before.
unsigned runs_on_this_thread()
{
    thread_local unsigned runs = 0;
    return runs++;
}

TEST(Workers, TheThreadsOfOneAreKeptForTheNext)
{
    // A new thread has run nothing: one that has was kept.
    for (int round = 0; round < 20; ++round) {
        unsigned runs_before = 0;
        {
            Workers workers(1);
            ASSERT_TRUE(workers.post([&] { runs_before = runs_on_this_thread(); }));
        }
        if (round > 0) {
            EXPECT_GT(runs_before, 0U) << "round " << round;
        }
    }
}

TEST(Workers, SeveralAtOnceAndNestedShareThePoolWithoutWaitingOnEachOther)
{
    // Threads at once, each of whose tasks runs a Workers of its own on a
    // helper: more helpers asked for than the pool holds, so that some get
    // none and their callers run the tasks alone.
    const unsigned asked = available_cores() + 2;
    std::atomic<std::size_t> runs{0};
    std::atomic<unsigned> most_serving{0};
    std::vector<std::thread> callers;
    for (int caller = 0; caller < 4; ++caller) {
        callers.emplace_back([&] {
            for (int round = 0; round < 20; ++round) {
                Workers outer(asked);
                outer.for_each(8, [&](std::size_t) {
                    Workers inner(asked);
                    inner.for_each(50, [&](std::size_t) { ++runs; });
                    most_serving = std::max<unsigned>(most_serving, inner.helpers());
                });
            }
        });
    }
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(runs, 4U * 20 * 8 * 50);
    EXPECT_LE(most_serving, std::max(available_cores() - 1, 1U));
}

#ifdef __unix__
TEST(Workers, AChildForkedAfterTheHelpersStartedHasHelpersOfItsOwn)
{
    {
        Workers workers(4);
        workers.for_each(100, [](std::size_t) {});
    }
    // A helper of the parent's, busy while the process forks.
    std::atomic<bool> forked{false};
    Workers busy(1);
    ASSERT_TRUE(busy.post([&] {
        while (!forked)
            std::this_thread::yield();
    }));
    // qemu-user cannot start a thread in a child forked from a process
    // with threads.
    const pid_t probe = fork();
    ASSERT_GE(probe, 0);
    if (probe == 0) {
        std::thread([] {}).join();
        _exit(0);
    }
    int probe_status = 0;
    ASSERT_EQ(waitpid(probe, &probe_status, 0), probe);
    if (!WIFEXITED(probe_status) || WEXITSTATUS(probe_status) != 0) {
        forked = true;
        GTEST_SKIP() << "no thread can be started in a child forked from a process with threads here";
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Stopped by an alarm rather than hanging.
        alarm(60);
        std::atomic<std::size_t> runs{0};
        {
            Workers workers(4);
            workers.for_each(1000, [&](std::size_t) { ++runs; });
        }
        _exit(runs == 1000 ? 0 : 1);
    }
    forked = true;
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
#endif

TEST(Workers, TheCoresAreThoseOfTheAffinity)
{
    EXPECT_GE(available_cores(), 1U);
    EXPECT_LE(available_cores(), std::max(std::thread::hardware_concurrency(), 1U));
    EXPECT_EQ(helpers_for_cores(0), 0U);
    EXPECT_EQ(helpers_for_cores(1000), available_cores() - 1);
}

} // namespace
