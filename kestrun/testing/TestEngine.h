#pragma once
// A command processor for tests: made fresh for each test with a line logger
// and a tree that holds only the commands a test registers.

#include "base/MyThread.h"
#include "base/Text.h"
#include "interpreter/CommandContext.h"
#include "interpreter/CommandProcessor.h"
#include "interpreter/CommandTable.h"
#include "interpreter/Heap.h"
#include "interpreter/ScriptProcessor.h"
#include "testing/LineLogger.h"

#include <functional>
#include <string>
#include <vector>

namespace kestrun::testutil {

// A command set whose commands a test hands in as (syntax, help, handler).
class TTestCommands : public TAbstractCommandClass {
public:
    TCommandTable Table() const override { return {}; }
    void Add(std::u16string_view syntax, std::u16string_view help, TCommandFunction function)
    {
        RegisterCommand(syntax, help, std::move(function));
    }
};

class TTestEngine {
public:
    TTestEngine()
    {
        TCommandProcessor::Deinitialize();
        threadParam = MakeSmart<TThreadParam>();
        TCommandProcessor::Instance().Initialize(loggerPtr, threadParam);
    }
    ~TTestEngine() { TCommandProcessor::Deinitialize(); }
    TTestEngine(const TTestEngine&) = delete;
    TTestEngine& operator=(const TTestEngine&) = delete;

    TCommandProcessor& Processor() { return TCommandProcessor::Instance(); }
    TScriptContextPtr Context(const std::u16string& name = {}) { return Processor().GetScriptContext(name); }

    void Add(std::u16string_view syntax, TCommandFunction function, std::u16string_view help = u"help text")
    {
        commands.Add(syntax, help, std::move(function));
    }

    // Runs a script text in a context, as ExecScript does.
    void Run(const std::u16string& script, const std::u16string& context = {})
    {
        threadParam->SetTerminate(false);
        TScriptProcessor::RunScript(Context(context), TScriptProcessor::SplitLines(script));
    }

    // One command in the default context; the walk result.
    bool Command(const std::u16string& text, TCommandResult& result)
    {
        return Processor().ProcessCommand(std::u16string(), text, result);
    }

    std::u16string Var(const std::u16string& name, const std::u16string& context = {})
    {
        return Context(context)->Heap()->GetValue(name)->GetValueAsString();
    }
    void SetVar(const std::u16string& name, const std::u16string& value, const std::u16string& context = {})
    {
        Context(context)->Heap()->SetVariable(name, MakeSimpleVariable(value));
    }

    // The logged lines, as UTF-8 for readable failures.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> out;
        for (const auto& line : logger->lines)
            out.push_back(Utf16ToUtf8(line));
        return out;
    }
    bool Logged(const std::string& line) const
    {
        for (const auto& l : Lines())
            if (l == line) return true;
        return false;
    }

    TSmartPointer<TLineLogger> logger = MakeSmart<TLineLogger>();
    TLoggerPtr loggerPtr{logger};
    TSmartPointer<TThreadParam> threadParam;
    TTestCommands commands;
};

} // namespace kestrun::testutil
