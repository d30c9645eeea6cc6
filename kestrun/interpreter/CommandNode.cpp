#include "interpreter/CommandNode.h"
#include "interpreter/CommandTable.h"

#include "base/MyTools.h"
#include "base/Text.h"
#include "interpreter/CommandContext.h"
#include "interpreter/CommandProcessor.h"
#include "interpreter/CommandTokenizer.h"

#include "ShownText.h"

#include <atomic>
#include <typeinfo>

namespace kestrun {

namespace {

// A command line in a help text or a log line, in quotes; a script's huge
// text shown cut.
std::u16string Quoted(std::u16string_view text)
{
    return u"\"" + shown_text::Shown(text) + u"\"";
}

// SameText for a short keyword: most words differ in length, which is told
// without a call.
template <std::size_t N>
bool IsKeyword(std::u16string_view word, const char16_t (&keyword)[N])
{
    return word.size() == N - 1 && SameText(word, keyword);
}

// The heading of the help that a script run logs after a failed command. It
// is logged from a routine of its own, which the log line names, so that a
// host tells it from the help a script asked for with "?" or "help".
void HelpAfterFailureHeading(TLogger& log, const std::u16string& text)
{
    log.PrintLn(text);
}

} // namespace

// ---- TAbstractCommand ----

TAbstractCommand::TAbstractCommand(std::u16string name, std::u16string description)
    : m_name(std::move(name)), m_ownDescription(std::move(description)), m_description(m_ownDescription)
{
}

TAbstractCommand::TAbstractCommand(std::u16string name, TLastingText description)
    : m_name(std::move(name)), m_description(description.text)
{
}

TAbstractCommand::TAbstractCommand(const TAbstractCommand& other, std::u16string name)
    : m_name(std::move(name)), m_ownDescription(other.m_ownDescription),
      m_description(other.m_ownDescription.empty() ? other.m_description : std::u16string_view(m_ownDescription))
{
}

bool TAbstractCommand::Execute(TCommandContext& context, std::u16string_view input, TCommandResult& result)
{
    context.CallStack().push_back(&m_name);
    const std::u16string_view word = TrimView(input);
    if (IsKeyword(word, u"pt")) {
        TLogger& log = *context.Logger();
        log.PrintLn(u"Command Tree for " + Quoted(context.GetCallLine()) + u":");
        log.AddMargin(2);
        log.PrintLn(u"");
        PrintTree(context);
        log.AddMargin(-2);
        result = CRSuccess;
        return true;
    }
    if (IsKeyword(word, u"help") || word == u"?") {
        LogHelp(context, input);
        result = CRSuccess;
        return true;
    }
    return DoExecute(context, input, result);
}

void TAbstractCommand::LogHelp(TCommandContext& context, std::u16string_view input)
{
    TLogger& log = *context.Logger();
    const std::u16string heading = u"Help for " + Quoted(context.GetCallLine()) + u":";
    if (context.HelpWalk()) HelpAfterFailureHeading(log, heading);
    else log.PrintLn(heading);
    log.AddMargin(2);
    PrintHelp(context, input);
    log.AddMargin(-2);
}

void TAbstractCommand::PrintHelp(TCommandContext& context, std::u16string_view)
{
    context.Logger()->PrintLn(m_description);
}

void TAbstractCommand::PrintTree(TCommandContext& context)
{
    context.Logger()->Print(m_name);
}

bool TAbstractCommand::Accepts(std::u16string_view) const
{
    return true;
}

// ---- leaves ----

bool TDummyCommand::DoExecute(TCommandContext&, std::u16string_view, TCommandResult& result)
{
    result = CRSuccess;
    return true;
}

TSimpleCommand::TSimpleCommand(std::u16string name, std::u16string description, TCommandFunction function,
                               bool takesText)
    : TAbstractCommand(std::move(name), std::move(description)), m_commandFunction(std::move(function)),
      m_takesText(takesText)
{
}

TSimpleCommand::TSimpleCommand(std::u16string name, TLastingText description, TCommandFunction function, bool takesText)
    : TAbstractCommand(std::move(name), description), m_commandFunction(std::move(function)), m_takesText(takesText)
{
}

bool TSimpleCommand::DoExecute(TCommandContext& context, std::u16string_view input, TCommandResult& result)
{
    // The help walk after a failed command only shows where the command led:
    // running the handler again would repeat what it did.
    if (context.HelpWalk()) {
        LogHelp(context, input);
        result = CRSuccess;
        return true;
    }
    result = m_commandFunction ? m_commandFunction(context, Trim(input)) : CRSuccess;
    return true;
}

// ---- TCommandNode ----

TCommandNode::TCommandNode(std::u16string name, std::u16string description)
    : TAbstractCommand(std::move(name), std::move(description))
{
}

TCommandNode::TCommandNode(std::u16string name, TLastingText description)
    : TAbstractCommand(std::move(name), description)
{
}

TCommandNode::TCommandNode(const TAbstractCommand& command) : TAbstractCommand(command, command.Name()) {}

std::size_t TCommandNode::TNameHash::operator()(std::u16string_view name) const
{
    std::size_t hash = 14695981039346656037ull;
    for (const char16_t c : name) {
        const char16_t upper = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
        hash = (hash ^ upper) * 1099511628211ull;
    }
    return hash;
}

bool TCommandNode::TNameEqual::operator()(std::u16string_view a, std::u16string_view b) const
{
    return a == b || SameText(a, b);
}

void TCommandNode::AddSubCommand(std::unique_ptr<TAbstractCommand> subCommand)
{
    TWalkPlan::TreeChanged();
    if (TCommandNode* node = subCommand->AsNode()) node->m_Parent = this;
    m_SubCommands.push_back(std::move(subCommand));
    if (m_SubCommands.size() <= kIndexedFrom) return;
    if (m_SubCommandIndex.empty()) {
        IndexSubCommands();
        return;
    }
    // The name's storage lives in the command, which the node owns.
    TAbstractCommand* added = m_SubCommands.back().get();
    m_SubCommandIndex.try_emplace(std::u16string_view(added->Name()), added);
}

void TCommandNode::IndexSubCommands()
{
    m_SubCommandIndex.clear();
    if (m_SubCommands.size() <= kIndexedFrom) return;
    for (const auto& sub : m_SubCommands)
        m_SubCommandIndex.try_emplace(std::u16string_view(sub->Name()), sub.get());
}

std::unique_ptr<TAbstractCommand> TCommandNode::RemSubCommand(const TAbstractCommand* subCommand)
{
    TWalkPlan::TreeChanged();
    std::unique_ptr<TAbstractCommand> removed;
    for (auto it = m_SubCommands.begin(); it != m_SubCommands.end();) {
        if (it->get() == subCommand) {
            if (!removed) removed = std::move(*it);
            it = m_SubCommands.erase(it);
        } else {
            ++it;
        }
    }
    if (removed) IndexSubCommands();
    return removed;
}

TAbstractCommand* TCommandNode::GetSubCommand(std::u16string_view name) const
{
    if (m_SubCommands.size() <= kIndexedFrom) {
        for (const auto& sub : m_SubCommands)
            if (TNameEqual()(sub->Name(), name)) return sub.get();
        return nullptr;
    }
    const auto found = m_SubCommandIndex.find(name);
    return found == m_SubCommandIndex.end() ? nullptr : found->second;
}

void TCommandNode::GetPossibleSubCommands(std::vector<std::u16string>& possibleCommands) const
{
    if (m_VariableHandler) possibleCommands.push_back(u"$");
    for (const auto& sub : m_SubCommands)
        possibleCommands.push_back(sub->Name());
}

void TCommandNode::SetDefaultCommand(std::unique_ptr<TAbstractCommand> command)
{
    TWalkPlan::TreeChanged();
    m_DefaultCommand = std::move(command);
}

// ---- registration ----

TCommandNode* TCommandNode::VariableHandlerNode(std::u16string_view word)
{
    TWalkPlan::TreeChanged();
    if (!m_VariableHandler) {
        auto node = std::make_unique<TCommandNode>(std::u16string(word), TLastingText(u"Intermediate VarHandler"));
        node->m_Parent = this;
        m_VariableHandler = std::move(node);
    } else if (!m_VariableHandler->AsNode()) {
        auto node = std::make_unique<TCommandNode>(*m_VariableHandler);
        node->m_Parent = this;
        node->m_DefaultCommand = std::move(m_VariableHandler);
        m_VariableHandler = std::move(node);
    }
    return static_cast<TCommandNode*>(m_VariableHandler.get());
}

TCommandNode* TCommandNode::SubCommandNode(std::u16string_view word)
{
    TAbstractCommand* sub = GetSubCommand(word);
    if (!sub) {
        auto node = std::make_unique<TCommandNode>(std::u16string(word), TLastingText(u"Intermediate SubCommand"));
        TCommandNode* raw = node.get();
        AddSubCommand(std::move(node));
        return raw;
    }
    if (TCommandNode* node = sub->AsNode()) return node;
    // A leaf of that name: wrap it and move the wrapper to the end.
    auto leaf = RemSubCommand(sub);
    auto node = std::make_unique<TCommandNode>(*leaf);
    node->m_DefaultCommand = std::move(leaf);
    TCommandNode* raw = node.get();
    AddSubCommand(std::move(node));
    return raw;
}

void TCommandNode::Attach(std::unique_ptr<TAbstractCommand> command)
{
    TWalkPlan::TreeChanged();
    const std::u16string& name = command->Name();
    if (IsLiteralValue(name)) {
        if (!m_VariableHandler) {
            m_VariableHandler = std::move(command);
            return;
        }
        TCommandNode* node = m_VariableHandler->AsNode();
        if (!node) throw ENodeAlreadyThere(u"2 default command of " + m_VariableHandler->Name() + u" already exists");
        if (node->m_DefaultCommand)
            throw ENodeAlreadyThere(u"1 default command of " + node->Name() + u" already exists");
        node->m_DefaultCommand = std::move(command);
        return;
    }
    TAbstractCommand* sub = GetSubCommand(name);
    if (!sub) {
        AddSubCommand(std::move(command));
        return;
    }
    TCommandNode* node = sub->AsNode();
    if (!node) return; // the first registration of a keyword leaf stays
    if (node->m_DefaultCommand) throw ENodeAlreadyThere(u"3 default command of " + name + u" already exists");
    node->m_DefaultCommand = std::move(command);
}

void TCommandNode::AddCommand(std::span<const std::u16string_view> path, std::unique_ptr<TAbstractCommand> command)
{
    TCommandNode* current = this;
    for (const auto& word : path)
        current = IsLiteralValue(word) ? current->VariableHandlerNode(word) : current->SubCommandNode(word);
    if (command) current->Attach(std::move(command));
}

// ---- the walk ----

bool TCommandNode::Accepts(std::u16string_view input) const
{
    const std::u16string_view word = TrimView(input);
    if (IsKeyword(word, u"pt") || IsKeyword(word, u"help") || word == u"?") return true;
    const auto first = SplitFirstToken(input);
    if (!first) return m_DefaultCommand != nullptr;
    const std::u16string_view token = first->token;
    if (token == u"(") {
        if (!m_VariableHandler) return false;
        const auto close = FindClosingBracket(first->rest);
        return close && m_VariableHandler->Accepts(std::u16string_view(first->rest).substr(*close + 1));
    }
    if (IsKeyword(token, u"ls")) return true;
    if (IsLiteralValue(token)) return m_VariableHandler && m_VariableHandler->Accepts(first->rest);
    const TAbstractCommand* sub = GetSubCommand(token);
    return sub && sub->Accepts(first->rest);
}

TAbstractCommand* TCommandNode::TextFallback(std::u16string_view input) const
{
    if (!m_DefaultCommand || !m_DefaultCommand->TakesText()) return nullptr;
    const auto first = SplitFirstToken(input);
    if (!first || IsKeyword(first->token, u"ls")) return nullptr;
    return Accepts(input) ? nullptr : m_DefaultCommand.get();
}

bool TCommandNode::DoExecute(TCommandContext& context, std::u16string_view input, TCommandResult& result)
{
    TLogger& log = *context.Logger();
    // A text command whose word starts longer commands takes what they do
    // not accept ("str hello" beside "str up $str").
    if (TAbstractCommand* text = TextFallback(input)) return text->Execute(context, input, result);
    const auto first = SplitFirstToken(input);
    if (!first) {
        if (m_DefaultCommand) return m_DefaultCommand->Execute(context, u"", result);
        log.PrintLn(u"[" + Name() + u"] no default command available");
        return false;
    }
    const std::u16string_view token = first->token;
    if (token == u"(") return RunNestedCommand(context, first->rest, result);
    if (IsKeyword(token, u"ls")) return ListPossibleCommands(context, result);
    if (IsLiteralValue(token)) {
        if (!m_VariableHandler) {
            log.PrintLn(u"[" + Name() + u"] no variable expected");
            return false;
        }
        context.AddVariableToStack(token);
        return m_VariableHandler->Execute(context, first->rest, result);
    }
    if (TAbstractCommand* sub = GetSubCommand(token)) return sub->Execute(context, first->rest, result);
    log.PrintLn(u"[" + Name() + u"] command unknown: " + shown_text::Shown(token));
    return false;
}

bool TCommandNode::ListPossibleCommands(TCommandContext& context, TCommandResult& result)
{
    TLogger& log = *context.Logger();
    log.PrintLn(u"possible commands for " + Quoted(context.GetCallLine()) + u":");
    if (m_VariableHandler) log.PrintLn(u"$");
    for (const auto& sub : m_SubCommands)
        log.PrintLn(u"  " + sub->Name());
    result = CRSuccess;
    return true;
}

bool TCommandNode::RunNestedCommand(TCommandContext& context, std::u16string_view rest, TCommandResult& result)
{
    TLogger& log = *context.Logger();
    if (!m_VariableHandler) {
        log.PrintLn(u"[" + Name() + u"] no sub command or variable expected");
        return false;
    }
    const auto close = FindClosingBracket(rest);
    if (!close) {
        log.PrintLn(u"[" + Name() + u"] no corresponding closing bracket found");
        return false;
    }
    const std::u16string inner(rest.substr(0, *close));
    const std::u16string_view after = rest.substr(*close + 1);

    bool walk = false;
    TVariablePtr nested = RunNested(context, inner, result, walk);
    if (nested.IsNull()) return walk;
    const int index = context.AddVariableToTemporaryStack(std::move(nested));
    return DoExecute(context, u"$#" + IntToStr(index) + std::u16string(after), result);
}

TVariablePtr TCommandNode::RunNested(TCommandContext& context, const std::u16string& inner, TCommandResult& result,
                                     bool& walk, TPlanSlot* slot)
{
    // The help walk only shows where the command leads; the nested command
    // already ran once and must not run again.
    if (context.HelpWalk()) return MakeSimpleVariable(u"");
    TLogger& log = *context.Logger();
    const TCommandContext::TCopyLease copy(context);
    // The copy's heap is new, so a "result" found through it before the run
    // is an older one of a parent heap: the nested command counts as having a
    // result only when one was written during its run (in the copy, or in an
    // outer heap as "(global ...)" does). Where the chain finds "result" is
    // marked without a share of its value: the heap that holds it and that
    // heap's count of its writes. Found in the same heap with the same count
    // afterwards, it is the same entry with the same value.
    struct TResultMark {
        const THeap* owner = nullptr;
        std::uint64_t writes = 0;
    } before;
    const THeap& heap = *copy->Heap();
    heap.ReadVariableWithOwner(TResultName::Result, [&](const TVariablePtr&, const THeap& owner) {
        before = {&owner, owner.ResultWrites()};
    });
    TCommandResult innerResult = CRSuccess;
    bool innerWalk = false;
    {
        const TCommandProcessor::TInnerCommands inside;
        innerWalk = TCommandProcessor::Instance().ProcessCommandInCopy(copy.Copy(), inner, slot, innerResult);
    }
    if (!innerWalk || innerResult != CRSuccess) {
        log.PrintLn(u"[" + Name() + u"] intRes = " + (innerWalk ? u"-1" : u"0") + u" intResult = " +
                    IntToStr(innerResult));
        result = innerResult;
        walk = innerWalk;
        return {};
    }
    TVariablePtr nested;
    heap.ReadVariableWithOwner(TResultName::Result, [&](const TVariablePtr& value, const THeap& owner) {
        if (&owner != before.owner || owner.ResultWrites() != before.writes) nested = value;
    });
    if (nested.IsNull()) {
        log.PrintLn(u"[" + Name() + u"] sub command: " + Quoted(inner) + u" had no result!");
        walk = false;
    }
    return nested;
}

void TCommandNode::PrintHelp(TCommandContext& context, std::u16string_view)
{
    context.Logger()->PrintLn(Description());
    auto& callStack = context.CallStack();
    if (!callStack.empty()) callStack.pop_back();
    TCommandResult ignored = CRSuccess;
    Execute(context, u"ls", ignored);
}

void TCommandNode::PrintTree(TCommandContext& context)
{
    TLogger& log = *context.Logger();
    const int indent = static_cast<int>(Name().size()) + 1;
    log.AddMargin(indent);
    bool first = true;
    const auto startChild = [&] {
        if (first) log.Print(Name() + u" ");
        else log.PrintLn(u"");
        first = false;
    };
    for (const auto& sub : m_SubCommands) {
        startChild();
        sub->PrintTree(context);
    }
    if (m_VariableHandler) {
        startChild();
        log.Print(u"v");
        log.AddMargin(1);
        m_VariableHandler->PrintTree(context);
        log.AddMargin(-1);
    }
    if (m_DefaultCommand) {
        startChild();
        log.Print(u"_");
        log.AddMargin(1);
        m_DefaultCommand->PrintTree(context);
        log.AddMargin(-1);
    }
    log.AddMargin(-indent);
}

// ---- TWalkPlan ----

std::atomic<std::uint64_t> TWalkPlan::s_treeGeneration{0};

namespace {

// The input and slot of the planned leaf whose handler the calling thread
// runs now, from just before the call until it returns (then none, so that
// no slot is named after its plan might have gone). Static TLS: a read at a
// fixed offset from the thread pointer.
struct TLeafInputState {
    const std::u16string* input = nullptr;
    TPlanSlot* slot = nullptr;
};
__attribute__((tls_model("initial-exec"))) constinit thread_local TLeafInputState t_leafInput;

class TLeafInput {
public:
    TLeafInput(const std::u16string& input, TPlanSlot& slot) { t_leafInput = {&input, &slot}; }
    ~TLeafInput() { t_leafInput = {}; }
    TLeafInput(const TLeafInput&) = delete;
    TLeafInput& operator=(const TLeafInput&) = delete;
};

} // namespace

TPlanSlot* TWalkPlan::InputSlot(const std::u16string& input)
{
    // The handler of a walk gets a text of its own, never a plan's.
    return t_leafInput.input == &input ? t_leafInput.slot : nullptr;
}

void TWalkPlan::TreeChanged()
{
    s_treeGeneration.fetch_add(1, std::memory_order_acq_rel);
}

std::size_t TWalkPlan::Chars() const
{
    std::size_t chars = 0;
    for (const auto& text : m_texts)
        chars += text.size();
    return chars;
}

const std::u16string& TWalkPlan::Keep(std::u16string text)
{
    return m_texts.emplace_back(std::move(text));
}

std::unique_ptr<TWalkPlan> TWalkPlan::Make(const TCommandNode& root, const std::u16string& text)
{
    auto plan = std::unique_ptr<TWalkPlan>(new TWalkPlan());
    const std::u16string& kept = plan->Keep(text);
    plan->m_input = TrimView(kept);
    if (!plan->AddExecute(root, kept)) return nullptr;
    return plan;
}

void TWalkPlan::AddStep(TStep step)
{
    step.entered = static_cast<std::uint32_t>(m_entered.size());
    m_steps.push_back(step);
}

// The steps of TAbstractCommand::Execute.
bool TWalkPlan::AddExecute(const TAbstractCommand& command, std::u16string_view input)
{
    m_entered.push_back(&command.Name());
    const std::u16string_view word = TrimView(input);
    if (IsKeyword(word, u"pt") || IsKeyword(word, u"help") || word == u"?") return false;
    return AddDoExecute(command, input);
}

// The steps of the DoExecute of the three kinds of commands, in the order
// that DoExecute decides; any other kind of command has no plan.
bool TWalkPlan::AddDoExecute(const TAbstractCommand& command, std::u16string_view input)
{
    const std::type_info& type = typeid(command);
    if (type == typeid(TSimpleCommand)) {
        const auto& leaf = static_cast<const TSimpleCommand&>(command);
        const auto* function =
            leaf.m_commandFunction.target<TCommandResult (*)(TCommandContext&, const std::u16string&)>();
        AddStep({.kind = TStepKind::Leaf,
                 .command = &command,
                 .input = &Keep(Trim(input)),
                 .function = function ? *function : nullptr});
        return true;
    }
    if (type == typeid(TDummyCommand)) {
        AddStep({.kind = TStepKind::Dummy});
        return true;
    }
    if (type != typeid(TCommandNode) && type != typeid(TCommandProcessor)) return false;
    const auto& node = static_cast<const TCommandNode&>(command);
    if (const TAbstractCommand* text = node.TextFallback(input)) return AddExecute(*text, input);
    const auto first = SplitFirstToken(input);
    if (!first) return node.m_DefaultCommand && AddExecute(*node.m_DefaultCommand, u"");
    const std::u16string_view token = first->token;
    if (token == u"(") {
        if (!node.m_VariableHandler) return false;
        const auto close = FindClosingBracket(first->rest);
        if (!close) return false;
        const std::u16string& inner = Keep(std::u16string(first->rest.substr(0, *close)));
        const std::u16string& after = Keep(std::u16string(first->rest.substr(*close + 1)));
        const int index = m_nested++;
        AddStep({.kind = TStepKind::Nested, .command = &node, .input = &inner, .after = &after, .index = index});
        return AddDoExecute(node, Keep(u"$#" + IntToStr(index) + after));
    }
    if (IsKeyword(token, u"ls")) return false;
    if (IsLiteralValue(token)) {
        if (!node.m_VariableHandler) return false;
        // The text is pushed as the walk would push the token: trimmed and
        // unquoted, which is done here once.
        AddStep({.kind = TStepKind::Parameter, .text = TCommandContext::ParameterText(token)});
        return AddExecute(*node.m_VariableHandler, first->rest);
    }
    const TAbstractCommand* sub = node.GetSubCommand(token);
    return sub && AddExecute(*sub, first->rest);
}

bool TWalkPlan::Run(TCommandContext& context, TCommandResult& result) const
{
    // The names of the commands the walk enters go onto the call stack at
    // once: the stack is read by the handler at the end (and by the help of
    // a walk that goes on from a node, below), while a nested command runs in
    // a context of its own, and the next command starts with the stack
    // emptied.
    std::vector<const std::u16string*>& callStack = context.CallStack();
    const std::size_t base = callStack.size();
    callStack.insert(callStack.end(), m_entered.begin(), m_entered.end());
    for (const TStep& step : m_steps) {
        // Tests in the order of the kinds' frequency rather than a jump
        // table: each place a plan's run turns is then a branch of its own,
        // which the processor learns for a plan that runs again and again.
        if (step.kind == TStepKind::Parameter) {
            context.AddReadyParameter(step.text);
        } else if (step.kind == TStepKind::Leaf) {
            if (step.function) {
                const TLeafInput input(*step.input, step.slot);
                result = step.function(context, *step.input);
                return true;
            }
            const auto& leaf = static_cast<const TSimpleCommand&>(*step.command);
            if (!leaf.m_commandFunction) {
                result = CRSuccess;
                return true;
            }
            const TLeafInput input(*step.input, step.slot);
            result = leaf.m_commandFunction(context, *step.input);
            return true;
        } else if (step.kind == TStepKind::Nested) {
            auto& node = const_cast<TCommandNode&>(static_cast<const TCommandNode&>(*step.command));
            bool walk = false;
            TVariablePtr nested = node.RunNested(context, *step.input, result, walk, &step.slot);
            if (nested.IsNull()) return walk;
            const int index = context.AddVariableToTemporaryStack(std::move(nested));
            // The planned index holds while only the walk adds nested
            // results; otherwise the node goes on as its walk would, from
            // the commands entered so far.
            if (index != step.index) {
                callStack.resize(base + step.entered);
                return node.DoExecute(context, u"$#" + IntToStr(index) + *step.after, result);
            }
        } else {
            result = CRSuccess; // the root's dummy command
            return true;
        }
    }
    return false; // not reached: every plan ends with its command
}

// ---- TAbstractCommandClass ----

namespace {

// Hangs a leaf in along the words of its syntax; the syntax is read in
// place, and `makeLeaf(name)` makes the leaf.
template <class TMakeLeaf>
void Register(std::u16string_view syntax, TMakeLeaf&& makeLeaf)
{
    std::forward_list<std::u16string> kept;
    const std::vector<std::u16string_view> words = SplitSyntaxWords(syntax, kept);
    if (words.empty()) throw Exception(u"empty command syntax");
    TCommandProcessor::Instance().AddCommand(std::span(words).first(words.size() - 1),
                                             makeLeaf(std::u16string(words.back())));
}

void Register(std::u16string_view syntax, std::u16string_view description, TCommandFunction function, bool takesText)
{
    Register(syntax, [&](std::u16string name) {
        return std::make_unique<TSimpleCommand>(std::move(name), std::u16string(description), std::move(function),
                                                takesText);
    });
}

} // namespace

void TAbstractCommandClass::RegisterCommand(std::u16string_view syntax, std::u16string_view description,
                                            TCommandFunction function)
{
    Register(syntax, description, std::move(function), false);
}

void TAbstractCommandClass::RegisterTextCommand(std::u16string_view syntax, std::u16string_view description,
                                                TCommandFunction function)
{
    Register(syntax, description, std::move(function), true);
}

void TAbstractCommandClass::Initialize()
{
    RegisterTable(Table());
}

void TAbstractCommandClass::RegisterTable(TCommandTable rows)
{
    for (const TCommandRow& row : rows) {
        if (!row.handler) continue;
        // A row's texts live as long as the program: the leaf keeps its help
        // text without a copy.
        Register(row.syntax, [&](std::u16string name) {
            return std::make_unique<TSimpleCommand>(std::move(name), TLastingText(row.help), row.handler,
                                                    row.takesText);
        });
    }
}

} // namespace kestrun
