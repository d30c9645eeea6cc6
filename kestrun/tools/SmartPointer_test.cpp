/*
 * Checks the ownership rules of TSmartPointer by counting destructor runs: each Counted object
 * adds one to an int that the test owns, so freed tells when a deletion happened. That int is
 * declared ahead of the pointers, because the destructor writes through m_counter and the int must
 * outlive the object. Inner scopes end some pointers early, so the count can be read between one
 * release and the next.
 */
#include "tools/SmartPointer.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kestrun;

namespace {
struct Counted {
    explicit Counted(int* counter) : m_counter(counter) {}
    virtual ~Counted() { ++*m_counter; }
    int* m_counter;
};
struct Derived : Counted {
    using Counted::Counted;
};
struct Throwing {
    // Destructors are noexcept by default; without noexcept(false) this throw would end in
    // std::terminate before a caller could catch it.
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
    std::unique_ptr<Counted> owner(raw);
    owner.reset();
    EXPECT_EQ(freed, 1);
}

TEST(SmartPointer, NonOwningNullAndThrowingDestructor)
{
    int freed = 0;
    // The object lives on the stack, so a delete through p would be invalid; its own destructor
    // adds to freed only after the check below.
    Counted local(&freed);
    { auto p = TSmartPointer<Counted>::CreateDisabled(&local); }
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
