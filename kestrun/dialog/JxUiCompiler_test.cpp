// The dialog compiler binding against the compiler stand-in and its variant.

#include "dialog/JxUiCompiler.h"

#include "JxTestLibrary.h"
#include "base/QelException.h"
#include "base/Text.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kestrun;

namespace {

// The path comes from the build, so the tests load the library placed in KESTRUN_LIB_DIR and not
// the one DefaultDllName would pick.
const std::u16string kCompilerPath = Utf8ToUtf16(KESTRUN_LIB_DIR "/libjxUiCompiler.so");

// Turns a failure into one comparable string: type, code, name and message for an EQelException,
// the bare message for a plain Exception. Handlers are tried in order, so the EQelException one
// stands first.
template <class F>
std::u16string FailureText(F&& f)
{
    try {
        f();
    } catch (const EQelException& e) {
        return e.ExceptionType() + u" " + UIntToStr(e.ExceptionCode()) + u" " + e.ExceptionName() + u": " +
               e.ExceptionMessage();
    } catch (const Exception& e) {
        return e.Message();
    }
    return u"(nothing raised)";
}

class JxUiCompilerBinding : public ::testing::Test {
protected:
    JxUiCompilerBinding() : sim("libjxUiCompiler.so") {}

    // Reads back from the library the buffer size it was offered at each compile call, in call
    // order, which shows how many calls one Compile made.
    std::vector<std::int32_t> BufferSizes()
    {
        auto count = sim.Get<decltype(&jxuisim_compile_count)>("jxuisim_compile_count");
        auto size = sim.Get<decltype(&jxuisim_compile_buffer_size)>("jxuisim_compile_buffer_size");
        std::vector<std::int32_t> sizes;
        for (std::uint32_t i = 0; i < count(); ++i)
            sizes.push_back(size(i));
        return sizes;
    }

    jxsim::test::Library sim;
};

TEST_F(JxUiCompilerBinding, LoadFailures)
{
    EXPECT_EQ(FailureText([] { TJxUiCompiler compiler(nullptr, u"/nonexistent/libjxUiCompiler.so"); }),
              u"dll not found: /nonexistent/libjxUiCompiler.so");
    const std::u16string variant = Utf8ToUtf16(KESTRUN_LIB_DIR "/libjxUiCompilerWithoutLogCommands.so");
    EXPECT_EQ(FailureText([&] { TJxUiCompiler compiler(nullptr, variant); }),
              u"function \"LogCommands\" not found: in \"" + variant + u"\"");
    // The switch stays set inside the library until it is cleared, so it goes back to 0 before the
    // load that has to succeed.
    ASSERT_EQ(sim.control("fail_initialize", "1"), 0);
    EXPECT_EQ(FailureText([] { TJxUiCompiler compiler(nullptr, kCompilerPath); }),
              u"QelException 4294967295 InitializeException: Initialization failed!");
    ASSERT_EQ(sim.control("fail_initialize", "0"), 0);
    TJxUiCompiler compiler(nullptr, kCompilerPath);
    // The failed Unload leaves the object loaded, which is why a second Unload works once the
    // switch is cleared.
    ASSERT_EQ(sim.control("fail_deinitialize", "1"), 0);
    EXPECT_EQ(FailureText([&] { compiler.Unload(); }),
              u"QelException 4294967295 DeinitializeException: Deinitialization failed!");
    ASSERT_EQ(sim.control("fail_deinitialize", "0"), 0);
    compiler.Unload();
    EXPECT_EQ(FailureText([&] { compiler.LogCommands(); }),
              u"QelPadComException 1 JXUICEC_DLL_NOT_LOADED[1]: function not found:LogCommands");
}

TEST_F(JxUiCompilerBinding, CompileProtocol)
{
    TJxUiCompiler compiler(nullptr, kCompilerPath);
    // A reported size of 0 gives an empty vector, not an error.
    EXPECT_TRUE(compiler.Compile(u"<dialog size='0'/>").empty());
    // Exactly 102400 bytes still fit the first buffer; one byte more forces the second call.
    EXPECT_EQ(compiler.Compile(u"<dialog size='102400'/>").size(), 102400u);
    const std::vector<std::uint8_t> large = compiler.Compile(u"<dialog size='102401'/>");
    ASSERT_EQ(large.size(), 102401u);
    // Index 102400 lies just past the first buffer, so the value there, 102400 % 251 = 243, can
    // come from the second call alone.
    EXPECT_EQ(large[102400], 102400 % 251);
    EXPECT_EQ(BufferSizes(), (std::vector<std::int32_t>{102400, 102400, 102400, 102401}));
    const std::vector<std::uint8_t> text = compiler.Compile(u"<a/>");
    EXPECT_EQ(text, (std::vector<std::uint8_t>{4, 0, 0, 0, '<', 'a', '/', '>'}));
}

TEST_F(JxUiCompilerBinding, ASecondCallThatReportsMoreRaises)
{
    TJxUiCompiler compiler(nullptr, kCompilerPath);
    // The second call reports 102401 + 7 = 102408 bytes, more than the buffer it was offered.
    ASSERT_EQ(sim.control("compile_growth", "7"), 0);
    EXPECT_EQ(FailureText([&] { compiler.Compile(u"<dialog size='102401'/>"); }),
              u"Compile: the result grew from 102401 to 102408 bytes between two calls");
    EXPECT_EQ(BufferSizes(), (std::vector<std::int32_t>{102400, 102401}));
}

TEST_F(JxUiCompilerBinding, CompileErrorsAndTheLog)
{
    std::vector<std::u16string> lines;
    // The callback writes to lines by reference; lines is declared first and so outlives the
    // compiler object.
    TJxUiCompiler compiler([&](std::u16string_view text) { lines.emplace_back(text); }, kCompilerPath);
    EXPECT_TRUE(StartsStr(u"JxUiCompilerException 10 JXUICEC_INVALID_DESCRIPTION[10]: invalid description: ",
                          FailureText([&] { compiler.Compile(u"<dialog"); })));
    compiler.LogCommands();
    // The count is asserted before lines[0] is read, and it also covers whatever the load and the
    // failed compile logged.
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], u"\r\n[jxUiCompiler] command: dialog");
    EXPECT_EQ(compiler.SayHello(u"x"), u"Hello x");
}

} // namespace
