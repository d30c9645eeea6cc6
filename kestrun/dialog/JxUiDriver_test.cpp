// The dialog driver binding against the driver stand-in and its variant;
// the test steers the stand-in through its control function, reached by
// loading the same library file.

#include "dialog/JxUiDriver.h"

#include "JxTestLibrary.h"
#include "base/QelException.h"
#include "base/Text.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

using namespace kestrun;

namespace {

const std::u16string kDriverPath = Utf8ToUtf16(KESTRUN_LIB_DIR "/libjxUiDriver.so");

// Holds the four parts of an EQelException. The defaulted comparison covers them all, so one
// EXPECT_EQ checks the complete exception.
struct QelInfo {
    std::u16string type;
    std::uint32_t code;
    std::u16string name;
    std::u16string message;
    bool operator==(const QelInfo&) const = default;
};

// Runs f and expects an EQelException. A plain exception or none at all is recorded as a test
// failure, and the empty QelInfo returned lets the test carry on.
template <class F>
QelInfo QelFailure(F&& f)
{
    try {
        f();
    } catch (const EQelException& e) {
        return {e.ExceptionType(), e.ExceptionCode(), e.ExceptionName(), e.ExceptionMessage()};
    } catch (const Exception& e) {
        ADD_FAILURE() << "a plain exception: " << Utf16ToUtf8(e.Message());
        return {};
    }
    ADD_FAILURE() << "no EQelException";
    return {};
}

// The counterpart of QelFailure: here an EQelException is the wrong outcome. It is caught first so
// that the handler for Exception cannot take it for a plain one.
template <class F>
std::u16string PlainFailure(F&& f)
{
    try {
        f();
    } catch (const EQelException& e) {
        ADD_FAILURE() << "an EQelException: " << Utf16ToUtf8(e.ExceptionName());
    } catch (const Exception& e) {
        return e.Message();
    }
    return u"(nothing raised)";
}

// Log texts that reached one target.
struct Sink {
    std::vector<std::u16string> lines;
    // The callback holds a pointer to this Sink, so the Sink must stay in place and outlive the
    // registration.
    TLoggingCallBackProcedure Target()
    {
        return [this](std::u16string_view text) { lines.emplace_back(text); };
    }
};

// One dialog with two states: "Idle" of type 0, and "Running" of type 3, which holds the variable
// "event".
const char16_t* kConfiguration = u"<driver name='d'><dialog name='Sign'><state name='Idle' type='0'/>"
                                 u"<state name='Running' type='3'><variable name='event' value='none'/></state>"
                                 u"</dialog></driver>";

class JxUiDriverBinding : public ::testing::Test {
protected:
    // The fixture opens the library before the test body and closes it afterwards, so it outlives
    // the driver objects made in the tests.
    JxUiDriverBinding() : sim("libjxUiDriver.so") {}
    jxsim::test::Library sim;
};

TEST_F(JxUiDriverBinding, MissingLibraryAndMissingFunction)
{
    EXPECT_EQ(PlainFailure([] { TJxUiDriver driver(nullptr, u"/nonexistent/libjxUiDriver.so"); }),
              u"dll not found: /nonexistent/libjxUiDriver.so");
    // This variant lacks a single function; that is enough to fail the whole load, and the message
    // names both the function and the file.
    const std::u16string variant = Utf8ToUtf16(KESTRUN_LIB_DIR "/libjxUiDriverWithoutSayHello.so");
    EXPECT_EQ(PlainFailure([&] { TJxUiDriver driver(nullptr, variant); }),
              u"function \"SayHello\" not found: in \"" + variant + u"\"");
    // The folder depends on the build, so the test compares just the end of the path.
    EXPECT_TRUE(EndsStr(u"/libjxUiDriver.so", TJxUiDriver::DefaultDllName()));
}

TEST_F(JxUiDriverBinding, FailedInitializeIsReportedAndNotDeinitialized)
{
    ASSERT_EQ(sim.control("fail_initialize", "1"), 0);
    // A Deinitialize after the failed start would fail too and mask it.
    ASSERT_EQ(sim.control("fail_deinitialize", "1"), 0);
    EXPECT_EQ(QelFailure([] { TJxUiDriver driver(nullptr, kDriverPath); }),
              (QelInfo{u"QelException", 0xFFFFFFFFu, u"InitializeException", u"Initialization failed!"}));
}

TEST_F(JxUiDriverBinding, FailedDeinitializeRaisesAndKeepsTheLibrary)
{
    TJxUiDriver driver(nullptr, kDriverPath);
    ASSERT_EQ(sim.control("fail_deinitialize", "1"), 0);
    EXPECT_EQ(QelFailure([&] { driver.Unload(); }),
              (QelInfo{u"QelException", 0xFFFFFFFFu, u"DeinitializeException", u"Deinitialize failed!"}));
    // A failed Deinitialize must not drop the library, or the second Unload below would have
    // nothing left to finish.
    EXPECT_TRUE(driver.IsDllLoaded());
    ASSERT_EQ(sim.control("fail_deinitialize", "0"), 0);
    driver.Unload();
    EXPECT_FALSE(driver.IsDllLoaded());
    // Once unloaded, a call raises the not-loaded error from the driver's traits, completed with
    // the name of the function asked for.
    EXPECT_EQ(
        QelFailure([&] { driver.CreateDialogDriver(); }),
        (QelInfo{u"QelPadComException", 1, u"JXUIDEC_DLL_NOT_LOADED[1]", u"function not found:CreateDialogDriver"}));
}

TEST_F(JxUiDriverBinding, ErrorHandlesBecomeExceptions)
{
    TJxUiDriver driver(nullptr, kDriverPath);
    // No driver has been created in this test, so 77 cannot be a handle.
    EXPECT_EQ(
        QelFailure([&] { driver.DriverGetName(77); }),
        (QelInfo{u"JxUiDriverException", 10, u"JXUIDEC_UNKNOWN_DRIVER[10]", u"no dialog driver with the handle 77"}));
    // Here the library reports an error whose details cannot be read. The call must still raise,
    // with empty texts and the code 0xFFFFFFFF.
    ASSERT_EQ(sim.control("fail_unreadable", "CreateDialogDriver"), 0);
    EXPECT_EQ(QelFailure([&] { driver.CreateDialogDriver(); }), (QelInfo{u"", 0xFFFFFFFFu, u"", u""}));
}

TEST_F(JxUiDriverBinding, WalksAConfiguration)
{
    TJxUiDriver driver(nullptr, kDriverPath);
    const std::uint32_t d = driver.CreateDialogDriver();
    driver.DriverSetConfiguration(d, kConfiguration);
    EXPECT_EQ(driver.DriverGetName(d), u"d");
    const std::uint32_t g = driver.DriverGetDialogId(d, u"Sign");
    const std::uint32_t s = driver.DialogGetStateIdByType(d, g, 3);
    EXPECT_EQ(driver.StateGetName(d, g, s), u"Running");
    const std::uint64_t v = driver.StateGetVariableId(d, g, s, u"event");
    // The expected id, 4294967297, does not fit 32 bits, so this fails if the binding narrows
    // variable ids on the way.
    EXPECT_EQ(v, (std::uint64_t{1} << 32) + 1);
    driver.VariableSetValue(d, v, u"ok");
    EXPECT_EQ(driver.VariableGetValue(d, v), u"ok");
    // The raw bytes read back as the text "p": 0x70 is its character code, and the zeros after it
    // do not appear in the text.
    driver.VariableSetValueRaw(d, v, {0x70, 0x00, 0x00, 0x00});
    EXPECT_EQ(driver.VariableGetValue(d, v), u"p");
    EXPECT_EQ(driver.GetDeviceCount(), 0u);
    EXPECT_EQ(driver.GetDialogDriverCount(), 1u);
    // With one driver the walk is its id followed by 0.
    EXPECT_EQ(driver.EnummerateDialogDriversStart(), d);
    EXPECT_EQ(driver.EnummerateDialogDriversNext(), 0u);
    EXPECT_EQ(driver.TranslateErrorCode(11), u"UNKNOWN_DIALOG");
    // The device count above is 0, so asking for device 1 has to raise.
    EXPECT_EQ(QelFailure([&] { driver.GetVendorName(1); }).name, u"JXUIDEC_NO_DEVICE[17]");
}

TEST_F(JxUiDriverBinding, TextsOfAnyLengthComeBackWhole)
{
    TJxUiDriver driver(nullptr, kDriverPath);
    const std::uint32_t d = driver.CreateDialogDriver();
    // The lengths cover the empty text and both sides of a boundary: 1024 units need a second
    // call, as the growth check below shows, and 1023 lies just under that.
    for (int length : {0, 1023, 1024, 5000}) {
        ASSERT_EQ(sim.control("text_length", std::to_string(length).c_str()), 0);
        EXPECT_EQ(driver.DriverGetName(d), std::u16string(static_cast<std::size_t>(length), u'x')) << length;
    }
    // A text that grows again between the two calls is not cut silently.
    ASSERT_EQ(sim.control("text_length", "1024"), 0);
    // The second call now reports 1024 + 1 = 1025 units, which must raise.
    ASSERT_EQ(sim.control("text_growth", "1"), 0);
    EXPECT_EQ(PlainFailure([&] { driver.DriverGetName(d); }),
              u"a text result grew from 1024 to 1025 units between two calls");
}

TEST_F(JxUiDriverBinding, OneLogTargetFallsBackToTheEarlierObject)
{
    // Both sinks are declared before the drivers, so they are still alive when the drivers are
    // destroyed.
    Sink first, second;
    auto a = std::make_unique<TJxUiDriver>(first.Target(), kDriverPath);
    auto b = std::make_unique<TJxUiDriver>(second.Target(), kDriverPath);
    // The object loaded last owns the log, so a text caused by a arrives in second.
    a->SayHello(u"1");
    EXPECT_EQ(second.lines, std::vector<std::u16string>{u"\r\n[jxUiDriver] hello: 1"});
    // Destroying b takes its target away, and the log returns to first. The unique_ptr makes it
    // possible to end b in the middle of the test.
    b.reset();
    a->SayHello(u"2");
    EXPECT_EQ(first.lines, std::vector<std::u16string>{u"\r\n[jxUiDriver] hello: 2"});

    // A load that fails after registering leaves the working object's log alone.
    ASSERT_EQ(sim.control("fail_initialize", "1"), 0);
    Sink failed;
    EXPECT_EQ(QelFailure([&] { TJxUiDriver c(failed.Target(), kDriverPath); }).name, u"InitializeException");
    ASSERT_EQ(sim.control("fail_initialize", "0"), 0);
    a->SayHello(u"3");
    // The newest line in first is the third greeting, so the failed object neither kept the log
    // nor removed the target of a.
    EXPECT_EQ(first.lines.back(), u"\r\n[jxUiDriver] hello: 3");
    EXPECT_TRUE(failed.lines.empty());
}

} // namespace
