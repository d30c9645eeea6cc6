/*
 * Checks the ownership rules of TSmartPointer by counting destructor runs. Counted adds one to an
 * int that the test owns, so 0 means the object is still alive and 1 that it was freed once. The
 * tests give up shares through Purge, assignment or the end of a scope, then read the counter.
 */
#include "base/SmartPointer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace kestrun;

namespace {
struct Counted {
    explicit Counted(int* counter) : m_counter(counter) {}
    // Virtual, so that a Derived deleted through a Counted pointer is destroyed correctly.
    virtual ~Counted() { ++*m_counter; }
    int* m_counter;
};
struct Derived : Counted {
    using Counted::Counted;
};
struct Throwing {
    // Destructors are noexcept by default; without noexcept(false) this throw would end the
    // process in std::terminate.
    ~Throwing() noexcept(false) { throw std::runtime_error("boom"); }
};
} // namespace

TEST(SmartPointer, CopiesShareOwnershipAndPurgeDropsOneShare)
{
    int freed = 0;
    TSmartPointer<Counted> a(new Counted(&freed));
    {
        TSmartPointer<Counted> b = a;
        a.Purge();
        EXPECT_TRUE(a.IsNull());
        EXPECT_FALSE(b.IsNull());
        EXPECT_EQ(freed, 0);
    }
    EXPECT_EQ(freed, 1);
}

TEST(SmartPointer, DisableGivesUpOwnershipForAllCopies)
{
    int freed = 0;
    Counted* raw = nullptr;
    {
        TSmartPointer<Counted> a(new Counted(&freed));
        TSmartPointer<Counted> b = a;
        raw = b.Disable();
        EXPECT_FALSE(a.IsNull());
        EXPECT_FALSE(b.IsNull());
    }
    EXPECT_EQ(freed, 0);
    // Neither handle freed the object, so raw must get a new owner here or it would leak.
    std::unique_ptr<Counted> owner(raw);
    owner.reset();
    EXPECT_EQ(freed, 1);
}

TEST(SmartPointer, NonOwningNullAndThrowingDestructor)
{
    int freed = 0;
    Counted local(&freed);
    {
        // The object lives on the stack, so the handle must never delete it.
        auto p = TSmartPointer<Counted>::CreateDisabled(&local);
    }
    EXPECT_EQ(freed, 0);

    TSmartPointer<Counted> empty;
    EXPECT_TRUE(empty.IsNull());
    empty.Purge();
    TSmartPointer<Counted> null(static_cast<Counted*>(nullptr));
    EXPECT_TRUE(null.IsNull());

    EXPECT_NO_THROW({ TSmartPointer<Throwing> t(new Throwing); });
}

TEST(SmartPointer, DerivedConvertsToBaseAndShares)
{
    int freed = 0;
    TSmartPointer<Counted> base;
    {
        TSmartPointer<Derived> d(new Derived(&freed));
        base = d;
        EXPECT_NE(base.DynamicCast<Derived>().Get(), nullptr);
    }
    EXPECT_EQ(freed, 0);
    base.Purge();
    EXPECT_EQ(freed, 1);
}

TEST(SmartPointer, CreateReplacesAndReleasesTheEarlierObject)
{
    int first = 0, second = 0;
    TSmartPointer<Counted> p(new Counted(&first));
    TSmartPointer<Counted> copy = p;
    p.Create(new Counted(&second));
    EXPECT_EQ(first, 0); // the copy still owns the first object
    copy = p;
    EXPECT_EQ(first, 1);
    EXPECT_EQ(copy.Get(), p.Get());
    p.Purge();
    copy.Purge();
    EXPECT_EQ(second, 1);
}

TEST(SmartPointer, CopiesOnManyThreadsFreeExactlyOnce)
{
    std::atomic<int> freed{0};
    struct AtomicCounted {
        explicit AtomicCounted(std::atomic<int>* c) : m_c(c) {}
        ~AtomicCounted() { ++*m_c; }
        std::atomic<int>* m_c;
    };
    for (int round = 0; round < 20; ++round) {
        TSmartPointer<AtomicCounted> shared(new AtomicCounted(&freed));
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // The capture takes this thread's share before shared.Purge() runs, so the object
            // outlives the loop below.
            threads.emplace_back([copy = shared]() mutable {
                for (int i = 0; i < 100; ++i) {
                    TSmartPointer<AtomicCounted> again = copy;
                    again.Purge();
                }
            });
        }
        shared.Purge(); // the last copy goes on one of the threads
        for (auto& t : threads)
            t.join();
    }
    // One object per round gives 20; a leak would leave the count lower, a second destruction
    // would raise it.
    EXPECT_EQ(freed, 20);
}
