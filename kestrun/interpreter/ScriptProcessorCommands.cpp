#include "interpreter/ScriptProcessorCommands.h"

#include "archive/Archive.h"
#include "base/MyTools.h"
#include "base/Stream.h"
#include "base/Text.h"
#include "interpreter/CommandContext.h"
#include "interpreter/CommandProcessor.h"
#include "interpreter/CommandTable.h"
#include "interpreter/ScriptContext.h"
#include "interpreter/ScriptProcessor.h"

#include "ShownText.h"

namespace kestrun {

namespace {

TScriptProcessor& GetScriptProcessor(TCommandContext& context)
{
    if (!context.ScriptProcessor()) throw ENoScriptProcessorException(u"no script loaded");
    return *context.ScriptProcessor();
}

bool Condition(TCommandContext& context)
{
    return context.ReadParameter(0, [](const TAbstractCommandVariable& value) { return value.GetValueAsBoolean(); });
}

std::u16string TextParam(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index)->GetValueAsString();
}

// Stores the optional parameter as the context's "result".
void StoreOptionalResult(TCommandContext& context)
{
    if (context.VariableStackSize() > 0) context.WriteLastResult(context.ReadVariableStack(0));
}

// Puts `prefix` and ": " in front of the message of an exception that leaves
// a call or a script run, once: a runaway recursion does not repeat it.
template <class F>
TCommandResult WithMessagePrefix(const std::u16string& prefix, F&& run)
{
    try {
        return run();
    } catch (Exception& e) {
        const std::u16string head = shown_text::Shown(prefix) + u": ";
        if (!StartsStr(head, e.Message())) e.SetMessage(head + e.Message());
        throw;
    }
}

TCommandResult FunctionCommand(TCommandContext& context, const std::u16string&)
{
    TScriptProcessor& processor = GetScriptProcessor(context);
    processor.RegisterFunction(TextParam(context, 0));
    processor.GotoCorrespondingEnd();
    return CRSuccess;
}

TCommandResult WhileCommand(TCommandContext& context, const std::u16string&)
{
    TScriptProcessor& processor = GetScriptProcessor(context);
    if (Condition(context)) {
        const TCommandProcessor::TInnerCommands inside;
        processor.HandleLoop();
    } else {
        processor.GotoCorrespondingEnd();
    }
    return CRSuccess;
}

TCommandResult IfCommand(TCommandContext& context, const std::u16string&)
{
    TScriptProcessor& processor = GetScriptProcessor(context);
    if (!Condition(context)) processor.GotoCorrespondingFiOrElse();
    return CRSuccess;
}

TCommandResult FiCommand(TCommandContext&, const std::u16string&)
{
    return CRSuccess;
}

TCommandResult ElseCommand(TCommandContext& context, const std::u16string&)
{
    GetScriptProcessor(context).GotoCorrespondingFi();
    return CRSuccess;
}

// "end", "end $result" and "continue": the innermost running body ends (a
// loop pass, a function body, or the script at the top level).
TCommandResult EndCommand(TCommandContext& context, const std::u16string&)
{
    StoreOptionalResult(context);
    TScriptProcessor& processor = GetScriptProcessor(context);
    processor.StopProcessing();
    processor.EndingBody(context);
    return CRSuccess;
}

// "return" and "return $result": the function body ends, also from inside
// loops that run within it; at the top level the script ends.
TCommandResult ReturnCommand(TCommandContext& context, const std::u16string&)
{
    StoreOptionalResult(context);
    TScriptProcessor& processor = GetScriptProcessor(context);
    processor.ReturnFromFunction();
    processor.EndingBody(context);
    return CRSuccess;
}

// Looks the function up in the running script and then in the scripts that
// started it ("run") on this thread, so a script file can call its caller's
// functions.
TCommandResult CallCommand(TCommandContext& context, const std::u16string&)
{
    // The name read in place: no share of the parameter is taken.
    const std::u16string name =
        context.ReadParameter(0, [](const TAbstractCommandVariable& value) { return value.GetValueAsString(); });
    return WithMessagePrefix(name, [&] {
        TCommandContextPtr keep; // holds an outer context while its function runs
        TCommandContext* current = &context;
        TScriptProcessor* processor = &GetScriptProcessor(context);
        const TCommandProcessor::TInnerCommands inside;
        for (;;) {
            try {
                processor->CallFunction(name, *current);
                if (current != &context) {
                    const TVariablePtr result = current->ReadLastResult();
                    if (!result.IsNull()) context.WriteLastResult(result);
                }
                return CRSuccess;
            } catch (const EFunctionNotFoundException&) {
                // A function defined here was found: the exception came from
                // its body, and no other script's function of the name runs.
                if (processor->FindFunction(name)) throw;
                const TScriptContextPtr script =
                    TCommandProcessor::Instance().GetScriptContext(current->ScriptContextName());
                const TScriptContextPtr parent = script->Parent();
                // The script of a parent context that runs on another
                // thread is not searched: its position and heap are that
                // thread's, never stepped from here. The one that started
                // this script with "run" runs further up this thread.
                if (parent.IsNull() || parent->TurnHeldElsewhere()) throw;
                keep = parent->CommandContext();
                current = keep.Get();
                processor = &GetScriptProcessor(*current);
            }
        }
    });
}

// Runs a script file in a child context named after the caller with ">"
// added; the child exists only while its script runs. The file is read as
// one text (within the bound of an item held in memory) whose lines the
// script processor reads in place, as it reads a host's script.
TCommandResult RunCommand(TCommandContext& context, const std::u16string&)
{
    const std::u16string fileName = TextParam(context, 0);
    return WithMessagePrefix(fileName, [&] {
        std::u16string text;
        {
            const TSmartPointer<TStream> stream = context.Archive()->OpenItem(fileName, omRead);
            stream->SetPosition(0);
            TScriptProcessor::CheckScriptFileSize(stream->Size());
            text = DecodeTextBytes(stream->ReadAll());
        }
        TCommandProcessor& processor = TCommandProcessor::Instance();
        const std::u16string parentName = context.ScriptContextName();
        const std::u16string childName = parentName + u">";
        struct TDestroyChild {
            const std::u16string& name;
            ~TDestroyChild()
            {
                try {
                    TCommandProcessor::Instance().DestroyScriptContext(name);
                } catch (...) {
                    // The child may already be gone; nothing to undo then.
                }
            }
        };
        processor.CreateScriptContext(childName, parentName);
        const TDestroyChild destroy{childName};
        const TScriptContextPtr child = processor.GetScriptContext(childName);
        {
            TCommandProcessor::TUnlocked unlocked;
            TScriptProcessor::RunScriptText(child, text);
        }
        const TVariablePtr result = child->CommandContext()->ReadLastResult();
        if (!result.IsNull()) context.WriteLastResult(result);
        return CRSuccess;
    });
}

TCommandResult CommentCommand(TCommandContext&, const std::u16string&)
{
    return CRSuccess;
}

TCommandResult ExitCommand(TCommandContext& context, const std::u16string&)
{
    StoreOptionalResult(context);
    TScriptProcessor& processor = GetScriptProcessor(context);
    processor.ExitProcessing();
    processor.EndingBody(context);
    return CRSuccess;
}

// Leaves the loop: back to the "while", over to its "end", and the pass
// returns there instead of to the "while".
TCommandResult BreakCommand(TCommandContext& context, const std::u16string&)
{
    TScriptProcessor& processor = GetScriptProcessor(context);
    if (!processor.InLoopPass()) throw ENoCommandAvailableException(u"break outside of a while loop");
    processor.Return();
    processor.GotoNextCommand();
    processor.GotoCorrespondingEnd();
    processor.StorePosition();
    processor.StopProcessing();
    return CRSuccess;
}

// The registration table, in the order the commands enter the tree.
// clang-format off
const TCommandRow kFlowCommands[] = {
    {u"function, $FunctionName", u"Defines a function.", FunctionCommand},
    {u"while, $Condition", u"Loops until $Condition is false.", WhileCommand},
    {u"if, $Condition", u"Executes only if $Condition is true.", IfCommand},
    {u"fi", u"", FiCommand},
    {u"else", u"", ElseCommand},
    {u"end", u"Ends a function, while, if statement.", EndCommand},
    {u"end $result", u"Ends a function, while, if statement.", EndCommand},
    {u"return", u"Ends a function within a function.", ReturnCommand},
    {u"return $result", u"Ends a function within a function.", ReturnCommand},
    {u"continue", u"Goes to the next loop.", EndCommand},
    {u"call, $FunctionName", u"Calls a function.", CallCommand},
    {u"run, $ScriptFileName", u"Runs a script.", RunCommand},
    {u"#", u"does nothing.", CommentCommand},
    {u"exit", u"Terminates a script.", ExitCommand},
    {u"exit  $result", u"Terminates a script.", ExitCommand},
    {u"break", u"Breaks a loop.", BreakCommand},
};
// clang-format on

} // namespace

TCommandTable TScriptProcessorCommands::Table() const
{
    return kFlowCommands;
}

} // namespace kestrun
