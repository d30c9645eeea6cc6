// Feeds arbitrary script text through the script processor and the command
// tree (the built-in words and the heap commands, which neither loop nor touch
// files): whatever the text, the run ends normally or with an exception of
// ours, never with a crash, a hang or a stack overflow.
#include "base/Exceptions.h"
#include "base/MyThread.h"
#include "base/Text.h"
#include "interpreter/CommandProcessor.h"
#include "interpreter/HeapCommands.h"
#include "interpreter/ScriptProcessor.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

kestrun::TScriptContextPtr StartEngine()
{
    using namespace kestrun;
    TCommandProcessor& processor = TCommandProcessor::Instance();
    processor.Initialize(MakeSmart<TSilentLogger>(), MakeSmart<TThreadParam>());
    static THeapCommands heapCommands;
    heapCommands.Initialize();
    return processor.GetScriptContext(u"");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrun;
    static const TScriptContextPtr context = StartEngine();
    const std::u16string text = AnsiToUtf16(std::string(reinterpret_cast<const char*>(data), size));
    try {
        TScriptProcessor::RunScript(context, TScriptProcessor::SplitLines(text));
    } catch (const Exception&) {
        // A failing command ends the script with our exception: fine.
    }
    return 0;
}
