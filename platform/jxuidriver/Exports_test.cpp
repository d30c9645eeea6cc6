// The dialog driver stand-in through its exports, loaded with dlopen.

#include "JxTestLibrary.h"
#include "jxUiDriver.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

using jxsim::test::Library;

namespace {

// The first variable id in the tests' driver. Ids count up in document order wherever the variable
// stands: language is kV1, title kV1 + 1, event kV1 + 2 and country kV1 + 3. The 1 is made 64 bits
// wide before the shift, since shifting a 32-bit value by 32 is undefined.
constexpr uint64_t kV1 = (uint64_t{1} << 32) + 1;

// The tests rely on ids that follow from the order of the elements. Dialogs count through the
// nesting: Sign is 1, Confirm inside it 2 and Größe 3. States count on across dialogs: Idle 1,
// Running 2, Asked 3. Adding or moving an element shifts these numbers and breaks expectations
// below. The text is UTF-16 whatever its encoding declaration says, and the umlauts must survive
// that.
const char16_t* kConfiguration = uR"(<?xml version="1.0" encoding="windows-1252"?>
<driver name="Demo driver">
  <variable name="language" value="en"/>
  <dialog name="Sign">
    <variable name="title" value="Please sign"/>
    <state name="Idle" type="0"/>
    <state name="Running" type="3">
      <variable name="event" value="none"/>
    </state>
    <dialog name="Confirm">
      <state name="Asked" type="2"/>
    </dialog>
  </dialog>
  <dialog name="Größe"/>
  <variable name="country" value="Österreich"/>
</driver>)";

// Global because the logging callback is a plain function pointer that receives nothing but the
// text, so it cannot reach a fixture.
std::vector<std::u16string> g_log;
std::mutex g_logMutex;
void Collect(const char16_t* text)
{
    std::lock_guard lock(g_logMutex);
    g_log.push_back(text);
}

// Gives each test a started library with one driver configured from kConfiguration. The last
// Deinitialize resets the handles, so the driver gets the handle 1 each time, which the expected
// log lines rely on.
class DriverLibrary : public ::testing::Test {
protected:
    DriverLibrary() : lib("libjxUiDriver.so") {}
    void SetUp() override
    {
        // The order matters: creating a driver needs the start, and configuring needs the handle.
        // A failed assertion here makes GoogleTest skip the test body.
        ASSERT_EQ(lib.Get<decltype(&::Initialize)>("Initialize")(), 0u);
        ASSERT_EQ(Call<decltype(&::CreateDialogDriver)>("CreateDialogDriver", &driver), 0u);
        ASSERT_EQ(Call<decltype(&::DriverSetConfiguration)>("DriverSetConfiguration", driver, kConfiguration), 0u);
    }
    void TearDown() override
    {
        // Scripted values outlast Deinitialize, so they are cleared here before another test could
        // read them.
        lib.control("reset", "");
        EXPECT_EQ(lib.Get<decltype(&::Deinitialize)>("Deinitialize")(), 0u);
        lib.Get<decltype(&::RegisterLoggingCallBackProcedure)>("RegisterLoggingCallBackProcedure")(nullptr);
    }

    // F is taken from the header's declaration, so the symbol found by name is called with its
    // declared signature and the arguments are converted to it. That is why a nullptr or a literal
    // can be passed.
    template <class F, class... A>
    uint32_t Call(const char* name, A... args)
    {
        return lib.Get<F>(name)(args...);
    }
    // The exception name behind a handle ("" for success).
    std::u16string Failure(uint32_t handle) { return handle ? lib.Read(handle).name : u""; }

    // Adds the buffer, capacity and length that the text exports take last. A failure comes back
    // as the exception name in angle brackets, so a failed comparison shows the cause and a test
    // can also expect one.
    template <class F, class... A>
    std::u16string Text(const char* name, A... args)
    {
        // The capacity does not count the terminating zero, so the buffer has to be larger than
        // the 1023 passed below.
        char16_t buffer[1025] = {};
        uint32_t length = 0;
        uint32_t handle = lib.Get<F>(name)(args..., buffer, 1023, &length);
        if (handle) return u"<" + lib.Read(handle).name + u">";
        return buffer;
    }
    // The value a call wrote, read after the call (0xDEAD when it failed).
    uint32_t U32(uint32_t handle, const uint32_t* value) { return handle ? 0xDEADu : *value; }

    Library lib;
    uint32_t driver = 0;
};

TEST(DriverExports, AllNamesAndTheVariantWithoutSayHello)
{
    const char* names[] = {"Initialize",
                           "Deinitialize",
                           "GetExceptionType",
                           "GetExceptionCode",
                           "GetExceptionName",
                           "GetExceptionMessage",
                           "RegisterLoggingCallBackProcedure",
                           "SayHello",
                           "GetDeviceCount",
                           "EnumerateDevicesStart",
                           "EnumerateDevicesNext",
                           "GetSerialNumber",
                           "GetProductId",
                           "GetProductName",
                           "GetVendorId",
                           "GetVendorName",
                           "GetUsbVersion",
                           "TranslateErrorCode",
                           "LogDeviceStatistics",
                           "GetDialogDriverCount",
                           "EnumerateDialogDriversStart",
                           "EnumerateDialogDriversNext",
                           "CreateDialogDriver",
                           "DriverSetConfiguration",
                           "DriverGetName",
                           "DriverGetDialogId",
                           "DriverGetVariableId",
                           "DriverGetDialogIdByIndex",
                           "DriverGetDialogCount",
                           "DriverGetVariableIdByIndex",
                           "DriverGetVariableCount",
                           "DialogGetName",
                           "DialogGetVariableCount",
                           "DialogGetDialogIdByIndex",
                           "DialogGetDialogCount",
                           "DialogGetVariableIdByIndex",
                           "DialogGetStateCount",
                           "DialogGetStateIdByIndex",
                           "DialogGetStateIdByName",
                           "DialogGetStateIdByType",
                           "DialogGetCurrentState",
                           "DialogSetCurrentState",
                           "DialogGetVariableId",
                           "StateGetVariableId",
                           "StateGetVariableIdByIndex",
                           "StateGetVariableCount",
                           "StateGetName",
                           "StateGetType",
                           "VariableGetName",
                           "VariableGetValue",
                           "VariableSetValue",
                           "VariableSetValueRaw"};
    // Keeps a name from dropping out of the list unnoticed, since the loop checks just what is
    // there.
    ASSERT_EQ(std::size(names), 52u);
    Library full("libjxUiDriver.so");
    Library variant("libjxUiDriverWithoutSayHello.so");
    for (const char* name : names) {
        EXPECT_NE(full.Find(name), nullptr) << name;
        // The name must be absent exactly when it is SayHello, so the variant may lack nothing
        // else on the list and must lack that one.
        EXPECT_EQ(variant.Find(name) == nullptr, std::string(name) == "SayHello") << name;
    }
    EXPECT_EQ(full.Find("TriggerOnDeviceArrivedEvents"), nullptr);
    EXPECT_EQ(full.Find("TheLibrary"), nullptr);
}

// Uses no fixture, because it has to call the library before the first Initialize and counts the
// starts and stops itself.
TEST(DriverExports, StartsNestAndTheLastStopForgetsDriversAndExceptions)
{
    Library lib("libjxUiDriver.so");
    auto init = lib.Get<decltype(&::Initialize)>("Initialize");
    auto deinit = lib.Get<decltype(&::Deinitialize)>("Deinitialize");
    auto create = lib.Get<decltype(&::CreateDialogDriver)>("CreateDialogDriver");
    auto count = lib.Get<decltype(&::GetDialogDriverCount)>("GetDialogDriverCount");
    uint32_t driver = 0, n = 0;
    uint32_t before = create(&driver);
    // The number in brackets is the error code. The exception is readable although the library has
    // not been started.
    EXPECT_EQ(lib.Read(before).name, u"JXUIDEC_NOT_INITIALIZED[2]");
    ASSERT_EQ(init(), 0u);
    ASSERT_EQ(init(), 0u);
    ASSERT_EQ(create(&driver), 0u);
    uint32_t failure = lib.Get<decltype(&::DriverGetDialogCount)>("DriverGetDialogCount")(driver + 7, &n);
    EXPECT_EQ(lib.Read(failure).type, u"JxUiDriverException");
    // This lowers the start count from 2 to 1, so the driver and the exception of the failed call
    // must both still be there.
    ASSERT_EQ(deinit(), 0u);
    ASSERT_EQ(count(&n), 0u);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(lib.Read(failure).code, uint32_t{JXUIDEC_UNKNOWN_DRIVER});
    ASSERT_EQ(deinit(), 0u);
    ASSERT_EQ(init(), 0u);
    ASSERT_EQ(count(&n), 0u);
    EXPECT_EQ(n, 0u);
    // The last stop dropped the exception, so its old handle reads as empty. Asking for its code
    // is then a failure of its own, with a new exception.
    EXPECT_EQ(lib.Read(failure).name, u"");
    uint32_t code = 0;
    uint32_t unknown = lib.Get<decltype(&::GetExceptionCode)>("GetExceptionCode")(failure, &code);
    EXPECT_EQ(lib.Read(unknown).name, u"JXUIDEC_UNKNOWN_HANDLE[3]");
    EXPECT_EQ(deinit(), 0u);
    EXPECT_EQ(lib.Read(deinit()).name, u"JXUIDEC_NOT_INITIALIZED[2]");
}

TEST_F(DriverLibrary, WalksTheConfiguration)
{
    uint32_t n = 0, id = 0;
    uint64_t v = 0;
    EXPECT_EQ(Text<decltype(&::DriverGetName)>("DriverGetName", driver), u"Demo driver");
    // U32 takes the address of n and not its value, because the arguments may be evaluated in
    // either order and n could be read before the call fills it.
    EXPECT_EQ(U32(Call<decltype(&::DriverGetDialogCount)>("DriverGetDialogCount", driver, &n), &n), 2u);
    // Index 1 is Größe with the id 3, because Confirm, with the id 2, is nested in Sign and does
    // not count as a top dialog.
    EXPECT_EQ(U32(Call<decltype(&::DriverGetDialogIdByIndex)>("DriverGetDialogIdByIndex", driver, 1u, &id), &id), 3u);
    EXPECT_EQ(Text<decltype(&::DialogGetName)>("DialogGetName", driver, 3u), u"Größe");
    EXPECT_EQ(U32(Call<decltype(&::DriverGetDialogId)>("DriverGetDialogId", driver, u"Confirm", &id), &id), 2u);
    EXPECT_EQ(U32(Call<decltype(&::DriverGetVariableCount)>("DriverGetVariableCount", driver, &n), &n), 2u);
    ASSERT_EQ(Call<decltype(&::DriverGetVariableIdByIndex)>("DriverGetVariableIdByIndex", driver, 1u, &v), 0u);
    EXPECT_EQ(v, kV1 + 3);
    EXPECT_EQ(Text<decltype(&::VariableGetValue)>("VariableGetValue", driver, v), u"Österreich");
    ASSERT_EQ(Call<decltype(&::DriverGetVariableId)>("DriverGetVariableId", driver, u"language", &v), 0u);
    EXPECT_EQ(v, kV1);
    EXPECT_EQ(U32(Call<decltype(&::DialogGetDialogCount)>("DialogGetDialogCount", driver, 1u, &n), &n), 1u);
    EXPECT_EQ(U32(Call<decltype(&::DialogGetDialogIdByIndex)>("DialogGetDialogIdByIndex", driver, 1u, 0u, &id), &id),
              2u);
    EXPECT_EQ(U32(Call<decltype(&::DialogGetStateCount)>("DialogGetStateCount", driver, 1u, &n), &n), 2u);
    EXPECT_EQ(U32(Call<decltype(&::DialogGetStateIdByIndex)>("DialogGetStateIdByIndex", driver, 1u, 1u, &id), &id), 2u);
    EXPECT_EQ(
        U32(Call<decltype(&::DialogGetStateIdByName)>("DialogGetStateIdByName", driver, 1u, u"Running", &id), &id), 2u);
    // Asked is the first state of dialog 2 and still has the id 3, as ids do not start again in
    // each dialog.
    EXPECT_EQ(U32(Call<decltype(&::DialogGetStateIdByType)>("DialogGetStateIdByType", driver, 2u, 2u, &id), &id), 3u);
    EXPECT_EQ(U32(Call<decltype(&::StateGetType)>("StateGetType", driver, 1u, 2u, &n), &n), 3u);
    EXPECT_EQ(Text<decltype(&::StateGetName)>("StateGetName", driver, 2u, 3u), u"Asked");
    // After configuring, a dialog stands in its first state.
    EXPECT_EQ(U32(Call<decltype(&::DialogGetCurrentState)>("DialogGetCurrentState", driver, 1u, &id), &id), 1u);
    EXPECT_EQ(U32(Call<decltype(&::DialogGetCurrentState)>("DialogGetCurrentState", driver, 3u, &id), &id), 0u);
    ASSERT_EQ(Call<decltype(&::DialogSetCurrentState)>("DialogSetCurrentState", driver, 1u, 2u), 0u);
    EXPECT_EQ(U32(Call<decltype(&::DialogGetCurrentState)>("DialogGetCurrentState", driver, 1u, &id), &id), 2u);
    ASSERT_EQ(Call<decltype(&::DialogGetVariableId)>("DialogGetVariableId", driver, 1u, u"title", &v), 0u);
    EXPECT_EQ(v, kV1 + 1);
    ASSERT_EQ(Call<decltype(&::StateGetVariableId)>("StateGetVariableId", driver, 1u, 2u, u"event", &v), 0u);
    EXPECT_EQ(v, kV1 + 2);
    EXPECT_EQ(U32(Call<decltype(&::StateGetVariableCount)>("StateGetVariableCount", driver, 1u, 2u, &n), &n), 1u);
    EXPECT_EQ(Text<decltype(&::VariableGetName)>("VariableGetName", driver, kV1 + 2), u"event");
    ASSERT_EQ(Call<decltype(&::VariableSetValue)>("VariableSetValue", driver, kV1 + 2, u"ok"), 0u);
    EXPECT_EQ(Text<decltype(&::VariableGetValue)>("VariableGetValue", driver, kV1 + 2), u"ok");
}

TEST_F(DriverLibrary, RefusesWhatItDoesNotKnow)
{
    uint32_t id = 0;
    uint64_t v = 0;
    // The calls run while the array is filled and their exceptions are read afterwards, so an
    // exception must survive the failures that follow it. Several cases sit at an edge: dialog 4
    // is one past the last, state 3 exists but belongs to dialog 2, state 1 has no variable for
    // index 0, and the name "sign" differs from Sign in case alone.
    struct Case {
        uint32_t handle;
        std::u16string name;
    } cases[] = {
        {Call<decltype(&::DriverGetDialogCount)>("DriverGetDialogCount", 99u, &id), u"JXUIDEC_UNKNOWN_DRIVER[10]"},
        {Call<decltype(&::DialogGetStateCount)>("DialogGetStateCount", driver, 4u, &id), u"JXUIDEC_UNKNOWN_DIALOG[11]"},
        {Call<decltype(&::DialogGetStateCount)>("DialogGetStateCount", driver, 0u, &id), u"JXUIDEC_UNKNOWN_DIALOG[11]"},
        {Call<decltype(&::DialogSetCurrentState)>("DialogSetCurrentState", driver, 1u, 3u),
         u"JXUIDEC_UNKNOWN_STATE[12]"},
        {Call<decltype(&::VariableSetValue)>("VariableSetValue", driver, kV1 + 5, u"x"),
         u"JXUIDEC_UNKNOWN_VARIABLE[13]"},
        {Call<decltype(&::VariableSetValue)>("VariableSetValue", driver, uint64_t{1}, u"x"),
         u"JXUIDEC_UNKNOWN_VARIABLE[13]"},
        {Call<decltype(&::DriverGetDialogIdByIndex)>("DriverGetDialogIdByIndex", driver, 2u, &id),
         u"JXUIDEC_INDEX_OUT_OF_RANGE[14]"},
        {Call<decltype(&::StateGetVariableIdByIndex)>("StateGetVariableIdByIndex", driver, 1u, 1u, 0u, &v),
         u"JXUIDEC_INDEX_OUT_OF_RANGE[14]"},
        {Call<decltype(&::DriverGetDialogId)>("DriverGetDialogId", driver, u"sign", &id), u"JXUIDEC_NOT_FOUND[15]"},
        {Call<decltype(&::DialogGetStateIdByType)>("DialogGetStateIdByType", driver, 1u, 4u, &id),
         u"JXUIDEC_NOT_FOUND[15]"},
        {Call<decltype(&::DialogGetVariableId)>("DialogGetVariableId", driver, 1u, u"event", &v),
         u"JXUIDEC_NOT_FOUND[15]"},
        {Call<decltype(&::DriverSetConfiguration)>("DriverSetConfiguration", driver, u"<driver>"),
         u"JXUIDEC_INVALID_CONFIGURATION[16]"},
        {Call<decltype(&::DriverSetConfiguration)>("DriverSetConfiguration", driver, u"<dialogs/>"),
         u"JXUIDEC_INVALID_CONFIGURATION[16]"},
        {Call<decltype(&::DriverSetConfiguration)>(
             "DriverSetConfiguration", driver,
             u"<driver><dialog name='a'><state name='s' type='5'/></dialog></driver>"),
         u"JXUIDEC_INVALID_CONFIGURATION[16]"},
        {Call<decltype(&::DriverSetConfiguration)>("DriverSetConfiguration", driver, u"<driver><button/></driver>"),
         u"JXUIDEC_INVALID_CONFIGURATION[16]"},
        {Call<decltype(&::DriverSetConfiguration)>("DriverSetConfiguration", driver, u"<driver><dialog/></driver>"),
         u"JXUIDEC_INVALID_CONFIGURATION[16]"},
        {Call<decltype(&::GetVendorId)>("GetVendorId", 1u, &id), u"JXUIDEC_NO_DEVICE[17]"},
        {Call<decltype(&::CreateDialogDriver)>("CreateDialogDriver", nullptr), u"JXUIDEC_INVALID_PARAMETER[4]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Failure(c.handle), c.name) << jxsim::test::Utf8(c.name);
    // A refused configuration leaves the driver as it was.
    EXPECT_EQ(Text<decltype(&::DriverGetName)>("DriverGetName", driver), u"Demo driver");
    EXPECT_EQ(lib.Read(cases[0].handle).message, u"no dialog driver with the handle 99");
}

TEST_F(DriverLibrary, TextsAreCutToTheCapacityAndReportTheirWholeLength)
{
    auto name = lib.Get<decltype(&::DriverGetName)>("DriverGetName");
    // Filled with # so that a missing terminator would show. With a capacity of 4 the library
    // writes "Demo" and a zero at index 4; without that zero the string would run on into the
    // filler.
    char16_t buffer[8];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    uint32_t length = 0;
    ASSERT_EQ(name(driver, buffer, 4, &length), 0u);
    EXPECT_EQ(length, 11u);
    EXPECT_EQ(std::u16string(buffer), u"Demo");
    ASSERT_EQ(name(driver, nullptr, 0, &length), 0u);
    EXPECT_EQ(length, 11u);
    EXPECT_EQ(Failure(name(driver, buffer, 4, nullptr)), u"JXUIDEC_INVALID_PARAMETER[4]");

    // The first setting replaces the reported length, here 1024 for a name of 11 characters, and
    // the second adds 3 with each call, so the answers are 1024 and 1027. A caller that sized its
    // buffer by the first answer would find it too small.
    ASSERT_EQ(lib.control("text_length", "1024"), 0);
    ASSERT_EQ(lib.control("text_growth", "3"), 0);
    ASSERT_EQ(name(driver, nullptr, 0, &length), 0u);
    EXPECT_EQ(length, 1024u);
    ASSERT_EQ(name(driver, nullptr, 0, &length), 0u);
    EXPECT_EQ(length, 1027u);
    EXPECT_EQ(lib.control("text_length", "x"), -1);
    EXPECT_EQ(lib.control("no such key", "1"), -1);
}

TEST_F(DriverLibrary, ValuesAreBytesAndScriptedValuesComeFirst)
{
    // Read as text, the value ends at the zero pair and gives "png". The two bytes after it are
    // not text but must be kept, which the comparison of all 10 bytes shows.
    const uint8_t raw[] = {0x70, 0x00, 0x6E, 0x00, 0x67, 0x00, 0x00, 0x00, 0x89, 0x50};
    ASSERT_EQ(Call<decltype(&::VariableSetValueRaw)>("VariableSetValueRaw", driver, kV1 + 2, raw, uint32_t{10}), 0u);
    EXPECT_EQ(Text<decltype(&::VariableGetValue)>("VariableGetValue", driver, kV1 + 2), u"png");
    uint8_t back[16] = {};
    uint32_t length = 0;
    auto bytes = lib.Get<decltype(&::jxuisim_variable_bytes)>("jxuisim_variable_bytes");
    ASSERT_EQ(bytes(driver, kV1 + 2, back, sizeof back, &length), 0);
    EXPECT_EQ(length, 10u);
    EXPECT_TRUE(std::equal(raw, raw + 10, back));
    EXPECT_EQ(bytes(driver, kV1 + 9, back, sizeof back, &length), -1);

    // The script is tied to the name event and is set before the new value is stored. The reads
    // give repeat, ok and then the stored none, so storing does not discard a script, and a
    // used-up one gives way to the stored value. The variable language has no script and is
    // unaffected.
    ASSERT_EQ(lib.control("values:event", "repeat|ok"), 0);
    ASSERT_EQ(Call<decltype(&::VariableSetValue)>("VariableSetValue", driver, kV1 + 2, u"none"), 0u);
    EXPECT_EQ(Text<decltype(&::VariableGetValue)>("VariableGetValue", driver, kV1 + 2), u"repeat");
    EXPECT_EQ(Text<decltype(&::VariableGetValue)>("VariableGetValue", driver, kV1 + 2), u"ok");
    EXPECT_EQ(Text<decltype(&::VariableGetValue)>("VariableGetValue", driver, kV1 + 2), u"none");
    EXPECT_EQ(Text<decltype(&::VariableGetValue)>("VariableGetValue", driver, kV1), u"en");
}

TEST_F(DriverLibrary, ControlledFailuresAndTheLog)
{
    auto init = lib.Get<decltype(&::Initialize)>("Initialize");
    auto deinit = lib.Get<decltype(&::Deinitialize)>("Deinitialize");
    ASSERT_EQ(lib.control("fail_initialize", "1"), 0);
    EXPECT_EQ(lib.Read(init()).name, u"JXUIDEC_SIMULATED_FAILURE[5]");
    ASSERT_EQ(lib.control("fail_initialize", "0"), 0);
    // A failed stop must leave the library started: the calls below need it, and the Deinitialize
    // in TearDown would otherwise report JXUIDEC_NOT_INITIALIZED.
    ASSERT_EQ(lib.control("fail_deinitialize", "1"), 0);
    EXPECT_EQ(lib.Read(deinit()).message, u"Deinitialize failed as a test asked");
    ASSERT_EQ(lib.control("fail_deinitialize", "0"), 0);

    // Takes several export names separated by bars; an empty value ends the failures again.
    ASSERT_EQ(lib.control("fail", "DriverGetName|StateGetType"), 0);
    EXPECT_EQ(Text<decltype(&::DriverGetName)>("DriverGetName", driver), u"<JXUIDEC_SIMULATED_FAILURE[5]>");
    ASSERT_EQ(lib.control("fail", ""), 0);
    // Here the export returns a nonzero handle behind which nothing can be read, so its type comes
    // back empty. It is called directly because Text would hide the handle.
    ASSERT_EQ(lib.control("fail_unreadable", "DriverGetName"), 0);
    char16_t buffer[16];
    uint32_t length = 0;
    uint32_t handle = lib.Get<decltype(&::DriverGetName)>("DriverGetName")(driver, buffer, 15, &length);
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(lib.Read(handle).type, u"");
    ASSERT_EQ(lib.control("fail_unreadable", ""), 0);

    g_log.clear();
    // Registered after SetUp has configured the driver, so that configuration leaves no line in
    // the expected log.
    ASSERT_EQ(lib.Get<decltype(&::RegisterLoggingCallBackProcedure)>("RegisterLoggingCallBackProcedure")(&Collect), 0u);
    EXPECT_EQ(Text<decltype(&::SayHello)>("SayHello", u"you"), u"Hello you");
    ASSERT_EQ(Call<decltype(&::DialogSetCurrentState)>("DialogSetCurrentState", driver, 1u, 2u), 0u);
    ASSERT_EQ(Call<decltype(&::DriverSetConfiguration)>("DriverSetConfiguration", driver, u"<driver name='x'/>"), 0u);
    // Each entry begins with a line break and the library's tag. The whole list is compared, so an
    // additional log line would fail the test as well as a missing one.
    std::vector<std::u16string> want = {
        u"\r\n[jxUiDriver] hello: you", u"\r\n[jxUiDriver] dialog \"Sign\": state 2 \"Running\"",
        u"\r\n[jxUiDriver] driver 1 configured: \"x\", 0 dialogs, 0 states, 0 variables"};
    EXPECT_EQ(g_log, want);
    EXPECT_EQ(Text<decltype(&::TranslateErrorCode)>("TranslateErrorCode", 13u), u"UNKNOWN_VARIABLE");
}

} // namespace
