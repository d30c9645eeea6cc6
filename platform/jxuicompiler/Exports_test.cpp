// The dialog compiler stand-in through its exports, loaded with dlopen.

#include "JxTestLibrary.h"
#include "jxUiCompiler.h"

#include <gtest/gtest.h>

#include <vector>

using jxsim::test::Library;

namespace {

// Global because the logging callback receives only the text and no context pointer; it outlives a
// single test, so a test that compares it has to clear it first.
std::vector<std::u16string> g_log;
void Collect(const char16_t* text)
{
    g_log.push_back(text);
}

// Gives each test its own Library, opened and reset before SetUp runs and closed after TearDown.
// Initialize and Deinitialize are called once each around the test body, so exception handles made
// in a test can be read until TearDown.
class CompilerLibrary : public ::testing::Test {
protected:
    CompilerLibrary() : lib("libjxUiCompiler.so") {}
    void SetUp() override { ASSERT_EQ(lib.Get<decltype(&::Initialize)>("Initialize")(), 0u); }
    void TearDown() override
    {
        EXPECT_EQ(lib.Get<decltype(&::Deinitialize)>("Deinitialize")(), 0u);
        lib.Get<decltype(&::RegisterLoggingCallBackProcedure)>("RegisterLoggingCallBackProcedure")(nullptr);
    }

    // Compiles with a buffer of `size` bytes; the handle, the reported size
    // and the buffer.
    struct Result {
        uint32_t handle;
        int32_t needed;
        std::vector<uint8_t> buffer;
    };
    Result Compile(const char16_t* xml, int32_t size)
    {
        // The -1 and the 0xEE filling mark what the call left untouched. The size must not be
        // negative here, since the cast would turn it into a huge vector length.
        Result r{0, -1, std::vector<uint8_t>(static_cast<std::size_t>(size), 0xEE)};
        r.handle = lib.Get<decltype(&::Compile)>("Compile")(xml, r.buffer.data(), size, &r.needed);
        return r;
    }

    Library lib;
};

// A plain TEST without the fixture: it only looks up symbols, so neither library needs Initialize.
TEST(CompilerExports, TheTenNamesAndTheVariantWithoutLogCommands)
{
    const char* names[] = {"Initialize",
                           "Deinitialize",
                           "GetExceptionType",
                           "GetExceptionCode",
                           "GetExceptionName",
                           "GetExceptionMessage",
                           "RegisterLoggingCallBackProcedure",
                           "SayHello",
                           "Compile",
                           "LogCommands"};
    Library full("libjxUiCompiler.so");
    Library variant("libjxUiCompilerWithoutLogCommands.so");
    for (const char* name : names) {
        EXPECT_NE(full.Find(name), nullptr) << name;
        // Compares two truth values: a name must be absent from the variant exactly when it is
        // LogCommands.
        EXPECT_EQ(variant.Find(name) == nullptr, std::string(name) == "LogCommands") << name;
    }
    EXPECT_EQ(full.Find("CreateDialogDriver"), nullptr);
}

TEST_F(CompilerLibrary, CompilesDeterministicBytes)
{
    Result text = Compile(u"<dialog>ä</dialog>", 64);
    ASSERT_EQ(text.handle, 0u);
    const std::string utf8 = "<dialog>\xC3\xA4</dialog>";
    // The UTF-8 form has 8 + 2 + 9 = 19 bytes, so 23 are reported with the length prefix; byte 0
    // holds 19, and byte 23 is the first one still at 0xEE.
    ASSERT_EQ(text.needed, 4 + static_cast<int32_t>(utf8.size()));
    EXPECT_EQ(text.buffer[0], utf8.size());
    EXPECT_EQ(text.buffer[1], 0u);
    EXPECT_EQ(std::string(text.buffer.begin() + 4, text.buffer.begin() + text.needed), utf8);
    EXPECT_EQ(text.buffer[static_cast<std::size_t>(text.needed)], 0xEE);

    Result sized = Compile(u"<dialog size='300'/>", 300);
    ASSERT_EQ(sized.handle, 0u);
    ASSERT_EQ(sized.needed, 300);
    EXPECT_EQ(sized.buffer[250], 250);
    EXPECT_EQ(sized.buffer[251], 0);
    // Byte i is i mod 251, so the pattern restarts at 251 and byte 299 is 299 - 251 = 48.
    EXPECT_EQ(sized.buffer[299], 48);

    // An empty vector's data() may be null; Compile demands a buffer pointer only for a positive
    // size.
    Result empty = Compile(u"<dialog size='0'/>", 0);
    EXPECT_EQ(empty.handle, 0u);
    EXPECT_EQ(empty.needed, 0);
    EXPECT_EQ(Compile(u"  ", 4).buffer, std::vector<uint8_t>(4, 0));
}

TEST_F(CompilerLibrary, TooSmallABufferGetsOnlyTheSize)
{
    // Ten bytes do not fit nine, which still counts as success: the size is reported and no byte
    // is copied, not even the first nine.
    Result r = Compile(u"<dialog size='10'/>", 9);
    ASSERT_EQ(r.handle, 0u);
    EXPECT_EQ(r.needed, 10);
    EXPECT_EQ(r.buffer, std::vector<uint8_t>(9, 0xEE));
    // One call is already recorded, so growth starts at call index 1: that call adds 5 * 0 and
    // reports 10, the next adds 5 * 1 and reports 15.
    ASSERT_EQ(lib.control("compile_growth", "5"), 0);
    EXPECT_EQ(Compile(u"<dialog size='10'/>", 20).needed, 10);
    EXPECT_EQ(Compile(u"<dialog size='10'/>", 20).needed, 15);
    auto count = lib.Get<decltype(&::jxuisim_compile_count)>("jxuisim_compile_count");
    auto size = lib.Get<decltype(&::jxuisim_compile_buffer_size)>("jxuisim_compile_buffer_size");
    // The call made before the control was set is counted too, so the valid indexes are 0 to 2 and
    // index 3 answers -1.
    ASSERT_EQ(count(), 3u);
    EXPECT_EQ(size(0), 9);
    EXPECT_EQ(size(2), 20);
    EXPECT_EQ(size(3), -1);
}

TEST_F(CompilerLibrary, RefusesBadDescriptionsAndArguments)
{
    int32_t needed = 0;
    // The raw export is needed because the fixture's Compile cannot pass a null pointer or a
    // negative size.
    auto compile = lib.Get<decltype(&::Compile)>("Compile");
    // All six calls run while the array is built, before any handle is read, so this also relies
    // on earlier exceptions staying readable after later failures. The size 67108865 is one more
    // than the largest allowed, 64 * 1024 * 1024.
    struct Case {
        uint32_t handle;
        std::u16string name;
    } cases[] = {
        {Compile(u"<dialog", 8).handle, u"JXUICEC_INVALID_DESCRIPTION[10]"},
        {Compile(u"<dialog size='-1'/>", 8).handle, u"JXUICEC_INVALID_DESCRIPTION[10]"},
        {Compile(u"<dialog size='67108865'/>", 8).handle, u"JXUICEC_INVALID_DESCRIPTION[10]"},
        {compile(u"<a/>", nullptr, 8, &needed), u"JXUICEC_INVALID_PARAMETER[4]"},
        {compile(u"<a/>", nullptr, -1, &needed), u"JXUICEC_INVALID_PARAMETER[4]"},
        {compile(u"<a/>", nullptr, 0, nullptr), u"JXUICEC_INVALID_PARAMETER[4]"},
    };
    for (const auto& c : cases) {
        ASSERT_NE(c.handle, 0u);
        EXPECT_EQ(lib.Read(c.handle).name, c.name);
        EXPECT_EQ(lib.Read(c.handle).type, u"JxUiCompilerException");
    }
}

TEST_F(CompilerLibrary, LogsItsCommandsAndCompiles)
{
    g_log.clear();
    ASSERT_EQ(lib.Get<decltype(&::RegisterLoggingCallBackProcedure)>("RegisterLoggingCallBackProcedure")(&Collect), 0u);
    ASSERT_EQ(lib.Get<decltype(&::LogCommands)>("LogCommands")(), 0u);
    ASSERT_EQ(Compile(u"<dialog size='3'/>", 3).handle, 0u);
    std::vector<std::u16string> want = {u"\r\n[jxUiCompiler] command: dialog",    u"\r\n[jxUiCompiler] command: state",
                                        u"\r\n[jxUiCompiler] command: variable",  u"\r\n[jxUiCompiler] command: text",
                                        u"\r\n[jxUiCompiler] command: image",     u"\r\n[jxUiCompiler] command: button",
                                        u"\r\n[jxUiCompiler] command: rectangle", u"\r\n[jxUiCompiler] command: line",
                                        u"\r\n[jxUiCompiler] compiled 3 bytes"};
    // The whole log is compared, so an extra line or another order fails too. No waiting is
    // needed, as the callback runs inside the calls.
    EXPECT_EQ(g_log, want);
}

TEST_F(CompilerLibrary, ControlledFailures)
{
    ASSERT_EQ(lib.control("fail", "Compile"), 0);
    EXPECT_EQ(lib.Read(Compile(u"<a/>", 8).handle).message, u"Compile failed as a test asked");
    ASSERT_EQ(lib.control("fail_unreadable", "LogCommands"), 0);
    uint32_t handle = lib.Get<decltype(&::LogCommands)>("LogCommands")();
    ASSERT_NE(handle, 0u);
    // The handle is not zero, yet the readers refuse it, and Library::Text turns that refusal into
    // an empty text.
    EXPECT_EQ(lib.Read(handle).name, u"");
    ASSERT_EQ(lib.control("reset", ""), 0);
    // Succeeds only because the reset cleared the "fail" control, which would otherwise still hold
    // for Compile.
    EXPECT_EQ(Compile(u"<a/>", 8).handle, 0u);
}

} // namespace
