// Workers: every task runs once, posted tasks in order on one helper, the
// failure of the lowest index reaches the caller once the rest have run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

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

TEST(Workers, TheCoresAreThoseOfTheAffinity)
{
    EXPECT_GE(available_cores(), 1U);
    EXPECT_LE(available_cores(), std::max(std::thread::hardware_concurrency(), 1U));
    EXPECT_EQ(helpers_for_cores(0), 0U);
    EXPECT_EQ(helpers_for_cores(1000), available_cores() - 1);
}

} // namespace
