/*
 * Checks how text and line breaks reach a callback, that calls to it do not overlap, that several
 * loggers get the same text, which loggers accept margins and when Receives reports a destination.
 * Text is collected in a string or a TCaptureLogger and compared whole. Two of the tests walk a
 * table of named loggers and print the name with a failure.
 */
#include "base/Logger.h"

#include "base/ConfigurableLogger.h"
#include "base/TimeStampLogger.h"
#include "testing/CaptureLogger.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace kestrun;

TEST(Logger, CallBackLoggerMarksNewLinesWithCrLf)
{
    std::u16string received;
    TCallBackLogger logger([&](std::u16string_view text) { received += text; });
    logger.PrintLn(u"a");
    logger.Print(u"b");
    logger.PrintLn(u"c");
    // PrintLn puts CR LF before its text, not after: "a" opens a line, "b" joins it, "c" opens the
    // next, and nothing closes the last.
    EXPECT_EQ(received, u"\r\nab\r\nc");

    TCallBackLogger none;
    EXPECT_NO_THROW(none.PrintLn(u"dropped"));
    none.SetLoggingCallBackProcedure([&](std::u16string_view text) { received = text; });
    none.Print(u"now");
    EXPECT_EQ(received, u"now");
}

TEST(Logger, CallBackLoggerCallsOneAtATime)
{
    // Plain variables are enough here: the role of deliverer passes between threads under the
    // logger's mutex, which orders the calls as long as they do not overlap.
    int inside = 0;
    bool overlap = false;
    TCallBackLogger logger([&](std::u16string_view) {
        if (++inside != 1) overlap = true;
        // Gives the other threads a chance to log while this one is inside, so that an overlap
        // would show.
        std::this_thread::yield();
        --inside;
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                logger.PrintLn(u"x");
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_FALSE(overlap);
}

TEST(Logger, MultiLoggerForwardsInOrder)
{
    auto a = MakeSmart<TCaptureLogger>();
    auto b = MakeSmart<TCaptureLogger>();
    TMultiLogger multi;
    multi.AddLogger(a);
    multi.AddLogger(b);
    multi.PrintLn(u"one");
    multi.Print(u"+");
    // A line and its continuation make one captured entry: "one" and "+" give "one+".
    EXPECT_EQ(a->Lines(), std::vector<std::u16string>{u"one+"});
    EXPECT_EQ(b->Lines(), a->Lines());
    EXPECT_EQ(multi.Loggers().size(), 2u);
}

TEST(Logger, MarginsOnlyWhereSupported)
{
    struct Case {
        const char* name;
        std::function<TLoggerPtr()> make;
        bool raises;
    };
    // Only the first two rows accept the call. The multi logger raises even while empty, because
    // it keeps TLogger's AddMargin and does not forward the call.
    const Case cases[] = {
        {"silent", [] { return MakeSmart<TSilentLogger>(); }, false},
        {"time stamp", [] { return MakeSmart<TTimeStampLogger>(MakeSmart<TSilentLogger>()); }, false},
        {"multi", [] { return MakeSmart<TMultiLogger>(); }, true},
        {"callback", [] { return MakeSmart<TCallBackLogger>(); }, true},
        {"file", [] { return MakeSmart<TFileLogger>(u"/nonexistent-dir/x.log", true, 10); }, true},
        {"debug", [] { return MakeSmart<TWinLogLogger>(); }, true},
        {"console", [] { return MakeSmart<TConsoleLogger>(); }, true},
        {"configurable", [] { return MakeSmart<TConfigurableLogger>(u"/nonexistent-dir/kestrunLog.cfg"); }, true},
    };
    for (const Case& c : cases) {
        const TLoggerPtr logger = c.make();
        if (c.raises) {
            try {
                logger->AddMargin(1);
                // Reached only when AddMargin did not raise; the failure is not fatal, so the
                // remaining rows still run.
                ADD_FAILURE() << c.name;
            } catch (const EMarginNotSupportedException& e) {
                EXPECT_EQ(e.Message(), u"AddMargin is not supported") << c.name;
            }
        } else {
            EXPECT_NO_THROW(logger->AddMargin(1)) << c.name;
        }
    }
}

TEST(Logger, LoggingCallbackContinuesTheLine)
{
    TCaptureLogger logger;
    logger.PrintLn(u"a");
    logger.LoggingCallback(u"b");
    // Null counts as an empty text and leaves the line at "ab".
    logger.LoggingCallback(nullptr);
    EXPECT_EQ(logger.Lines(), std::vector<std::u16string>{u"ab"});
}

TEST(Logger, ReceivesOnlyWithADestination)
{
    auto capture = MakeSmart<TCaptureLogger>();
    auto silent = MakeSmart<TSilentLogger>();
    auto emptyMulti = MakeSmart<TMultiLogger>();
    auto silentMulti = MakeSmart<TMultiLogger>();
    // The three children are deaf for different reasons: one is silent, one has no procedure, one
    // is empty. The parent must ask them all before it answers false.
    silentMulti->AddLogger(silent);
    silentMulti->AddLogger(MakeSmart<TCallBackLogger>());
    silentMulti->AddLogger(emptyMulti);
    auto mixed = MakeSmart<TMultiLogger>();
    mixed->AddLogger(silent);
    mixed->AddLogger(capture);
    struct Case {
        const char* name;
        TLoggerPtr logger;
        bool want;
    };
    // silentMulti and mixed appear both alone and under time stamps, to show that the wrapper
    // gives its target's answer.
    const Case cases[] = {
        {"silent", silent, false},
        {"capture", capture, true},
        {"callback without procedure", MakeSmart<TCallBackLogger>(), false},
        {"callback with procedure", MakeSmart<TCallBackLogger>([](std::u16string_view) {}), true},
        {"empty multi", emptyMulti, false},
        {"multi of loggers that do not receive", silentMulti, false},
        {"multi with one that receives", mixed, true},
        {"time stamps over nobody", MakeSmart<TTimeStampLogger>(silentMulti), false},
        {"time stamps over a capture", MakeSmart<TTimeStampLogger>(mixed), true},
        {"time stamps without target", MakeSmart<TTimeStampLogger>(TLoggerPtr()), false},
        {"configuration file missing", MakeSmart<TConfigurableLogger>(u"/nonexistent/kestrunLog.cfg"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.logger->Receives(), c.want) << c.name;

    // The answer follows the procedure set at the moment, not the one given at construction.
    TCallBackLogger later;
    later.SetLoggingCallBackProcedure([](std::u16string_view) {});
    EXPECT_TRUE(later.Receives());
    later.SetLoggingCallBackProcedure({});
    EXPECT_FALSE(later.Receives());
}
