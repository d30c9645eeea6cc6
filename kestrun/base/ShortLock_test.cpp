#include "base/ShortLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace kestrun;

// A holder takes the lock again within its hold; another thread gets it only
// once every hold has been freed.
TEST(ShortLock, HolderTakesItAgainAndOthersWaitForTheLastFree)
{
    TShortLock lock;
    std::atomic<bool> otherHas{false};
    lock.Lock();
    lock.Lock();
    EXPECT_TRUE(lock.HeldByCurrentThread());
    std::thread other([&] {
        const TShortGuard guard(lock);
        otherHas = true;
        EXPECT_TRUE(lock.HeldByCurrentThread());
    });
    lock.UnLock();
    // Still held once: the other thread cannot have it.
    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield();
    EXPECT_FALSE(otherHas.load());
    EXPECT_TRUE(lock.HeldByCurrentThread());
    lock.UnLock();
    other.join();
    EXPECT_TRUE(otherHas.load());
    EXPECT_FALSE(lock.HeldByCurrentThread());
}

// Threads that add to a plain counter under the lock lose no addition, also
// when they hold it twice; under ThreadSanitizer this stays silent.
TEST(ShortLock, ThreadsThatShareItLoseNoUpdate)
{
    TShortLock lock;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                const TShortGuard outer(lock);
                const TShortGuard inner(lock);
                counter = counter + 1;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 20000);
}
