#include "base/ConfigurableLogger.h"

#include "base/MyTools.h"
#include "base/Stream.h"
#include "base/Text.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

using namespace kestrun;
namespace fs = std::filesystem;

namespace {

class ConfigurableLoggerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() /
                ("cfglog_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::u16string WriteConfig(const std::string& bytes)
    {
        const fs::path path = m_dir / "kestrunLog.cfg";
        std::ofstream(path, std::ios::binary) << bytes;
        return path.u16string();
    }
    static std::string Read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The kinds of the loggers, as letters: f file, d debug, c console.
    static std::string Kinds(const TConfigurableLogger& logger)
    {
        std::string kinds;
        for (const auto& l : logger.Loggers()) {
            if (l.DynamicCast<TFileLogger>()) kinds += 'f';
            else if (l.DynamicCast<TWinLogLogger>()) kinds += 'd';
            else if (l.DynamicCast<TConsoleLogger>()) kinds += 'c';
            else kinds += '?';
        }
        return kinds;
    }

    fs::path m_dir;
};

} // namespace

TEST_F(ConfigurableLoggerTest, KeysValuesAndDefaults)
{
    struct Case {
        std::string config;
        std::string kinds;
        std::string fileName; // expected log file, relative to the test folder
    };
    const std::string log = (m_dir / "my.log").string();
    // clang-format off
    const Case cases[] = {
        {"", "", ""},
        {"FileLogger.Enabled: 1\r\nFileLogger.LogFile: " + log, "f", "my.log"},
        {"FileLogger.Enabled: yes\nDebugLogger.Enabled:true\nConsoleLogger.Enabled:  TRUE  ", "dc", ""},
        {"fileLOGGER.enabled:True\nFileLogger.LogFile: " + log, "f", "my.log"},
        {"FileLogger.Enabled : True", "", ""},              // a blank before the colon: no match
        {"ConsoleLogger.Enabled: 0\nDebugLogger.Enabled: $10", "d", ""},
        {"DebugLogger.Enabled: False\nDebugLogger.Enabled: True", "", ""}, // the first line counts
        {"FileLogger.Enabled: True\nFileLogger.LogFile:   ", "f", ""}, // empty: the default name
        {"\xEF\xBB\xBF" "ConsoleLogger.Enabled: true", "c", ""},        // UTF-8 with byte-order mark
        {"DebugLogger.Enabled\nConsoleLogger.Enabled:", "", ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        TConfigurableLogger logger(WriteConfig(c.config));
        EXPECT_EQ(Kinds(logger), c.kinds);
        if (!c.fileName.empty()) {
            EXPECT_EQ(logger.Loggers()[0].DynamicCast<TFileLogger>()->FileName(), (m_dir / c.fileName).u16string());
        } else if (c.kinds == "f") {
            EXPECT_EQ(logger.Loggers()[0].DynamicCast<TFileLogger>()->FileName(), u"qelPadComLog.txt");
        }
    }
}

TEST_F(ConfigurableLoggerTest, MissingFileGivesNoLoggers)
{
    TConfigurableLogger logger((m_dir / "none.cfg").u16string());
    EXPECT_TRUE(logger.Loggers().empty());
    EXPECT_NO_THROW(logger.PrintLn(u"nothing"));
}

TEST_F(ConfigurableLoggerTest, FileSizeRulesAtStart)
{
    struct Case {
        std::string settings;
        std::uintmax_t existing; // size of the file before the start
        bool kept;
    };
    // clang-format off
    const Case cases[] = {
        {"", 12u << 20, false},                       // larger than the default 10 MiB
        {"", 9u << 20, true},
        {"FileLogger.MaxSize: $100000\n", 2u << 20, false}, // $100000 is 1 MiB
        {"FileLogger.MaxSize: 0x100000\n", 1u << 20, true},
        {"FileLogger.MaxSize: 100\n", 101, false},
        {"FileLogger.MaxSize: junk\n", 9u << 20, true},   // junk keeps the default
        {"FileLogger.Append: False\n", 10, false},
        {"FileLogger.Append: false\nFileLogger.MaxSize: 100000000\n", 1, false},
    };
    // clang-format on
    const fs::path log = m_dir / "size.log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings + std::to_string(c.existing));
        {
            std::ofstream(log, std::ios::binary) << "old";
        }
        fs::resize_file(log, c.existing); // sparse: cheap even for 12 MiB
        TConfigurableLogger logger(
            WriteConfig("FileLogger.Enabled: True\n" + c.settings + "FileLogger.LogFile: " + log.string()));
        EXPECT_EQ(fs::exists(log), c.kept);
        logger.PrintLn(u"new");
        EXPECT_EQ(fs::file_size(log), (c.kept ? c.existing : 0) + 5);
    }
}

TEST_F(ConfigurableLoggerTest, FileLoggerWritesUtf8LinesAndGrowsFreely)
{
    const fs::path log = m_dir / "out.log";
    {
        TFileLogger logger(log.u16string(), true, 4);
        logger.PrintLn(u"a\u00E9");
        logger.Print(u"b");
        logger.PrintLn(u"c");
    }
    EXPECT_EQ(Read(log), "\r\na\xC3\xA9"
                         "b\r\nc");
    // A file that cannot be written loses the text silently.
    TFileLogger broken((m_dir / "no" / "such" / "dir.log").u16string(), true, 10);
    EXPECT_NO_THROW(broken.PrintLn(u"lost"));
}

// A log file named by kestrunLog.cfg that is no regular file gets nothing,
// at once: a FIFO without a reader would hold the open (and the library's
// start, which logs its banner) for good. A line logged on a thread of its
// own must return within a bound; when it does not, the test opens the
// FIFO's other end itself so that the thread can end.
TEST_F(ConfigurableLoggerTest, AFifoAsTheLogFileGetsNothingAndHoldsNothing)
{
    const fs::path fifo = m_dir / "log.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    TConfigurableLogger logger(WriteConfig("FileLogger.Enabled: 1\nFileLogger.LogFile: " + fifo.string()));
    std::promise<void> logged;
    std::future<void> done = logged.get_future();
    std::thread writer([&] {
        logger.PrintLn(u"a line");
        logged.set_value();
    });
    const bool inTime = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    EXPECT_TRUE(inTime) << "the log line waited for the FIFO's reader";
    int reader = -1;
    if (!inTime) reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (reader >= 0) ::close(reader);
    struct stat st {};
    ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(ConfigurableLoggerTest, DebugLoggerSendsWholeLinesAndThePendingOne)
{
    ::testing::internal::CaptureStderr();
    {
        TWinLogLogger logger;
        logger.PrintLn(u"a");
        logger.Print(u"b");
        logger.PrintLn(u"c");
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\nab\n");
        ::testing::internal::CaptureStderr();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "c\n");
}

TEST_F(ConfigurableLoggerTest, ConsoleLoggerWritesStandardOutput)
{
    ::testing::internal::CaptureStdout();
    TConsoleLogger logger;
    logger.PrintLn(u"a");
    logger.Print(u"\u00E9");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\na\xC3\xA9");
}

TEST_F(ConfigurableLoggerTest, ConfigSitsBesideTheLibrary)
{
    EXPECT_EQ(DefaultLogConfigFileName(), GetOwnModuleFolder() + u"/kestrunLog.cfg");
    EXPECT_TRUE(GetOwnModuleFolder().starts_with(u"/"));
}
