/*
 * Covers EQelException and the history that stores it. The first two tests check how the exception
 * keeps its four values and how FromAny builds one from other exceptions; the rest drive
 * TExceptionHistory through logging, eviction, restarts and concurrent use. A restart is played by
 * destroying one history and creating the next in the same process, where both use the same id
 * counter.
 */
#include "base/QelException.h"
#include "interpreter/ExceptionHistory.h"
#include "testing/LineLogger.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace kestrun;

TEST(QelException, TextFormAndValues)
{
    const EQelException e(u"T", 7, u"N", u"M");
    EXPECT_EQ(e.Message(), u"T N: M");
    EXPECT_STREQ(e.what(), "T N: M");
    EXPECT_EQ(e.ExceptionType(), u"T");
    EXPECT_EQ(e.ExceptionCode(), 7u);
    EXPECT_EQ(e.ExceptionName(), u"N");
    EXPECT_EQ(e.ExceptionMessage(), u"M");
    EXPECT_EQ(e.ClassName(), u"EQelException");
    const auto copy = e.Clone();
    EXPECT_EQ(copy->Message(), u"T N: M");
    // The clone must be rethrown as an EQelException, not as a base type.
    EXPECT_THROW(copy->Rethrow(), EQelException);
}

TEST(QelException, WrapsForeignExceptions)
{
    // Held as exception_ptr so that unrelated types fit in one table. An EQelException keeps its
    // own four values; the others get type ForeignException and code 4294967295, the largest
    // unsigned 32-bit value.
    struct Case {
        std::exception_ptr raised;
        std::u16string type, name, message;
        std::uint32_t code;
    };
    // clang-format off
    const Case cases[] = {
        {std::make_exception_ptr(EConvertError(u"'x' is not a valid integer value")), u"ForeignException",
         u"EConvertError", u"'x' is not a valid integer value", 4294967295u},
        {std::make_exception_ptr(EQelException(u"QelException", 3, u"Pad", u"busy")), u"QelException", u"Pad",
         u"busy", 3},
        {std::make_exception_ptr(std::bad_alloc()), u"ForeignException", u"EOutOfMemory", u"Out of memory",
         4294967295u},
        {std::make_exception_ptr(std::runtime_error("odd")), u"ForeignException", u"Exception", u"odd",
         4294967295u},
    };
    // clang-format on
    for (const auto& c : cases) {
        try {
            // Rethrowing leaves the handler with just a std::exception reference, so FromAny has
            // to find the real type itself.
            std::rethrow_exception(c.raised);
        } catch (const std::exception& any) {
            const EQelException q = EQelException::FromAny(any);
            EXPECT_EQ(q.ExceptionType(), c.type);
            EXPECT_EQ(q.ExceptionName(), c.name);
            EXPECT_EQ(q.ExceptionMessage(), c.message);
            EXPECT_EQ(q.ExceptionCode(), c.code);
            EXPECT_EQ(q.Message(), c.type + u" " + c.name + u": " + c.message);
        }
    }
}

TEST(ExceptionHistory, LogsReadsAndKeepsEntriesAfterReading)
{
    // The logger pointer owns the object; raw serves to read its lines and is valid while the
    // object lives.
    auto* raw = new testutil::TLineLogger;
    TLoggerPtr logger(raw);
    TExceptionHistory history(logger);
    const auto h = history.HandleException(EQelException(u"T", 7, u"N", u"M"));
    ASSERT_EQ(raw->lines.size(), 1u);
    EXPECT_EQ(raw->lines[0], u"Exception caught: T: N[7]: M");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(history.GetExceptionType(h), u"T");
        EXPECT_EQ(history.GetExceptionCode(h), 7u);
        EXPECT_EQ(history.GetExceptionName(h), u"N");
        EXPECT_EQ(history.GetExceptionMessage(h), u"M");
    }
    const std::u16string hs = UIntToStr(h);
    EXPECT_EQ(raw->lines[1], u"GetExceptionType exceptionHandle: " + hs + u" = T");
    EXPECT_EQ(raw->lines[2], u"GetExceptionCode exceptionHandle: " + hs + u" = 7");
    EXPECT_EQ(raw->lines[3], u"GetExceptionName exceptionHandle: " + hs + u" = N");
    EXPECT_EQ(raw->lines[4], u"GetExceptionMessage exceptionHandle: " + hs + u" = M");
    const EQelException foreign(u"ForeignException", 4294967295u, u"EArgumentException", u"x");
    history.HandleException(foreign);
    EXPECT_EQ(raw->lines.back(), u"Exception caught: ForeignException: EArgumentException[4294967295]: x");
}

TEST(ExceptionHistory, TheSeventeenthEvictsTheFirst)
{
    TExceptionHistory history(nullptr);
    std::vector<std::uint32_t> handles;
    // The code of each exception is its index, so the surviving entries can be told apart below.
    for (int i = 0; i < 17; ++i)
        handles.push_back(history.HandleException(EQelException(u"T", static_cast<std::uint32_t>(i), u"N", u"M")));
    EXPECT_EQ(history.Size(), 16u);
    try {
        history.GetExceptionCode(handles[0]);
        FAIL() << "evicted handle still found";
    } catch (const EArgumentException& e) {
        EXPECT_EQ(e.Message(), u"handle \"" + UIntToStr(handles[0]) + u"\" not found!!!");
    }
    for (int i = 1; i < 17; ++i)
        EXPECT_EQ(history.GetExceptionCode(handles[static_cast<std::size_t>(i)]), static_cast<std::uint32_t>(i));
}

TEST(ExceptionHistory, HandlesAreNeverZeroOrOneNorReusedAfterARestart)
{
    std::set<std::uint32_t> issued;
    std::uint32_t lastOfFirstRun = 0;
    for (int run = 0; run < 3; ++run) {
        TExceptionHistory history(nullptr);
        // 40 exceptions exceed the 16 kept, so handles issued after evictions are checked too, 120
        // over the three runs.
        for (int i = 0; i < 40; ++i) {
            const auto h = history.HandleException(EQelException(u"T", 0, u"N", u"M"));
            EXPECT_GT(h, 1u);
            EXPECT_TRUE(issued.insert(h).second) << "handle " << h << " issued twice";
            if (run == 0) lastOfFirstRun = h;
        }
        if (run > 0) {
            // handles of the first run are gone with it
            EXPECT_THROW(history.GetExceptionType(lastOfFirstRun), EArgumentException);
        }
    }
}

TEST(ExceptionHistory, ConcurrentFailuresKeepAtMostSixteen)
{
    TExceptionHistory history(nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&history] {
            // Four threads add 800 exceptions in all, 50 times the 16 places, so evictions run
            // against additions and reads.
            for (int i = 0; i < 200; ++i) {
                const auto h = history.HandleException(EQelException(u"T", 1, u"N", u"M"));
                try {
                    EXPECT_EQ(history.GetExceptionCode(h), 1u);
                } catch (const EArgumentException&) {
                    // evicted by the other threads in the meantime
                }
            }
        });
    // The threads must end before the size is read and before history, which they hold by
    // reference, is destroyed.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(history.Size(), 16u);
}
