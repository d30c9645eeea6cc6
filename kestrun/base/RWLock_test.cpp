#include "base/RWLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

using namespace kestrun;

namespace {

// Runs `hold` on a thread that keeps its hold until released, or ends
// holding it when `abandon` is set.
class THolder {
public:
    THolder(std::function<void()> take, std::function<void()> release, bool abandon = false)
    {
        std::promise<void> taken;
        auto takenFuture = taken.get_future();
        m_thread =
            std::thread([take, release, abandon, taken = std::move(taken), f = m_release.get_future()]() mutable {
                take();
                taken.set_value();
                if (abandon) return;
                f.wait();
                release();
            });
        takenFuture.wait();
        if (abandon) {
            m_thread.join();
        }
    }
    THolder(THolder&&) = default;
    ~THolder()
    {
        if (m_thread.joinable()) {
            m_release.set_value();
            m_thread.join();
        }
    }
    void Release()
    {
        m_release.set_value();
        m_thread.join();
    }

private:
    std::promise<void> m_release;
    std::thread m_thread;
};

THolder HoldRead(TRWLock& lock, bool abandon = false)
{
    return THolder([&] { lock.BeginRead(); }, [&] { lock.EndRead(); }, abandon);
}

// The result of a timed operation on another thread (a fresh thread, so
// that no slot is its own).
TWaitResult OnOtherThread(std::function<TWaitResult()> op)
{
    return std::async(std::launch::async, std::move(op)).get();
}

} // namespace

TEST(RWLock, SlotCountsAreClamped)
{
    EXPECT_EQ(TRWLock(0).ConcurrentReads(), 4u);
    EXPECT_EQ(TRWLock(1000).ConcurrentReads(), 64u);
    EXPECT_EQ(TRWLock().ConcurrentReads(), 64u);
    EXPECT_EQ(TRWLock(3).ConcurrentReads(), 3u);
}

TEST(RWLock, TimedOperationsAgainstOtherHolders)
{
    enum class Held { nothing, read, write, abandonedRead, abandonedWrite, fullReads };
    enum class Op { read, write };
    struct Case {
        const char* name;
        Held held;
        Op op;
        TWaitResult want;
    };
    const Case cases[] = {
        {"read free lock", Held::nothing, Op::read, TWaitResult::wrSignaled},
        {"write free lock", Held::nothing, Op::write, TWaitResult::wrSignaled},
        {"read beside a reader", Held::read, Op::read, TWaitResult::wrSignaled},
        {"write against a reader", Held::read, Op::write, TWaitResult::wrTimeout},
        {"read against a writer", Held::write, Op::read, TWaitResult::wrTimeout},
        {"write against a writer", Held::write, Op::write, TWaitResult::wrTimeout},
        {"read when all slots are taken", Held::fullReads, Op::read, TWaitResult::wrTimeout},
        {"write after a reader ended holding", Held::abandonedRead, Op::write, TWaitResult::wrAbandoned},
        {"read after a reader ended holding", Held::abandonedRead, Op::read, TWaitResult::wrAbandoned},
        {"write after a writer ended holding", Held::abandonedWrite, Op::write, TWaitResult::wrAbandoned},
        {"read after a writer ended holding", Held::abandonedWrite, Op::read, TWaitResult::wrAbandoned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRWLock lock(4);
        std::vector<std::unique_ptr<THolder>> holders;
        switch (c.held) {
        case Held::nothing:
            break;
        case Held::read:
            holders.push_back(std::make_unique<THolder>(HoldRead(lock)));
            break;
        case Held::write:
            holders.push_back(std::make_unique<THolder>([&] { lock.BeginWrite(); }, [&] { lock.EndWrite(); }));
            break;
        case Held::abandonedRead:
            HoldRead(lock, true);
            break;
        case Held::abandonedWrite:
            THolder([&] { lock.BeginWrite(); }, [&] { lock.EndWrite(); }, true);
            break;
        case Held::fullReads:
            for (int i = 0; i < 4; ++i)
                holders.push_back(std::make_unique<THolder>(HoldRead(lock)));
            break;
        }
        const TWaitResult got = OnOtherThread([&] {
            const TWaitResult r = c.op == Op::read ? lock.BeginRead(30) : lock.BeginWrite(30);
            if (r == TWaitResult::wrSignaled || r == TWaitResult::wrAbandoned) {
                c.op == Op::read ? lock.EndRead() : lock.EndWrite();
            }
            return r;
        });
        EXPECT_EQ(got, c.want);
    }
}

TEST(RWLock, FifthReaderWaitsForAFreeSlot)
{
    TRWLock lock(4);
    std::vector<std::unique_ptr<THolder>> readers;
    for (int i = 0; i < 4; ++i)
        readers.push_back(std::make_unique<THolder>(HoldRead(lock)));
    std::atomic<bool> gotIn{false};
    std::thread fifth([&] {
        lock.BeginRead();
        gotIn = true;
        lock.EndRead();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(gotIn);
    readers[2]->Release();
    fifth.join();
    EXPECT_TRUE(gotIn);
}

TEST(RWLock, WriterAbandonedLeavesEverySlotAbandonedOnce)
{
    TRWLock lock(2);
    THolder([&] { lock.BeginWrite(); }, [&] { lock.EndWrite(); }, true);
    // Two readers on the two slots each find theirs abandoned; a third read
    // after they left finds the slot in order again.
    THolder first([&] { EXPECT_EQ(lock.BeginRead(0), TWaitResult::wrAbandoned); }, [&] { lock.EndRead(); });
    THolder second([&] { EXPECT_EQ(lock.BeginRead(0), TWaitResult::wrAbandoned); }, [&] { lock.EndRead(); });
    first.Release();
    second.Release();
    EXPECT_EQ(OnOtherThread([&] {
                  const TWaitResult r = lock.BeginRead(0);
                  lock.EndRead();
                  return r;
              }),
              TWaitResult::wrSignaled);
}

TEST(RWLock, WaitingWriterGetsInWhenTheLastReaderLeaves)
{
    TRWLock lock(4);
    THolder first = HoldRead(lock);
    THolder second = HoldRead(lock);
    std::atomic<bool> gotIn{false};
    std::thread writer([&] {
        lock.BeginWrite();
        gotIn = true;
        lock.EndWrite();
    });
    first.Release();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(gotIn);
    second.Release();
    writer.join();
    EXPECT_TRUE(gotIn);
}

TEST(RWLock, ManyLocksInTurnOnOneThread)
{
    // A thread that takes and drops many short-lived locks, some nested in
    // others, leaves each free for other threads.
    TRWLock outer(4);
    for (int i = 0; i < 200; ++i) {
        TWriteGuard o(outer);
        auto inner = std::make_unique<TRWLock>(4);
        {
            TReadGuard r(*inner);
            TWriteGuard w(*inner);
        }
        EXPECT_EQ(OnOtherThread([&] {
                      const TWaitResult r = inner->BeginWrite(0);
                      if (r == TWaitResult::wrSignaled) inner->EndWrite();
                      return r;
                  }),
                  TWaitResult::wrSignaled);
        if (i % 2 == 0) inner->BeginRead(); // dropped while held by this thread
    }
    EXPECT_EQ(OnOtherThread([&] {
                  const TWaitResult r = outer.BeginWrite(0);
                  if (r == TWaitResult::wrSignaled) outer.EndWrite();
                  return r;
              }),
              TWaitResult::wrSignaled);
}

TEST(RWLock, ManyLiveLocksTakenInTurnByTwoThreads)
{
    // More live locks than a thread keeps entries for without reusing them:
    // each round takes reads (some nested in a write) on every lock from two
    // threads in turn, and every hold ends where it began.
    std::vector<std::unique_ptr<TRWLock>> locks;
    for (int i = 0; i < 40; ++i)
        locks.push_back(std::make_unique<TRWLock>(2));
    const auto round = [&] {
        for (std::size_t i = 0; i < locks.size(); ++i) {
            TRWLock& lock = *locks[i];
            if (i % 3 == 0) {
                TWriteGuard w(lock);
                TReadGuard r(lock);
            } else {
                TReadGuard r(lock);
                TReadGuard again(lock);
            }
        }
    };
    for (int i = 0; i < 5; ++i) {
        round();
        std::thread other(round);
        other.join();
    }
    // A reader left on each lock by this thread blocks another thread's
    // write until it ends, and nothing else is held.
    for (auto& lock : locks)
        lock->BeginRead();
    for (auto& lock : locks) {
        EXPECT_EQ(OnOtherThread([&] { return lock->BeginWrite(0); }), TWaitResult::wrTimeout);
        lock->EndRead();
        EXPECT_EQ(OnOtherThread([&] {
                      const TWaitResult r = lock->BeginWrite(0);
                      if (r == TWaitResult::wrSignaled) lock->EndWrite();
                      return r;
                  }),
                  TWaitResult::wrSignaled);
    }
}

TEST(RWLock, TimedOutWriterDoesNotKeepThePrecedenceGate)
{
    TRWLock lock(4);
    lock.SetWritePrecedence(true);
    THolder reader = HoldRead(lock);
    EXPECT_EQ(OnOtherThread([&] { return lock.BeginWrite(20); }), TWaitResult::wrTimeout);
    // A new reader is not held back by a gate left closed.
    EXPECT_EQ(OnOtherThread([&] {
                  const TWaitResult r = lock.BeginRead(20);
                  lock.EndRead();
                  return r;
              }),
              TWaitResult::wrSignaled);
}

TEST(RWLock, HoldsAreReentrantForTheirThread)
{
    TRWLock lock(4);
    lock.BeginWrite();
    EXPECT_EQ(lock.BeginRead(0), TWaitResult::wrSignaled); // a writer may read
    EXPECT_EQ(lock.BeginWrite(0), TWaitResult::wrSignaled);
    lock.EndWrite();
    lock.EndRead();
    EXPECT_EQ(OnOtherThread([&] { return lock.BeginRead(10); }), TWaitResult::wrTimeout);
    lock.EndWrite();
    // A lone reader may take the write side.
    lock.BeginRead();
    EXPECT_EQ(lock.BeginWrite(0), TWaitResult::wrSignaled);
    lock.EndWrite();
    lock.EndRead();
    EXPECT_EQ(OnOtherThread([&] { return lock.BeginWrite(0); }), TWaitResult::wrSignaled);
}

TEST(RWLock, EndReadReleasesOnlyTheSlotThatReadTook)
{
    TRWLock lock(4);
    // This thread reads once on slot 1 (another reader holds slot 0), so
    // slot 1 carries this thread's id from then on.
    {
        THolder other = HoldRead(lock);
        lock.BeginRead();
        lock.EndRead();
    }
    lock.BeginWrite();
    lock.BeginRead(); // a nested read on slot 0
    lock.EndRead();
    // The write side must still hold every slot, slot 1 included.
    EXPECT_EQ(OnOtherThread([&] {
                  TWaitResult last = TWaitResult::wrTimeout;
                  for (int i = 0; i < 4; ++i) {
                      last = lock.BeginRead(0);
                      if (last == TWaitResult::wrSignaled) lock.EndRead();
                  }
                  return last;
              }),
              TWaitResult::wrTimeout);
    lock.EndWrite();
    // EndRead without a read of this thread changes nothing.
    THolder other = HoldRead(lock);
    lock.EndRead();
    EXPECT_EQ(OnOtherThread([&] { return lock.BeginWrite(0); }), TWaitResult::wrTimeout);
}

TEST(RWLock, ReadersShareWritersExclude)
{
    // A counter guarded by the lock: writers must never overlap anyone.
    TRWLock lock(8);
    std::atomic<int> readers{0};
    std::atomic<int> writers{0};
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                if ((i + t) % 5 == 0) {
                    TWriteGuard g(lock);
                    if (writers.fetch_add(1) != 0 || readers.load() != 0) overlap = true;
                    writers.fetch_sub(1);
                } else {
                    TReadGuard g(lock);
                    readers.fetch_add(1);
                    if (writers.load() != 0) overlap = true;
                    readers.fetch_sub(1);
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(overlap);
}

TEST(RWLock, MixedHoldsWithTimeOutsNeverOverlap)
{
    // Threads mix plain, nested and timed reads and writes, with and without
    // write precedence; a timed hold that gets in must exclude as a plain one
    // does, and one that times out must leave nothing held. Nested holds run
    // without precedence only: a writer's nested hold would queue behind the
    // precedence gate that a waiting writer holds.
    for (const bool precedence : {false, true}) {
        TRWLock lock(2);
        lock.SetWritePrecedence(precedence);
        std::atomic<int> readers{0};
        std::atomic<int> writers{0};
        std::atomic<bool> fault{false};
        const auto read = [&] {
            const int now = readers.fetch_add(1) + 1;
            if (writers.load() != 0 || now > 2) fault = true;
            readers.fetch_sub(1);
        };
        const auto write = [&] {
            if (writers.fetch_add(1) != 0 || readers.load() != 0) fault = true;
            writers.fetch_sub(1);
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 400; ++i) {
                    switch ((i * 7 + t) % 6) {
                    case 0: {
                        TWriteGuard g(lock);
                        write();
                        if (precedence) break;
                        TReadGuard inner(lock); // the writer reads its own data
                        write();
                        break;
                    }
                    case 1: {
                        const TWaitResult r = lock.BeginWrite(t % 2);
                        if (r == TWaitResult::wrTimeout) break;
                        if (r != TWaitResult::wrSignaled) fault = true;
                        write();
                        lock.EndWrite();
                        break;
                    }
                    case 2: {
                        const TWaitResult r = lock.BeginRead(t % 2);
                        if (r == TWaitResult::wrTimeout) break;
                        if (r != TWaitResult::wrSignaled) fault = true;
                        read();
                        lock.EndRead();
                        break;
                    }
                    case 3: {
                        TWriteGuard g(lock);
                        if (precedence) break;
                        TWriteGuard again(lock);
                        write();
                        break;
                    }
                    default: {
                        TReadGuard g(lock);
                        read();
                        break;
                    }
                    }
                }
            });
        }
        for (auto& t : threads)
            t.join();
        EXPECT_FALSE(fault) << "precedence " << precedence;
        // Everything was given back: a write from here gets in at once.
        EXPECT_EQ(lock.BeginWrite(0), TWaitResult::wrSignaled);
        lock.EndWrite();
    }
}

namespace {

// A thread that has taken and freed a lock once takes it again without the
// state mutex while nobody else holds or awaits it; these holders do that
// first, so that their hold is such a hold.
THolder HoldAfterWarmUp(TRWLock& lock, bool write, bool abandon = false)
{
    return THolder(
        [&lock, write] {
            write ? lock.BeginWrite() : lock.BeginRead();
            write ? lock.EndWrite() : lock.EndRead();
            write ? lock.BeginWrite() : lock.BeginRead();
        },
        [&lock, write] { write ? lock.EndWrite() : lock.EndRead(); }, abandon);
}

TWaitResult TryWrite(TRWLock& lock)
{
    return OnOtherThread([&] {
        const TWaitResult r = lock.BeginWrite(0);
        if (r != TWaitResult::wrTimeout) lock.EndWrite();
        return r;
    });
}

TWaitResult TryRead(TRWLock& lock)
{
    return OnOtherThread([&] {
        const TWaitResult r = lock.BeginRead(0);
        if (r != TWaitResult::wrTimeout) lock.EndRead();
        return r;
    });
}

} // namespace

TEST(RWLock, RepeatedHoldsOfALoneThreadAgainstOtherHolders)
{
    // The holder took and freed the lock before; what other threads see of
    // its hold is the same as for a first hold.
    struct Case {
        const char* name;
        bool write;
        bool abandon;
        TWaitResult read;   // a read of another thread while held
        TWaitResult write2; // a write of another thread while held
    };
    const Case cases[] = {
        {"read held", false, false, TWaitResult::wrSignaled, TWaitResult::wrTimeout},
        {"write held", true, false, TWaitResult::wrTimeout, TWaitResult::wrTimeout},
        {"reader ended holding", false, true, TWaitResult::wrAbandoned, TWaitResult::wrAbandoned},
        {"writer ended holding", true, true, TWaitResult::wrAbandoned, TWaitResult::wrAbandoned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            TRWLock lock(4);
            THolder holder = HoldAfterWarmUp(lock, c.write, c.abandon);
            EXPECT_EQ(TryRead(lock), c.read);
        }
        {
            TRWLock lock(4);
            THolder holder = HoldAfterWarmUp(lock, c.write, c.abandon);
            EXPECT_EQ(TryWrite(lock), c.write2);
        }
    }
    // An abandoned read left slot 0 abandoned once: a write after it finds
    // the lock abandoned, and the next one finds it clean.
    TRWLock lock(4);
    HoldAfterWarmUp(lock, false, true);
    EXPECT_EQ(TryWrite(lock), TWaitResult::wrAbandoned);
    EXPECT_EQ(TryWrite(lock), TWaitResult::wrSignaled);
    // An abandoned write left every slot abandoned: each of two readers
    // holding at once finds its slot abandoned.
    TRWLock two(2);
    HoldAfterWarmUp(two, true, true);
    THolder first([&] { EXPECT_EQ(two.BeginRead(0), TWaitResult::wrAbandoned); }, [&] { two.EndRead(); });
    THolder second([&] { EXPECT_EQ(two.BeginRead(0), TWaitResult::wrAbandoned); }, [&] { two.EndRead(); });
}

TEST(RWLock, WaitersGetInWhenARepeatedHoldEnds)
{
    for (const bool write : {false, true}) {
        SCOPED_TRACE(write ? "writer holds" : "reader holds");
        TRWLock lock(4);
        THolder holder = HoldAfterWarmUp(lock, write);
        std::atomic<bool> gotIn{false};
        std::thread writer([&] {
            EXPECT_EQ(lock.BeginWrite(kInfinite), TWaitResult::wrSignaled);
            gotIn = true;
            lock.EndWrite();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(gotIn);
        holder.Release();
        writer.join();
        EXPECT_TRUE(gotIn);
        // A waiter for a thread that ends holding gets in with the lock
        // reported abandoned.
        THolder again = HoldAfterWarmUp(lock, write);
        std::promise<TWaitResult> waited;
        std::thread waiter([&] {
            const TWaitResult r = lock.BeginRead(kInfinite);
            lock.EndRead();
            waited.set_value(r);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (write) {
            again.Release();
            EXPECT_EQ(waited.get_future().get(), TWaitResult::wrSignaled);
        } else {
            // A reader does not wait for a reader.
            EXPECT_EQ(waited.get_future().get(), TWaitResult::wrSignaled);
            again.Release();
        }
        waiter.join();
    }
}

TEST(RWLock, WriterWaitingForAReaderThatEndsHoldingGetsInAbandoned)
{
    TRWLock lock(4);
    std::promise<void> readerMayEnd;
    std::promise<void> readerHolds;
    std::thread reader([&] {
        lock.BeginRead();
        lock.EndRead();
        lock.BeginRead(); // ends holding it
        readerHolds.set_value();
        readerMayEnd.get_future().wait();
    });
    readerHolds.get_future().wait();
    std::promise<TWaitResult> written;
    std::thread writer([&] {
        const TWaitResult r = lock.BeginWrite(kInfinite);
        lock.EndWrite();
        written.set_value(r);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    readerMayEnd.set_value();
    reader.join();
    EXPECT_EQ(written.get_future().get(), TWaitResult::wrAbandoned);
    writer.join();
}

TEST(RWLock, RepeatedHoldsNestAndEndInOrder)
{
    TRWLock lock(4);
    // Warm up, so that the outer holds below are taken the short way.
    lock.BeginWrite();
    lock.EndWrite();

    // A repeated read, then another thread's read (slot 1), then nested
    // holds of this thread: it is not the lone reader, so its write times out.
    lock.BeginRead();
    THolder other = HoldRead(lock);
    EXPECT_EQ(lock.BeginRead(0), TWaitResult::wrSignaled);
    EXPECT_EQ(lock.BeginWrite(0), TWaitResult::wrTimeout);
    lock.EndRead();
    lock.EndRead();
    lock.EndRead(); // no read open: nothing happens
    other.Release();
    EXPECT_EQ(TryWrite(lock), TWaitResult::wrSignaled);

    // EndWrite of a reader and EndRead of a writer change nothing.
    lock.BeginRead();
    lock.EndWrite();
    EXPECT_EQ(TryWrite(lock), TWaitResult::wrTimeout);
    lock.EndRead();
    lock.BeginWrite();
    lock.EndRead();
    EXPECT_EQ(TryRead(lock), TWaitResult::wrTimeout);
    // A writer reads and writes again; every hold ends where it began.
    EXPECT_EQ(lock.BeginRead(0), TWaitResult::wrSignaled);
    EXPECT_EQ(lock.BeginWrite(0), TWaitResult::wrSignaled);
    lock.EndWrite();
    EXPECT_EQ(TryRead(lock), TWaitResult::wrTimeout);
    lock.EndRead();
    EXPECT_EQ(TryRead(lock), TWaitResult::wrTimeout);
    lock.EndWrite();
    EXPECT_EQ(TryWrite(lock), TWaitResult::wrSignaled);
    // And the short way serves again.
    lock.BeginRead();
    EXPECT_EQ(TryWrite(lock), TWaitResult::wrTimeout);
    EXPECT_EQ(TryRead(lock), TWaitResult::wrSignaled);
    lock.EndRead();
    EXPECT_EQ(TryWrite(lock), TWaitResult::wrSignaled);
}

TEST(RWLock, ThreadEndingWithAHoldAfterUsingManyLocksLeavesItAbandoned)
{
    // The thread's list hands entries of live locks to new ones once it is
    // long; the entry of a lock the thread still holds stays, so the hold is
    // reported when the thread ends.
    TRWLock held(4);
    std::vector<std::unique_ptr<TRWLock>> others;
    for (int i = 0; i < 40; ++i)
        others.push_back(std::make_unique<TRWLock>(2));
    std::thread([&] {
        held.BeginRead();
        held.EndRead();
        held.BeginRead();
        for (auto& lock : others) {
            TReadGuard r(*lock);
        }
    }).join();
    EXPECT_EQ(TryWrite(held), TWaitResult::wrAbandoned);
    EXPECT_EQ(TryWrite(held), TWaitResult::wrSignaled);
}

TEST(RWLock, RepeatedAndContendedHoldsNeverOverlap)
{
    // Each thread mostly works alone on its own lock (the short way) and now
    // and then on a shared one, nesting and timing some holds, so that holds
    // taken the short way meet waiting and nested ones on the shared lock.
    TRWLock shared(2);
    std::atomic<int> readers{0};
    std::atomic<int> writers{0};
    std::atomic<bool> fault{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            TRWLock own(4);
            for (int i = 0; i < 2000; ++i) {
                {
                    TWriteGuard w(own);
                    TReadGuard r(own);
                }
                const int pick = (i * 5 + t) % 7;
                if (pick < 3) {
                    TReadGuard g(shared);
                    if (readers.fetch_add(1) + 1 > 2 || writers.load() != 0) fault = true;
                    if (pick == 0) {
                        TReadGuard nested(shared);
                        if (writers.load() != 0) fault = true;
                    }
                    readers.fetch_sub(1);
                } else if (pick < 5) {
                    TWriteGuard g(shared);
                    if (writers.fetch_add(1) != 0 || readers.load() != 0) fault = true;
                    if (pick == 3) {
                        TReadGuard nested(shared);
                        TWriteGuard again(shared);
                    }
                    writers.fetch_sub(1);
                } else {
                    const bool write = pick == 5;
                    const TWaitResult r = write ? shared.BeginWrite(t % 2) : shared.BeginRead(t % 2);
                    if (r == TWaitResult::wrTimeout) continue;
                    if (r != TWaitResult::wrSignaled) fault = true;
                    if (write) {
                        if (writers.fetch_add(1) != 0 || readers.load() != 0) fault = true;
                        writers.fetch_sub(1);
                        shared.EndWrite();
                    } else {
                        if (readers.fetch_add(1) + 1 > 2 || writers.load() != 0) fault = true;
                        readers.fetch_sub(1);
                        shared.EndRead();
                    }
                }
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(fault);
    EXPECT_EQ(shared.BeginWrite(0), TWaitResult::wrSignaled);
    shared.EndWrite();
}
