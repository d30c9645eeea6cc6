/*
 * Checks how the binding loads, fails, unloads and passes text on, using shared libraries that
 * append the calls they receive to a trace file. The fixture gives each test its own folder and
 * tells the library through environment variables where to trace and which result codes to return.
 * Failures are compared as exact messages and calls as the whole trace, so the order of calls
 * counts as well as their arguments. The libraries are named without a folder, so the loader's
 * search order must reach them.
 */
#include "tool_commands/Zaltrom.h"

#include "base/Text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kestrun {
namespace {

namespace fs = std::filesystem;

// Turns an expected failure into its message, so one comparison checks both that it was raised and
// what it says. A call that raises nothing gives the marker text, which matches no expected
// message; an exception of another type passes through.
template <class TCall>
std::u16string FailureOf(TCall call)
{
    try {
        call();
    } catch (const TZaltromException& e) {
        return e.Message();
    }
    return u"<no TZaltromException>";
}

// A folder and a trace file of the stand-in for one test; the stand-in's
// controls are cleared again at the end.
class ZaltromTest : public ::testing::Test {
protected:
    ZaltromTest()
    {
        const char* tmp = std::getenv("TMPDIR");
        // An unset or empty TMPDIR falls back to /tmp. The test's name in the path keeps tests
        // apart.
        m_folder = fs::path(tmp && *tmp ? tmp : "/tmp") /
                   (std::string("zaltrom_unit_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Leftovers of an interrupted run go first, since old trace lines would break the
        // whole-trace comparisons.
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        setenv("ZALTROM_TRACE", (m_folder / "trace.txt").c_str(), 1);
    }
    ~ZaltromTest() override
    {
        // The environment belongs to the process, so a forced result left set would reach the next
        // test. The test body's locals are gone by now, so their unload was still traced.
        unsetenv("ZALTROM_TRACE");
        unsetenv("ZALTROM_RESULT_INITDLL");
        unsetenv("ZALTROM_RESULT_INITLOG");
        fs::remove_all(m_folder);
    }
    std::string Trace() const
    {
        // When no call was traced the file may not exist; the failed open then yields an empty
        // text.
        std::ifstream in(m_folder / "trace.txt");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::u16string Folder() const { return Utf8ToUtf16(m_folder.string()); }
    static std::string Hex(const std::string& text)
    {
        static const char kDigits[] = "0123456789ABCDEF";
        std::string hex;
        // Unsigned bytes keep the shift from giving a negative index: 0xC3 gives digits 12 and 3,
        // "C3".
        for (const unsigned char c : text) {
            hex += kDigits[c >> 4];
            hex += kDigits[c & 15];
        }
        return hex;
    }

    fs::path m_folder;
};

TEST_F(ZaltromTest, AMissingLibraryLeavesNothingLoaded)
{
    // An empty library name makes the constructor load nothing, which leaves Load to be tested on
    // its own.
    TZaltrom zaltrom(nullptr, Folder(), u"");
    EXPECT_FALSE(zaltrom.IsDllLoaded());
    EXPECT_EQ(FailureOf([&] { zaltrom.Load(nullptr, Folder(), u"libzaltrom_missing.so"); }),
              u"dll not found: libzaltrom_missing.so");
    EXPECT_FALSE(zaltrom.IsDllLoaded());
    EXPECT_EQ(zaltrom.CurrentDllName(), u"");
    EXPECT_EQ(FailureOf([&] { TZaltrom other(nullptr, Folder(), u"libzaltrom_missing.so"); }),
              u"dll not found: libzaltrom_missing.so");
}

TEST_F(ZaltromTest, CallsWhileUnloadedAreRefused)
{
    TZaltrom zaltrom(nullptr, Folder(), u"");
    EXPECT_EQ(FailureOf([&] { zaltrom.InitDLL(Folder()); }), u"function: InitDll could not be found");
    EXPECT_EQ(FailureOf([&] { zaltrom.InitLog(u"x.log"); }), u"function: InitLog could not be found");
    EXPECT_EQ(FailureOf([&] { zaltrom.CreateZaltromDat(u"a", u"b", u"c", u"d"); }),
              u"function: CreateZaltromDat could not be found");
    EXPECT_EQ(FailureOf([&] { zaltrom.SetWorkingDir(Folder()); }), u"Dll is not loaded!");
    // Each refusal comes before the library is reached, so nothing is traced.
    EXPECT_EQ(Trace(), "");
}

TEST_F(ZaltromTest, AMissingFunctionIsNamedAndTheLibraryFreedOnUnload)
{
    TZaltrom zaltrom(nullptr, Folder(), u"");
    EXPECT_EQ(FailureOf([&] { zaltrom.Load(nullptr, Folder(), u"libzaltromWithoutCreateZaltromDat.so"); }),
              u"function \"createZaltromDat\" not found: in \"libzaltromWithoutCreateZaltromDat.so\"");
    // The handle is stored before the functions are looked up, so a failed lookup leaves the
    // library loaded. InitDll runs after the lookups, which is why the trace holds just the
    // unload.
    EXPECT_TRUE(zaltrom.IsDllLoaded());
    zaltrom.Unload();
    EXPECT_FALSE(zaltrom.IsDllLoaded());
    EXPECT_EQ(Trace(), "unload\n");
    // Failing in the constructor unloads as well.
    EXPECT_EQ(FailureOf([&] { TZaltrom other(nullptr, Folder(), u"libzaltromWithoutCreateZaltromDat.so"); }),
              u"function \"createZaltromDat\" not found: in \"libzaltromWithoutCreateZaltromDat.so\"");
    EXPECT_EQ(Trace(), "unload\nunload\n");
}

TEST_F(ZaltromTest, FailingResultsNameTheMethodAndCode)
{
    EXPECT_EQ(FailureOf([&] { TZaltrom zaltrom(nullptr, Folder() + u"/missing", u"libzaltrom.so"); }),
              u"InitDll: failed exception code: 2");
    setenv("ZALTROM_RESULT_INITDLL", "3", 1);
    EXPECT_EQ(FailureOf([&] { TZaltrom zaltrom(nullptr, Folder(), u"libzaltrom.so"); }),
              u"InitDll: failed exception code: 3");
    unsetenv("ZALTROM_RESULT_INITDLL");
    TZaltrom zaltrom(nullptr, Folder(), u"libzaltrom.so");
    // Set after the load, so InitDll has already succeeded and the code can come from InitLog
    // alone; the negative value shows that the sign survives.
    setenv("ZALTROM_RESULT_INITLOG", "-7", 1);
    EXPECT_EQ(FailureOf([&] { zaltrom.InitLog(Folder() + u"/zaltrom.log"); }), u"InitLog: failed exception code: -7");
    EXPECT_EQ(FailureOf([&] { zaltrom.CreateZaltromDat(u"/nonexistent/a", u"b", u"c", u"d"); }),
              u"CreateZaltromDat: failed exception code: 10");
}

// The log name goes as ASCII with "?" for other characters, file names as
// UTF-8; SetWorkingDir loads the library again, so InitDll runs again.
TEST_F(ZaltromTest, TextsReachTheLibraryInTheirForms)
{
    TZaltrom zaltrom(nullptr, Folder(), u"libzaltrom.so");
    setenv("ZALTROM_RESULT_INITLOG", "0", 1);
    zaltrom.InitLog(u"l\u00E9\U0001F600.log");
    // The call fails because these input files do not exist, but its arguments are traced all the
    // same.
    EXPECT_EQ(FailureOf([&] { zaltrom.CreateZaltromDat(u"k\u00E9", u"b", u"c", u"d"); }),
              u"CreateZaltromDat: failed exception code: 10");
    zaltrom.SetWorkingDir(Folder());
    EXPECT_TRUE(zaltrom.IsDllLoaded());
    EXPECT_EQ(zaltrom.CurrentDllName(), u"libzaltrom.so");
    const std::string folder = Hex(m_folder.string());
    // "l", two "?" and ".log" give 6C 3F 3F 2E 6C 6F 67: the emoji is a surrogate pair, yet counts
    // as one character. In the file name, U+00E9 becomes the UTF-8 bytes C3 A9. The trace ends
    // with the second InitDll because the object is still alive here.
    EXPECT_EQ(Trace(), "InitDll " + folder +
                           "\nInitLog 6C3F3F2E6C6F67\ncreateZaltromDat 6BC3A9 62 63 64\nunload\n"
                           "InitDll " +
                           folder + "\n");
}

} // namespace
} // namespace kestrun
