#include "dialog/JxUiCompiler.h"

#include "base/Exceptions.h"
#include "base/MyTools.h"
#include "base/QelException.h"
#include "base/ScriptRun.h"
#include "base/Text.h"

#include <array>

namespace kestrun {

namespace {

enum Fn : std::size_t { fCompile = 8, fLogCommands, fCount };

constexpr std::array<const char*, fCount> kNames = {"Initialize",
                                                    "Deinitialize",
                                                    "GetExceptionType",
                                                    "GetExceptionCode",
                                                    "GetExceptionName",
                                                    "GetExceptionMessage",
                                                    "RegisterLoggingCallBackProcedure",
                                                    "SayHello",
                                                    "Compile",
                                                    "LogCommands"};

using TFCompile = std::uint32_t (*)(const char16_t*, std::uint8_t*, std::int32_t, std::int32_t*);

// The one logging target of this module, apart from the driver's.
TJxUiLogTargets g_targets;

void ForwardCompilerLog(const char16_t* text)
{
    g_targets.Forward(text);
}

} // namespace

TJxUiCompiler::TJxUiCompiler(TLoggingCallBackProcedure p_callBackProc)
    : TJxUiCompiler(std::move(p_callBackProc), DefaultDllName())
{
}

TJxUiCompiler::TJxUiCompiler(TLoggingCallBackProcedure p_callBackProc, const std::u16string& p_dllName)
    : TJxUiLibrary(
          TTraits{kNames, u"JXUICEC_DLL_NOT_LOADED[1]", u"Deinitialization failed!", &g_targets, &ForwardCompilerLog})
{
    if (!p_dllName.empty()) Load(std::move(p_callBackProc), p_dllName);
}

std::u16string TJxUiCompiler::DefaultDllName()
{
    return GetOwnModuleFolder() + u"/libjxUiCompiler.so";
}

void TJxUiCompiler::Load(TLoggingCallBackProcedure p_callBackProc)
{
    Load(std::move(p_callBackProc), DefaultDllName());
}

std::vector<std::uint8_t> TJxUiCompiler::Compile(const std::u16string& xml)
{
    // The compiler takes a text ended by NUL: a description holding one
    // would be compiled from the part before it, which may well be a
    // description. It is refused as malformed, as the compiler refuses a
    // text that is no XML.
    const std::size_t nul = xml.find(u'\0');
    if (nul != std::u16string::npos)
        throw EQelException(u"JxUiCompilerException", 10, u"JXUICEC_INVALID_DESCRIPTION[10]",
                            u"invalid description: a NUL character at " + UIntToStr(nul));
    auto fn = Function<TFCompile>(fCompile);
    std::int32_t size = kFirstCompileSize;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size) + 1, 0);
    RaiseFromExceptionHandle(fn(xml.c_str(), buffer.data(), size, &size));
    if (size > kFirstCompileSize) {
        // The second call compiles the whole description again: a stop
        // request of the script that came meanwhile ends here.
        if (TScriptRun::StopRequested()) throw Exception(u"Compile: stopped");
        const std::int32_t offered = size;
        buffer.assign(static_cast<std::size_t>(offered) + 1, 0);
        RaiseFromExceptionHandle(fn(xml.c_str(), buffer.data(), offered, &size));
        if (size > offered)
            throw Exception(u"Compile: the result grew from " + IntToStr(offered) + u" to " + IntToStr(size) +
                            u" bytes between two calls");
    }
    if (size <= 0) return {};
    buffer.resize(static_cast<std::size_t>(size));
    return buffer;
}

void TJxUiCompiler::LogCommands()
{
    Call(fLogCommands);
}

} // namespace kestrun
