// The event thread: tasks run on a thread other than the caller's, one at a
// time, and the thread exists only while it has tasks to run.
#include "EventThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using qelsim::EventThread;

std::size_t ThreadCount()
{
    std::size_t count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)task;
        ++count;
    }
    return count;
}

// True once the process runs `count` threads, within five seconds (an ended
// thread leaves the list a little after it returned).
bool ThreadCountComesTo(std::size_t count)
{
    for (int waited = 0; waited < 5000; ++waited) {
        if (ThreadCount() == count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(EventThread, RunsEachTaskOnAThreadThatEndsWhenNoneIsLeft)
{
    // A sanitizer's runtime may start a thread of its own along with the
    // first thread of the process.
    std::thread([] {}).join();
    const std::size_t before = ThreadCount();
    EventThread events;
    events.Start();
    EXPECT_EQ(ThreadCount(), before);
    for (int i = 0; i < 3; ++i) {
        std::thread::id ranOn;
        ASSERT_TRUE(events.RunAndWait([&] { ranOn = std::this_thread::get_id(); }));
        EXPECT_NE(ranOn, std::this_thread::get_id());
        EXPECT_TRUE(ThreadCountComesTo(before));
    }
    EXPECT_TRUE(events.Stop());
}

TEST(EventThread, ATaskThatPostsRunsThePostedTaskInPlace)
{
    EventThread events;
    events.Start();
    std::vector<int> order;
    ASSERT_TRUE(events.RunAndWait([&] {
        order.push_back(1);
        EXPECT_TRUE(events.OnThread());
        EXPECT_FALSE(events.Stop()); // it cannot wait for its own end
        events.RunAndWait([&] { order.push_back(2); });
        order.push_back(3);
    }));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(events.OnThread());
}

TEST(EventThread, TasksOfManyPostersAllRunOneAtATime)
{
    EventThread events;
    events.Start();
    std::atomic<int> running{0}, most{0}, ran{0};
    std::vector<std::thread> posters;
    for (int p = 0; p < 4; ++p) {
        posters.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                events.RunAndWait([&] {
                    const int now = ++running;
                    int seen = most.load();
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {}
                    ++ran;
                    --running;
                });
            }
        });
    }
    for (auto& poster : posters)
        poster.join();
    EXPECT_EQ(ran.load(), 800);
    EXPECT_EQ(most.load(), 1);
}

TEST(EventThread, StopWaitsForTheTaskUnderWayAndTakesNoneUntilStarted)
{
    EventThread events;
    events.Start();
    std::atomic<bool> started{false};
    std::atomic<int> ran{0};
    std::thread poster([&] {
        events.RunAndWait([&] {
            started = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ++ran;
        });
    });
    while (!started)
        std::this_thread::yield();
    EXPECT_TRUE(events.Stop());
    EXPECT_EQ(ran.load(), 1);
    poster.join();
    EXPECT_FALSE(events.RunAndWait([&] { ++ran; }));
    events.Start();
    EXPECT_TRUE(events.RunAndWait([&] { ++ran; }));
    EXPECT_EQ(ran.load(), 2);
}

} // namespace
