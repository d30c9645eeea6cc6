/*
 * Tests the log prefix at two levels. TLogLineParts::Format and BareRoutineName are compared with
 * exact texts; the logger itself runs in front of a TCaptureLogger, whose lines are then taken
 * apart by fixed offsets. Those offsets follow the prefix layout, so a change of a field's width
 * has to be made here as well. Later tests cover threads, a target that does not receive, and a
 * forked child.
 */
#include "base/TimeStampLogger.h"

#include "base/MyTools.h"
#include "base/Text.h"
#include "testing/CaptureLogger.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace kestrun;

TEST(TimeStampLogger, LineLayoutIsByteExact)
{
    struct Case {
        const char* name;
        TLogLineParts parts;
        std::u16string text;
        std::u16string want;
    };
    auto parts = [](std::int64_t pid, std::int64_t tid, std::u16string location, std::size_t width, int margin) {
        TLogLineParts p;
        p.processId = pid;
        p.threadId = tid;
        p.time = u"13:05:09.042";
        p.moduleName = u"libkestrun.so";
        p.location = std::move(location);
        p.locationWidth = width;
        p.margin = margin;
        return p;
    };
    const std::u16string name60(60, u'n');
    // The blanks and cuts follow from the widths: TFoo.Bar[12] has 12 characters, so 40 leaves 28
    // blanks; name60 with [1234] has 66, so the last 40 are 34 times n and the 6 of the line
    // number.
    const Case cases[] = {
        {"short fields are padded on the left", parts(4711, 42, u"TFoo.Bar[12]", 40, 0), u"hello",
         u"  4711:    42> 13:05:09.042   libkestrun.so:" + std::u16string(28, u' ') + u"TFoo.Bar[12]: hello"},
        {"a 7-digit pid is not cut", parts(1234567, 7, u"F[1]", 4, 0), u"x",
         u"1234567:     7> 13:05:09.042   libkestrun.so:F[1]: x"},
        {"a long routine keeps its end and the line number", parts(1, 2, name60 + u"[1234]", 40, 0), u"t",
         u"     1:     2> 13:05:09.042   libkestrun.so:" + std::u16string(34, u'n') + u"[1234]: t"},
        {"the margin goes between prefix and text", parts(1, 2, u"F[1]", 4, 3), u"t",
         u"     1:     2> 13:05:09.042   libkestrun.so:F[1]:    t"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.parts.Format(c.text), c.want) << c.name;
    }
    TLogLineParts longModule = parts(1, 2, u"F[1]", 4, 0);
    longModule.moduleName = u"libsomething_very_long.so";
    EXPECT_EQ(longModule.Format(u""), u"     1:     2> 13:05:09.042 ng_very_long.so:F[1]: ");
}

TEST(TimeStampLogger, RoutineNamesFromGcc)
{
    struct Case {
        std::string_view function;
        std::u16string want;
    };
    // The rows aim at the steps of the parser: blanks inside template brackets do not end the
    // return type, the parentheses of operator() do not start the parameters, a lambda is cut off
    // at the parameter list of Bar, and of three name parts the last two stay.
    const Case cases[] = {
        {"void kestrun::TFoo::Bar(int)", u"TFoo.Bar"},
        {"kestrun::TFoo::TFoo(kestrun::TLoggerPtr)", u"TFoo.TFoo"},
        {"virtual void kestrun::TFoo::Bar() const", u"TFoo.Bar"},
        {"static std::u16string kestrun::TFoo::Name()", u"TFoo.Name"},
        {"int main(int, char**)", u"main"},
        {"void kestrun::{anonymous}::Helper()", u"Helper"},
        {"const char* kestrun::Exception::what() const", u"Exception.what"},
        {"std::map<int, std::basic_string<char> > kestrun::TReg<T>::Get() [with T = int]", u"TReg.Get"},
        {"kestrun::TFoo::Bar()::<lambda()>", u"TFoo.Bar"},
        {"bool kestrun::TFoo::operator()(int)", u"TFoo.operator()"},
        {"void kestrun::TOuter::TInner::Run()", u"TInner.Run"},
        {"", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BareRoutineName(c.function), c.want) << c.function;
    }
}

namespace {
struct TLoggerUnderTest {
    TSmartPointer<TCaptureLogger> target = MakeSmart<TCaptureLogger>();
    TSmartPointer<TTimeStampLogger> logger;
    explicit TLoggerUnderTest(int width = 40, bool unit = false, bool learn = false)
        : logger(MakeSmart<TTimeStampLogger>(target, width, unit, learn, 3))
    {
    }
};
// The text after the prefix, found behind the location's ": ".
std::u16string LocationField(const std::u16string& line)
{
    // Skips "> ", the 12 characters of the time with their blank, the 15 of the module and its
    // colon, so that the search below finds the ": " that ends the location.
    const std::size_t start = line.find(u"> ") + 2 + 13 + 15 + 1;
    return line.substr(start, line.find(u": ", start) - start);
}
} // namespace

TEST(TimeStampLogger, RealLinesCarryIdsTimeModuleAndCaller)
{
    TLoggerUnderTest t(100);
    // The PrintLn has to stay on the line right after this one, since its own line number is what
    // the prefix shows.
    const int line = __LINE__ + 1;
    t.logger->PrintLn(u"first");
    t.logger->Print(u" more");
    const auto lines = t.target->Lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::u16string prefix = PadLeft(IntToStr(getpid()), 6) + u":" + PadLeft(IntToStr(gettid()), 6) + u"> ";
    ASSERT_TRUE(lines[0].starts_with(prefix)) << Utf16ToUtf8(lines[0]);
    // "HH:MM:SS.mmm " then 15 + 1 + 100 characters of location, ": ", text.
    const std::u16string time = lines[0].substr(prefix.size(), 13);
    for (std::size_t i : {0, 1, 3, 4, 6, 7, 9, 10, 11})
        EXPECT_TRUE(time[i] >= u'0' && time[i] <= u'9') << i;
    EXPECT_EQ(time.substr(2, 1) + time.substr(5, 1) + time.substr(8, 1) + time.substr(12, 1), u"::. ");
    // 116 is the module's 15, its colon and the location's 100. The text " more" stands in the
    // same line because Print adds no prefix.
    EXPECT_EQ(lines[0].substr(prefix.size() + 13 + 116), u": first more");
    const std::u16string module = GetOwnModuleFileName();
    EXPECT_NE(lines[0].find(FitLeft(module.substr(module.rfind(u'/') + 1), 15) + u":"), std::u16string::npos);
    EXPECT_EQ(Trim(LocationField(lines[0])),
              u"TimeStampLogger_RealLinesCarryIdsTimeModuleAndCaller_Test.TestBody[" + IntToStr(line) + u"]");
}

TEST(TimeStampLogger, PrintBeforeAnyLineAndMargins)
{
    TLoggerUnderTest t;
    t.logger->Print(u"raw");
    EXPECT_EQ(t.target->Lines(), std::vector<std::u16string>{u"raw"});
    t.logger->AddMargin(2);
    EXPECT_EQ(t.logger->Margin(), 2);
    // 2 - 5 is held at 0 and the rest is not owed, so the next 3 gives a margin of 3, seen below
    // as four blanks with the one of the separator.
    t.logger->AddMargin(-5);
    EXPECT_EQ(t.logger->Margin(), 0);
    t.logger->AddMargin(3);
    t.logger->PrintLn(u"indented");
    EXPECT_TRUE(t.target->Lines().back().ends_with(u"]:    indented"));
}

TEST(TimeStampLogger, UnitNamesAndLearnedWidths)
{
    TLoggerUnderTest t(20, true, true);
    // The width is learned before the line is put together, so even this first line shows its
    // location uncut and its length can be measured.
    t.logger->PrintLn(u"x");
    // "TimeStampLogger_test.TimeStampLogger_UnitNamesAndLearnedWidths_Test.TestBody[NNN]"
    const std::u16string location = Trim(LocationField(t.target->Lines().back()));
    EXPECT_TRUE(location.starts_with(u"TimeStampLogger_test.TimeStampLogger_")) << Utf16ToUtf8(location);
    const int length = static_cast<int>(location.size());
    EXPECT_GT(length, 20);
    EXPECT_EQ(t.logger->LocationInfoLength(), length + length % 10);
    t.logger->ResetLocationInfoLength();
    EXPECT_EQ(t.logger->LocationInfoLength(), 20);
}

TEST(TimeStampLogger, LinesFromThreadsDoNotInterleaveAndDestroyIsLogged)
{
    // Declared outside the block so that it is still there after the logger's destructor has
    // written its line at the block's end.
    auto target = MakeSmart<TCaptureLogger>();
    {
        auto logger = MakeSmart<TTimeStampLogger>(target);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 50; ++i) {
                    // The threads move one shared margin. Each holds its own 1 while it prints, so
                    // a line is indented by 1 to 4.
                    logger->AddMargin(1);
                    logger->PrintLn(u"line " + IntToStr(t));
                    logger->AddMargin(-1);
                }
            });
        }
        for (auto& th : threads)
            th.join();
    }
    const auto lines = target->Lines();
    ASSERT_EQ(lines.size(), 201u);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        // Whole lines only; the margin of the moment (1 to 4) before the text.
        const std::u16string& l = lines[i];
        const std::size_t text = l.find(u"line ");
        ASSERT_NE(text, std::u16string::npos) << Utf16ToUtf8(l);
        // "line " and one digit make 6 characters, so nothing of another line follows.
        EXPECT_EQ(text + 6, l.size()) << Utf16ToUtf8(l);
        const std::size_t colon = l.rfind(u": ", text);
        EXPECT_GE(text - colon - 2, 1u);
        EXPECT_LE(text - colon - 2, 4u);
    }
    EXPECT_TRUE(lines.back().ends_with(u": TTimeStampLogger.Destroy...")) << Utf16ToUtf8(lines.back());
}

namespace {
// Keeps what reaches it although it says that nothing does.
class TDeafLogger : public TCaptureLogger {
public:
    // Capturing goes on as inherited, so an empty capture shows that the logger held the line
    // back, not that the target dropped it.
    bool Receives() const override { return false; }
};
} // namespace

TEST(TimeStampLogger, NoLineIsMadeForATargetThatDoesNotReceive)
{
    auto target = MakeSmart<TDeafLogger>();
    auto logger = MakeSmart<TTimeStampLogger>(target, 20, false, true, 3);
    logger->PrintLn(u"nobody reads this");
    EXPECT_TRUE(target->Lines().empty());
    // A location longer than the width is still learned.
    EXPECT_GT(logger->LocationInfoLength(), 20);
    // Continuations pass unchanged: the target decides.
    logger->Print(u"raw");
    EXPECT_EQ(target->Lines(), std::vector<std::u16string>{u"raw"});
}

TEST(TimeStampLogger, EachThreadShowsItsOwnId)
{
    TLoggerUnderTest t;
    std::u16string threadId;
    std::thread other([&] {
        threadId = IntToStr(gettid());
        t.logger->PrintLn(u"from the other thread");
    });
    other.join();
    t.logger->PrintLn(u"from this thread");
    const auto lines = t.target->Lines();
    ASSERT_EQ(lines.size(), 2u);
    const std::u16string pid = PadLeft(IntToStr(getpid()), 6) + u":";
    EXPECT_TRUE(lines[0].starts_with(pid + PadLeft(threadId, 6) + u"> ")) << Utf16ToUtf8(lines[0]);
    EXPECT_TRUE(lines[1].starts_with(pid + PadLeft(IntToStr(gettid()), 6) + u"> ")) << Utf16ToUtf8(lines[1]);
}

TEST(TimeStampLogger, AForkedChildShowsItsOwnIds)
{
    TLoggerUnderTest t;
    t.logger->PrintLn(u"parent"); // the parent's ids are known before the fork
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // The child starts with copies of the parent's cached ids. The fork handler, registered when
    // the process id was first asked for, clears both, so the child's next line asks the system
    // again.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        t.logger->PrintLn(u"child");
        const std::u16string want = PadLeft(IntToStr(getpid()), 6) + u":" + PadLeft(IntToStr(gettid()), 6) + u"> ";
        // Sent through the pipe as one byte, because an expectation that fails in the child would
        // be recorded in the child's memory only.
        const char ok = t.target->Lines().back().starts_with(want) ? 'y' : 'n';
        const ssize_t written = write(pipeFds[1], &ok, 1);
        // _exit leaves at once, so the child neither runs the remaining tests nor flushes buffers
        // copied from the parent.
        _exit(written == 1 ? 0 : 1);
    }
    // With the parent's write end closed, a child that dies early makes read return 0 instead of
    // waiting forever; ok then stays 0 and the test fails.
    close(pipeFds[1]);
    char ok = 0;
    EXPECT_EQ(read(pipeFds[0], &ok, 1), 1);
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(ok, 'y');
}
