/*
 * Checks the queue first on one thread for order, time-out and clearing, then with three threads
 * for shut-down and for handing items over.
 */
#include "padcom/QelThreadedQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace kestrun;

TEST(QelThreadedQueue, FirstInFirstOut)
{
    TQelThreadedQueue<int> q;
    for (int i = 1; i <= 3; ++i)
        q.Push(i);
    EXPECT_EQ(q.Count(), 3);
    int v = -1;
    for (int want = 1; want <= 3; ++want) {
        EXPECT_EQ(q.Pop(0, v), TWaitResult::wrSignaled);
        EXPECT_EQ(v, want);
    }
    EXPECT_EQ(q.Pop(0, v), TWaitResult::wrTimeout); // at once on an empty queue
    EXPECT_EQ(v, 0);                                // reset to an empty value
    q.Push(4);
    q.Clear();
    EXPECT_EQ(q.Count(), 0);
}

TEST(QelThreadedQueue, ShutDownWakesWaitersAndDropsPushes)
{
    TQelThreadedQueue<int> q;
    std::atomic<int> abandoned{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            int v = 0;
            if (q.Pop(v) == TWaitResult::wrAbandoned) ++abandoned;
        });
    // May run before some threads have reached Pop. They still get wrAbandoned, because the
    // shut-down flag stays set and Pop tests it before waiting.
    q.DoShutDown();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(abandoned.load(), 3);

    q.Push(1);
    EXPECT_EQ(q.Count(), 0);
    EXPECT_TRUE(q.ShutDown());
    int v = 0;
    EXPECT_EQ(q.Pop(0, v), TWaitResult::wrAbandoned);
}

TEST(QelThreadedQueue, ItemsCrossThreadsToSeveralConsumers)
{
    TQelThreadedQueue<int> q;
    constexpr int kItems = 2000;
    std::atomic<long> sum{0};
    std::atomic<int> received{0};
    std::vector<std::thread> consumers;
    for (int c = 0; c < 3; ++c)
        consumers.emplace_back([&] {
            int v = 0;
            while (q.Pop(v) == TWaitResult::wrSignaled) {
                sum += v;
                ++received;
            }
        });
    for (int i = 1; i <= kItems; ++i)
        q.Push(i);
    // Shut-down must wait for the last item: Pop returns wrAbandoned once the flag is set, even
    // with items left, and the sum would fall short.
    while (received.load() < kItems)
        std::this_thread::yield();
    q.DoShutDown();
    for (auto& t : consumers)
        t.join();
    // 1 to 2000 add up to 2000 * 2001 / 2 = 2001000; a lost item would lower the sum.
    EXPECT_EQ(sum.load(), static_cast<long>(kItems) * (kItems + 1) / 2);
}
