// Feeds arbitrary script text through the script processor and the command
// tree (the built-in words and the heap commands, which neither loop nor touch
// files): whatever the text, the run ends normally or with an exception of
// ours, never with a crash, a hang or a stack overflow. Each input runs in a
// fresh default context, so that none finds what an earlier one left in the
// heap: a finding replays alone, as libFuzzer found it.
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

bool StartEngine()
{
    using namespace kestrun;
    TCommandProcessor& processor = TCommandProcessor::Instance();
    processor.Initialize(MakeSmart<TSilentLogger>(), MakeSmart<TThreadParam>());
    static THeapCommands heapCommands;
    heapCommands.Initialize();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace kestrun;
    [[maybe_unused]] static const bool started = StartEngine();
    // A context of the same name takes the place of the one before, with a
    // heap of its own; the one before goes once nothing holds it.
    const TScriptContextPtr context = TCommandProcessor::Instance().CreateScriptContext(u"", MakeSmart<TThreadParam>());
    const std::u16string text = AnsiToUtf16(std::string(reinterpret_cast<const char*>(data), size));
    try {
        TScriptProcessor::RunScript(context, TScriptProcessor::SplitLines(text));
    } catch (const Exception&) {
        // A failing command ends the script with our exception: fine.
    }
    return 0;
}
