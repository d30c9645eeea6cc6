#pragma once
// The command tree. Every script command is found by walking nodes from the
// root "/" token by token: keywords select sub-commands, value tokens become
// parameters, "( ... )" runs a nested command whose result becomes the next
// parameter, and a leaf calls its handler. Command sets hang their commands
// in with TAbstractCommandClass::RegisterCommand.

#include "base/Exceptions.h"
#include "base/SmartPointer.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrun {

class TAbstractCommandVariable;
class TCommandContext;

// 0 is success; the handlers of this system return 1 for failure.
using TCommandResult = std::uint8_t;
inline constexpr TCommandResult CRSuccess = 0;
inline constexpr TCommandResult CRFailure = 1;

// A command handler: the command context of the running command (parameters,
// heap, result) and the input left after the tokens that led to it, trimmed.
using TCommandFunction = std::function<TCommandResult(TCommandContext&, const std::u16string&)>;

KESTRUN_DECLARE_EXCEPTION(ENodeAlreadyThere, Exception);

// A description text that lives as long as the program (a literal, or the
// help text of a command table's row): a command keeps it without a copy.
struct TLastingText {
    explicit constexpr TLastingText(std::u16string_view text) : text(text) {}
    std::u16string_view text;
};

class TCommandNode;

class TAbstractCommand {
public:
    TAbstractCommand(std::u16string name, std::u16string description);
    TAbstractCommand(std::u16string name, TLastingText description);
    virtual ~TAbstractCommand() = default;
    TAbstractCommand(const TAbstractCommand&) = delete;
    TAbstractCommand& operator=(const TAbstractCommand&) = delete;

    const std::u16string& Name() const { return m_name; }
    std::u16string_view Description() const { return m_description; }
    // The command as a node, or null for a leaf.
    virtual TCommandNode* AsNode() { return nullptr; }

    // The walk's entry: "pt", "help" and "?" as the whole remaining input
    // print the tree or the help of this command; anything else goes to
    // DoExecute. True when the text resolved to a command, whatever the
    // command's own result code.
    bool Execute(TCommandContext& context, std::u16string_view input, TCommandResult& result);

    virtual bool DoExecute(TCommandContext& context, std::u16string_view input, TCommandResult& result) = 0;
    virtual void PrintHelp(TCommandContext& context, std::u16string_view input);
    virtual void PrintTree(TCommandContext& context);
    // Whether the walk from here would reach a command for `input`, judged
    // from the words alone: nothing runs and nothing is logged. A leaf takes
    // any input.
    virtual bool Accepts(std::u16string_view input) const;
    // A leaf whose handler takes the rest of the line as free text.
    virtual bool TakesText() const { return false; }

protected:
    // Logs the help heading and the help; shared by "help"/"?" and the help
    // walk of a failed command.
    void LogHelp(TCommandContext& context, std::u16string_view input);

    // The name and description of `other`, the description kept as `other`
    // keeps it.
    TAbstractCommand(const TAbstractCommand& other, std::u16string name);

private:
    std::u16string m_name;
    // Empty when the description lasts by itself.
    std::u16string m_ownDescription;
    std::u16string_view m_description;
};

// What runs when the input ends at the root: nothing, successfully.
class TDummyCommand : public TAbstractCommand {
public:
    TDummyCommand() : TAbstractCommand({}, {}) {}
    bool DoExecute(TCommandContext& context, std::u16string_view input, TCommandResult& result) override;
};

class TWalkPlan;

// Where a caller that runs the same text again and again (a script
// command, a nested command of a plan) keeps its plan, so that the
// command processor neither compares nor hashes the text on each run.
// The slot holds the processor's plan of the text as of `generation`
// (null: the text takes the walk itself) and serves only while
// TWalkPlan::TreeGeneration() still reads that; the processor owns the plan and
// keeps it as long as it lives, and its end moves the generation on.
// Read and written under the processor's lock.
struct TPlanSlot {
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
    const TWalkPlan* plan = nullptr;
    std::uint64_t generation = kEmpty;
};

// A leaf: calls its handler.
class TSimpleCommand : public TAbstractCommand {
public:
    TSimpleCommand(std::u16string name, std::u16string description, TCommandFunction function, bool takesText = false);
    TSimpleCommand(std::u16string name, TLastingText description, TCommandFunction function, bool takesText = false);
    bool DoExecute(TCommandContext& context, std::u16string_view input, TCommandResult& result) override;

    // The handler takes the rest of the line as free text. When the leaf is
    // the default command of a node, input that none of the node's longer
    // commands accepts goes to it whole.
    bool TakesText() const override { return m_takesText; }

private:
    friend class TWalkPlan;

    TCommandFunction m_commandFunction;
    bool m_takesText;
};

class TCommandNode : public TAbstractCommand {
public:
    TCommandNode(std::u16string name, std::u16string description);
    TCommandNode(std::u16string name, TLastingText description);
    // A node in the place of `command`, with its name and description.
    explicit TCommandNode(const TAbstractCommand& command);

    TCommandNode* AsNode() override { return this; }

    // Appends; the node owns what it holds.
    void AddSubCommand(std::unique_ptr<TAbstractCommand> subCommand);
    // Removes every occurrence, keeping the order of the rest; hands the
    // first removed one back (null when there was none).
    std::unique_ptr<TAbstractCommand> RemSubCommand(const TAbstractCommand* subCommand);
    // The first sub-command of that name, ignoring ASCII case, or null.
    TAbstractCommand* GetSubCommand(std::u16string_view name) const;
    // "$" when the node has a parameter slot, then every sub-command name.
    void GetPossibleSubCommands(std::vector<std::u16string>& possibleCommands) const;

    TAbstractCommand* VariableHandler() const { return m_VariableHandler.get(); }
    TAbstractCommand* DefaultCommand() const { return m_DefaultCommand.get(); }
    TCommandNode* Parent() const { return m_Parent; }

    // Registration: hangs `command` in along the path words below this node,
    // making or wrapping the nodes on the way. Raises ENodeAlreadyThere when
    // the place is taken by a default command; a keyword leaf of the same name
    // keeps the first registration and `command` is dropped.
    void AddCommand(std::span<const std::u16string_view> path, std::unique_ptr<TAbstractCommand> command);

    bool DoExecute(TCommandContext& context, std::u16string_view input, TCommandResult& result) override;
    void PrintHelp(TCommandContext& context, std::u16string_view input) override;
    void PrintTree(TCommandContext& context) override;
    bool Accepts(std::u16string_view input) const override;

protected:
    void SetDefaultCommand(std::unique_ptr<TAbstractCommand> command);

private:
    friend class TWalkPlan;

    bool ListPossibleCommands(TCommandContext& context, TCommandResult& result);
    // The default command when it takes free text and the sub-commands and
    // the parameter slot do not accept `input`; else null.
    TAbstractCommand* TextFallback(std::u16string_view input) const;
    bool RunNestedCommand(TCommandContext& context, std::u16string_view rest, TCommandResult& result);
    // The result of the nested command `inner`, run in a copy of `context`;
    // null when the walk ends here, which then returns `walk` (with `result`
    // the nested command's code where it ran).
    // `slot` keeps the nested command's plan where the caller runs it again
    // (a plan's step); null: the processor finds the plan by the text.
    TSmartPointer<TAbstractCommandVariable> RunNested(TCommandContext& context, const std::u16string& inner,
                                                      TCommandResult& result, bool& walk, TPlanSlot* slot = nullptr);
    TCommandNode* VariableHandlerNode(std::u16string_view word);
    TCommandNode* SubCommandNode(std::u16string_view word);
    void Attach(std::unique_ptr<TAbstractCommand> command);
    void IndexSubCommands();

    // Names compared and hashed ignoring ASCII letter case, as GetSubCommand
    // finds them; a view looks a name up without copying it.
    struct TNameHash {
        using is_transparent = void;
        std::size_t operator()(std::u16string_view name) const;
    };
    struct TNameEqual {
        using is_transparent = void;
        bool operator()(std::u16string_view a, std::u16string_view b) const;
    };

    std::vector<std::unique_ptr<TAbstractCommand>> m_SubCommands;
    // A node with more sub-commands than this keeps an index of their names;
    // the few of a smaller node (most nodes) are searched in order, which
    // costs no more and saves building an index per node at start-up.
    static constexpr std::size_t kIndexedFrom = 8;
    // The first sub-command of each name, kept with m_SubCommands of a node
    // past kIndexedFrom: the walk looks up a word without scanning every
    // sub-command of a node.
    std::unordered_map<std::u16string_view, TAbstractCommand*, TNameHash, TNameEqual> m_SubCommandIndex;
    std::unique_ptr<TAbstractCommand> m_VariableHandler;
    std::unique_ptr<TAbstractCommand> m_DefaultCommand;
    TCommandNode* m_Parent = nullptr;
};

// The walk of one command text from a root node, resolved once. The walk's
// choices depend only on the text and the tree, and the tree does not change
// while scripts run, so a later run of the same text replays them: it enters
// the same nodes, pushes the same parameter texts, runs the same nested
// commands and calls the same handler, without splitting the text and looking
// up its words again. A text whose walk prints help or the tree, lists
// commands or ends without a command has no plan: it takes the walk itself,
// which also logs why.
class TWalkPlan {
public:
    // The plan of `text` from `root`, or null.
    static std::unique_ptr<TWalkPlan> Make(const TCommandNode& root, const std::u16string& text);
    // What root.Execute(context, text, result) does.
    bool Run(TCommandContext& context, TCommandResult& result) const;
    // The planned text, trimmed; it lives as long as the plan.
    std::u16string_view Input() const { return m_input; }
    // Where a handler that runs its input as a command (the command after
    // "=") keeps the plan of that input: the slot of the planned leaf that
    // calls the handler now with `input`, or null when the handler was
    // reached by a walk (or `input` is another text). Asked by the handler
    // before it runs any command.
    static TPlanSlot* InputSlot(const std::u16string& input);
    // The characters of the texts the plan keeps.
    std::size_t Chars() const;

    // Moves on with every change to any command tree: a plan made before a
    // change is outdated.
    static std::uint64_t TreeGeneration() { return s_treeGeneration.load(std::memory_order_acquire); }
    static void TreeChanged();

private:
    // The walk's steps, one per parameter, nested command and handler. The
    // names of the commands the walk enters go onto the call stack all at
    // once (see Run).
    enum class TStepKind : std::uint8_t { Parameter, Nested, Leaf, Dummy };
    struct TStep {
        TStepKind kind;
        // How many commands the walk entered before the step.
        std::uint32_t entered = 0;
        // Nested: the node that runs the nested command; Leaf: the handler's
        // command.
        const TAbstractCommand* command = nullptr;
        // Parameter: the parameter's text, trimmed and unquoted.
        std::u16string_view text{};
        // Leaf: the handler's input; Nested: the nested command.
        const std::u16string* input = nullptr;
        // Nested: the text after the closing bracket, and the index its
        // result takes on the temporary stack.
        const std::u16string* after = nullptr;
        int index = 0;
        // Leaf: the handler when it is a plain function (a command table's
        // row), called without the std::function around it.
        TCommandResult (*function)(TCommandContext&, const std::u16string&) = nullptr;
        // Nested: the plan of the nested command; Leaf: that of the
        // handler's input (see InputSlot).
        mutable TPlanSlot slot{};
    };

    bool AddExecute(const TAbstractCommand& command, std::u16string_view input);
    bool AddDoExecute(const TAbstractCommand& command, std::u16string_view input);
    // Appends the step, entered after the commands entered so far.
    void AddStep(TStep step);
    const std::u16string& Keep(std::u16string text);

    static std::atomic<std::uint64_t> s_treeGeneration;

    std::vector<TStep> m_steps;
    // The names of the commands the walk enters, in order.
    std::vector<const std::u16string*> m_entered;
    // The texts the steps point into; a deque keeps them in place.
    std::deque<std::u16string> m_texts;
    int m_nested = 0;
    std::u16string_view m_input;
};

struct TCommandRow;
using TCommandTable = std::span<const TCommandRow>;

// Base of every command set. A set names its registration table (see
// CommandTable.h); Initialize hangs the table's rows that have a handler
// into the tree, in the table's order.
class TAbstractCommandClass {
public:
    TAbstractCommandClass() = default;
    virtual ~TAbstractCommandClass() = default;
    TAbstractCommandClass(const TAbstractCommandClass&) = delete;
    TAbstractCommandClass& operator=(const TAbstractCommandClass&) = delete;

    // Every row of the set, those without a handler included.
    virtual TCommandTable Table() const = 0;
    virtual void Initialize();

    // Registers the rows that have a handler, in order.
    void RegisterTable(TCommandTable rows);

    // Hangs one command into the tree of the command processor. "$name"
    // words of the syntax are parameters; the last word names the command.
    void RegisterCommand(std::u16string_view syntax, std::u16string_view description, TCommandFunction function);
    // The same for a command whose handler takes the rest of the line as
    // text ("str hello world"). Where its last word also starts longer
    // syntaxes (as "str" starts "str up $str"), a line that none of those
    // accepts runs this command with everything after the word.
    void RegisterTextCommand(std::u16string_view syntax, std::u16string_view description, TCommandFunction function);
};

// The command sets of an engine, in their order.
using TCommandSets = std::vector<std::unique_ptr<TAbstractCommandClass>>;

} // namespace kestrun
