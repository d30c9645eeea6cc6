// The script-control commands of the tool set: prefixes that run the rest of
// the command under a guard, without output, on the outermost heap or in
// another script context, and the commands that show, list, create and
// destroy script contexts. Every prefix lets go of the processor's lock while
// the inner command runs, which takes the lock itself.

#include "tool_commands/ToolCommands.h"
#include "tool_commands/ToolHandlers.h"

#include "base/Text.h"
#include "interpreter/CommandContext.h"
#include "interpreter/CommandProcessor.h"
#include "interpreter/Heap.h"
#include "interpreter/ScriptContext.h"

#include "ShownText.h"

namespace kestrun {

namespace {

// Stands in for a missing parent parameter of "script context $name create";
// no script writes it.
const char16_t* const kNoParent = u"!<bad text which hopefully will never occur>!";

// Copies the inner command's "result" to the handler's context. A failure
// there leaves the handler's context as it was.
void TakeResultOf(TCommandContext& inner, TCommandContext& context)
{
    try {
        const TVariablePtr result = inner.ReadLastResult();
        if (!result.IsNull()) context.WriteLastResult(result);
    } catch (const std::exception&) {
        // The inner command's outcome stands without its value.
    }
}

std::u16string MessageOf(const std::exception& e)
{
    if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->Message();
    return Utf8ToUtf16(e.what());
}

// Runs a line in another script context, in that context's own command
// context: every ";"-separated command runs, a leading "#" makes it a
// comment.
TCommandResult RunLineIn(const TScriptContextPtr& target, const std::u16string& line)
{
    TCommandResult result = CRSuccess;
    bool walk = false;
    {
        TCommandProcessor::TUnlocked unlocked;
        // A script that runs in the target on another thread ends first.
        const TScriptContext::TTurn turn(*target);
        walk = TCommandProcessor::Instance().ProcessCommandLine(target, line, false, result);
    }
    return walk ? result : CRFailure;
}

THeapPtr FindRootHeap(THeapPtr heap)
{
    while (!heap.IsNull() && !heap->Parent().IsNull())
        heap = heap->Parent();
    return heap;
}

} // namespace

namespace tool {

// The guarded command runs in a copy of the context. Its code lands in
// "scmdRes"; an exception is logged and becomes "scmdRes" = "scmdEx" = 1
// while the command itself succeeds, so the script goes on.
TCommandResult SecureCommand(TCommandContext& context, const std::u16string& input)
{
    TCommandResult result = CRSuccess;
    try {
        const TCommandContextPtr copy = TCommandContext::CreateCopy(context);
        bool walk = false;
        {
            TCommandProcessor::TUnlocked unlocked;
            walk = TCommandProcessor::Instance().ProcessCommand(*copy, input, result);
        }
        if (!walk) result = CRFailure;
        context.Heap()->SetVariable(u"scmdRes", MakeSimpleVariable(IntToStr(result)));
        context.Heap()->SetVariable(u"scmdEx", MakeSimpleVariable(u"0"));
        TakeResultOf(*copy, context);
    } catch (const std::exception& e) {
        TLogger& log = *context.Logger();
        log.PrintLn(u"TToolCommands.SecureCommand \"" + shown_text::Shown(input) + u"\"> exception caught: " +
                    MessageOf(e));
        // No stack trace is recorded for exceptions here: the line stays empty.
        log.PrintLn(u"");
        context.Heap()->SetVariable(u"scmdRes", MakeSimpleVariable(u"1"));
        context.Heap()->SetVariable(u"scmdEx", MakeSimpleVariable(u"1"));
        return CRSuccess;
    }
    return result;
}

TCommandResult IgnoreFailureCommand(TCommandContext& context, const std::u16string& input)
{
    const TCommandContextPtr copy = TCommandContext::CreateCopy(context);
    TCommandResult ignored = CRSuccess;
    {
        TCommandProcessor::TUnlocked unlocked;
        TCommandProcessor::Instance().ProcessCommand(*copy, input, ignored);
    }
    TakeResultOf(*copy, context);
    return CRSuccess;
}

TCommandResult SilentCommand(TCommandContext& context, const std::u16string& input)
{
    struct TKeepLogger {
        TCommandContext& context;
        TLoggerPtr kept;
        ~TKeepLogger() { context.SetLogger(kept); }
    } keep{context, context.Logger()};
    context.SetLogger(MakeSmart<TSilentLogger>());
    TCommandResult result = CRFailure;
    bool walk = false;
    {
        TCommandProcessor::TUnlocked unlocked;
        walk = TCommandProcessor::Instance().ProcessCommand(context, input, result);
    }
    return walk ? result : CRFailure;
}

// The inner command's variables, its "cmdRes" among them, land in the
// outermost heap of the context's chain.
TCommandResult GlobalCommand(TCommandContext& context, const std::u16string& input)
{
    struct TKeepHeap {
        TCommandContext& context;
        THeapPtr kept;
        ~TKeepHeap() { context.SetHeap(kept); }
    } keep{context, context.Heap()};
    context.SetHeap(FindRootHeap(context.Heap()));
    TCommandResult result = CRFailure;
    bool walk = false;
    {
        TCommandProcessor::TUnlocked unlocked;
        walk = TCommandProcessor::Instance().ProcessCommand(context, input, result);
    }
    return walk ? result : CRFailure;
}

// A context without a parent (the default context, any root context) has
// nowhere to run the line: EContextNotFound.
TCommandResult ParentCommand(TCommandContext& context, const std::u16string& input)
{
    TCommandProcessor& processor = TCommandProcessor::Instance();
    const TScriptContextPtr own = processor.GetScriptContext(context.ScriptContextName());
    if (own->Parent().IsNull())
        throw EContextNotFound(u"The context: " + shown_text::Shown(own->Name()) + u" has no parent context!");
    return RunLineIn(processor.GetScriptContext(own->Parent()->Name()), input);
}

TCommandResult ContextCommand(TCommandContext& context, const std::u16string& input)
{
    const std::u16string name = context.ReadVariableStack(0)->GetValueAsString();
    return RunLineIn(TCommandProcessor::Instance().GetScriptContext(name), input);
}

TCommandResult ScriptContextSelfCommand(TCommandContext& context, const std::u16string&)
{
    context.WriteLastResult(MakeSimpleVariable(context.ScriptContextName()));
    return CRSuccess;
}

TCommandResult ScriptContextListCommand(TCommandContext& context, const std::u16string&)
{
    TLogger& log = *context.Logger();
    log.PrintLn(u"Script Context instances:");
    log.AddMargin(2);
    for (const auto& scriptContext : TCommandProcessor::Instance().ScriptContexts())
        log.PrintLn(scriptContext->Name().empty() ? u"<default>" : scriptContext->Name());
    log.AddMargin(-2);
    return CRSuccess;
}

// A new root context with an empty heap of its own, or a child of the named
// parent. The default context "" holds the library's heap and stays: it is
// never made anew.
TCommandResult ScriptContextCreateCommand(TCommandContext& context, const std::u16string&)
{
    const std::u16string name = context.ReadVariableStack(0)->GetValueAsString();
    const std::u16string parent =
        context.VariableStackSize() > 1 ? context.ReadVariableStack(1)->GetValueAsString() : kNoParent;
    if (name.empty())
        throw EArgumentException(u"The default context can not be created again: a script context needs a name");
    if (parent != kNoParent) TCommandProcessor::Instance().CreateScriptContext(name, parent);
    else TCommandProcessor::Instance().CreateScriptContext(name, context.ThreadParam());
    return CRSuccess;
}

TCommandResult ScriptContextDestroyCommand(TCommandContext& context, const std::u16string&)
{
    TCommandProcessor::Instance().DestroyScriptContext(context.ReadVariableStack(0)->GetValueAsString());
    return CRSuccess;
}

} // namespace tool

} // namespace kestrun
