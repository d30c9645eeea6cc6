#pragma once
// The flow commands for tests of the script processor: the script's own flow
// and heap command sets, and small helpers that only tests need.

#include "interpreter/HeapCommands.h"
#include "interpreter/ScriptProcessorCommands.h"
#include "testing/TestEngine.h"

namespace kestrun::testutil {

// Registers the script's real flow and heap commands, and a few test-only
// helpers.
inline void AddFlowCommands(TTestEngine& engine)
{
    TScriptProcessorCommands().Initialize();
    THeapCommands().Initialize();
    engine.Add(u"set $name $value", [](TCommandContext& c, const std::u16string&) {
        c.Heap()->SetVariable(c.ReadVariableStack(0)->GetValueAsString(), c.ReadVariableStack(1));
        return CRSuccess;
    });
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
    engine.Add(u"throw", [](TCommandContext&, const std::u16string&) -> TCommandResult { throw Exception(u"boom"); });
}

} // namespace kestrun::testutil
