#pragma once
// TJxUiCompiler: the binding of the dialog compiler library
// libjxUiCompiler.so, loaded from the folder of libkestrun.so with its ten
// functions bound at load. Its users make one object per task (one compile,
// one listing of the commands) and free it at once.

#include "dialog/JxUiLibrary.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kestrun {

class TJxUiCompiler : public TJxUiLibrary {
public:
    // The buffer the first Compile call is offered.
    static constexpr std::int32_t kFirstCompileSize = 102400;

    // Loads DefaultDllName().
    explicit TJxUiCompiler(TLoggingCallBackProcedure p_callBackProc);
    // Loads the named file; an empty name loads nothing.
    TJxUiCompiler(TLoggingCallBackProcedure p_callBackProc, const std::u16string& p_dllName);

    // The library file beside libkestrun.so.
    static std::u16string DefaultDllName();
    void Load(TLoggingCallBackProcedure p_callBackProc);
    using TJxUiLibrary::Load;

    // The compiled bytes of the description. A result larger than the first
    // buffer is asked for once more with a buffer of its size; a result that
    // grows again between the two calls raises instead of coming back cut,
    // and a stop request of the script between them raises "Compile:
    // stopped". The library takes a text ended by NUL: a description holding
    // a NUL is refused as malformed, as the library refuses a text that is no
    // XML (EQelException "JXUICEC_INVALID_DESCRIPTION[10]", "invalid
    // description: a NUL character at <i>").
    std::vector<std::uint8_t> Compile(const std::u16string& xml);
    void LogCommands();
};

} // namespace kestrun
