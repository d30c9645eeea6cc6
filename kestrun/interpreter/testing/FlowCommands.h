/*
 * Gives a test engine a small script language: functions, loops, conditions, variables and
 * commands that fail on purpose. Each handler reads its $ parameters from the variable stack by
 * position, counted from 0, and steers the script through the processor that the context holds.
 * The handlers capture nothing, so their state lives in the context, its heap and the processor.
 */
#pragma once
// Small flow commands for tests of the script processor: what the script's
// own flow commands do with it, reduced to the calls the processor offers.

#include "interpreter/testing/TestEngine.h"

namespace kestrun::testutil {

// Flow commands need a loaded script; without one this raises, so no handler works on a null
// processor.
inline TScriptProcessor& ProcessorOf(TCommandContext& context)
{
    if (!context.ScriptProcessor()) throw Exception(u"no script loaded");
    return *context.ScriptProcessor();
}

inline void AddFlowCommands(TTestEngine& engine)
{
    // The body is skipped at the definition and runs only through "call". The name is registered
    // before the jump moves the processor on.
    engine.Add(u"function $name", [](TCommandContext& c, const std::u16string&) {
        TScriptProcessor& p = ProcessorOf(c);
        p.RegisterFunction(c.ReadVariableStack(0)->GetValueAsString());
        p.GotoCorrespondingEnd();
        return CRSuccess;
    });
    engine.Add(u"while $c", [](TCommandContext& c, const std::u16string&) {
        TScriptProcessor& p = ProcessorOf(c);
        if (c.ReadVariableStack(0)->GetValueAsBoolean()) {
            // The guard lives until the end of this block and so spans the whole of HandleLoop;
            // the branch that skips the loop does without it.
            TCommandProcessor::TUnlocked unlocked;
            p.HandleLoop();
        } else {
            p.GotoCorrespondingEnd();
        }
        return CRSuccess;
    });
    // A true condition needs no jump: the script simply goes on with the next command.
    engine.Add(u"if $c", [](TCommandContext& c, const std::u16string&) {
        if (!c.ReadVariableStack(0)->GetValueAsBoolean()) ProcessorOf(c).GotoCorrespondingFiOrElse();
        return CRSuccess;
    });
    // Reached in sequence only after the if part has run, so what is left is to skip the else
    // part.
    engine.Add(u"else", [](TCommandContext& c, const std::u16string&) {
        ProcessorOf(c).GotoCorrespondingFi();
        return CRSuccess;
    });
    // Does nothing itself, but must be a known command, because a script runs onto it after an if
    // part without else.
    engine.Add(u"fi", [](TCommandContext&, const std::u16string&) { return CRSuccess; });
    // One handler serves both syntaxes; the stack size tells whether a result was given. Without
    // one the last result stays untouched.
    const auto end = [](TCommandContext& c, const std::u16string&) {
        if (c.VariableStackSize() > 0) c.WriteLastResult(c.ReadVariableStack(0));
        ProcessorOf(c).StopProcessing();
        return CRSuccess;
    };
    engine.Add(u"end", end);
    engine.Add(u"end $result", end);
    const auto ret = [](TCommandContext& c, const std::u16string&) {
        if (c.VariableStackSize() > 0) c.WriteLastResult(c.ReadVariableStack(0));
        ProcessorOf(c).ReturnFromFunction();
        return CRSuccess;
    };
    engine.Add(u"return", ret);
    engine.Add(u"return $result", ret);
    engine.Add(u"call $name", [](TCommandContext& c, const std::u16string&) {
        TScriptProcessor& p = ProcessorOf(c);
        TCommandProcessor::TUnlocked unlocked;
        p.CallFunction(c.ReadVariableStack(0)->GetValueAsString(), c);
        return CRSuccess;
    });
    engine.Add(u"exit", [](TCommandContext& c, const std::u16string&) {
        ProcessorOf(c).ExitProcessing();
        return CRSuccess;
    });
    // The order of the calls matters: the jump to the end starts from the command after the one
    // Return leads back to, and the position is stored only after that jump, before processing
    // stops.
    engine.Add(u"break", [](TCommandContext& c, const std::u16string&) {
        TScriptProcessor& p = ProcessorOf(c);
        p.Return();
        p.GotoNextCommand();
        p.GotoCorrespondingEnd();
        p.StorePosition();
        p.StopProcessing();
        return CRSuccess;
    });
    engine.Add(u"set $name $value", [](TCommandContext& c, const std::u16string&) {
        c.Heap()->SetVariable(c.ReadVariableStack(0)->GetValueAsString(), c.ReadVariableStack(1));
        return CRSuccess;
    });
    // Writes through the variable that GetValue returns, with no SetVariable after it: a variable
    // holding 3 is parsed anew from "2".
    engine.Add(u"dec $name", [](TCommandContext& c, const std::u16string&) {
        TVariablePtr v = c.Heap()->GetValue(c.ReadVariableStack(0)->GetValueAsString());
        v->Parse(IntToStr(v->GetValueAsInteger() - 1));
        return CRSuccess;
    });
    engine.Add(u"echo $x", [](TCommandContext& c, const std::u16string&) {
        c.WriteLastResult(c.ReadVariableStack(0));
        return CRSuccess;
    });
    engine.Add(u"fail", [](TCommandContext&, const std::u16string&) { return CRFailure; });
    // The return type is spelled out because a body that only throws would be deduced as void.
    // "fail" reports failure by its result, "throw" by an exception, so tests can take both paths.
    engine.Add(u"throw", [](TCommandContext&, const std::u16string&) -> TCommandResult {
        throw Exception(u"boom");
    });
}

} // namespace kestrun::testutil
