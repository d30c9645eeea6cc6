#include "interpreter/HeapCommands.h"

#include "base/ByteTools.h"
#include "base/MyTools.h"
#include "base/StringList.h"
#include "base/Text.h"
#include "interpreter/ArrayCommandVariable.h"
#include "interpreter/CommandContext.h"
#include "interpreter/CommandProcessor.h"
#include "interpreter/CommandTable.h"
#include "interpreter/CommandVariableBuilder.h"
#include "interpreter/Heap.h"
#include "interpreter/SimpleCommandVariable.h"
#include "interpreter/StructCommandVariable.h"

#include "ShownText.h"

#include <climits>
#include <cstdint>
#include <typeinfo>

namespace kestrun {

namespace {

TVariablePtr Param(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index);
}

// A parameter as it was typed, not looked up: "$x" names the variable x.
std::u16string Token(TCommandContext& context, int index)
{
    context.RequireParameter(index);
    const TVariablePtr& parameter = context.ParameterStack()[static_cast<std::size_t>(index)];
    if (!parameter.IsNull() && typeid(*parameter) == typeid(TSimpleCommandVariable)) {
        // "$name" with a plain name (the common target) is the name; any
        // other text takes the general path below.
        const std::u16string& text = static_cast<const TSimpleCommandVariable&>(*parameter).Text();
        if (text.starts_with(u'$') && IsPlainVariableName(std::u16string_view(text).substr(1))) return text.substr(1);
    }
    const std::u16string typed = parameter->GetValueAsString();
    // Reading a member path through a struct makes the member when it is
    // missing, which the token's reading has always done.
    if (typed.find_first_of(u".[") != std::u16string::npos) context.ReadVariableStack(index);
    return StripValueMarkers(typed);
}

// The name a target token stands for; a nested command's result ("$#n")
// gives its text as the name.
std::u16string TargetName(TCommandContext& context)
{
    std::u16string name = Token(context, 0);
    if (StartsStr(u"#", name)) {
        const std::int32_t entry = StrToInt(std::u16string_view(name).substr(1));
        const auto& temporaries = context.TemporaryVariableStack();
        if (entry < 0 || entry >= static_cast<std::int32_t>(temporaries.size()))
            throw EArgumentOutOfRangeException(u"no nested result " + shown_text::Shown(name));
        name = temporaries[static_cast<std::size_t>(entry)]->GetValueAsString();
    }
    return name;
}

std::int32_t IntParam(TCommandContext& context, int index)
{
    return context.ReadParameter(index,
                                 [](const TAbstractCommandVariable& value) { return value.GetValueAsInteger(); });
}

bool BoolParam(TCommandContext& context, int index)
{
    return context.ReadParameter(index,
                                 [](const TAbstractCommandVariable& value) { return value.GetValueAsBoolean(); });
}

// Runs `text` as a command line in the handler's own command context, without
// help on failure; a thread that waits for the processor's lock gets it
// before, between and after the commands. The context's stacks belong to the
// running command and are emptied first. A planned handler keeps the plan of
// a text of one command in its leaf's slot.
bool RunRest(TCommandContext& context, const std::u16string& text, TCommandResult& result)
{
    TPlanSlot* const slot = TWalkPlan::InputSlot(text);
    context.ClearVariableStack();
    const std::u16string_view trimmed = TrimView(text);
    if (trimmed.starts_with(u'#')) {
        result = CRSuccess;
        return true;
    }
    TCommandProcessor& processor = TCommandProcessor::Instance();
    if (trimmed.find(u';') == std::u16string_view::npos) {
        // One command: the rest as the handler got it (already trimmed).
        if (trimmed.empty()) return false;
        const TCommandProcessor::TInnerCommands inside;
        return trimmed.size() == text.size() ? processor.ProcessCommand(context, text, slot, result)
                                             : processor.ProcessCommand(context, std::u16string(trimmed), result);
    }
    TStringList segments;
    SplitString(trimmed, u";", segments, true);
    bool walk = false;
    const TCommandProcessor::TInnerCommands inside;
    for (int i = 0; i < segments.Count(); ++i) {
        if (i > 0) processor.YieldLock();
        walk = processor.ProcessCommand(context, segments.Strings(i), result);
    }
    return walk;
}

// Runs the command after "=": true when it succeeded, else false with the
// code to return.
bool RunAssignedCommand(TCommandContext& context, const std::u16string& rest, TCommandResult& code)
{
    TCommandResult result = CRSuccess;
    if (!RunRest(context, rest, result)) {
        context.Logger()->PrintLn(u"Assign> bres = false");
        code = CRFailure;
        return false;
    }
    if (result != CRSuccess) {
        context.Logger()->PrintLn(u"Assign> res <> CRSuccess");
        code = result;
        return false;
    }
    return true;
}

// The same, with the value that the command left.
bool RunAssignedCommand(TCommandContext& context, const std::u16string& rest, TCommandResult& code, TVariablePtr& value)
{
    if (!RunAssignedCommand(context, rest, code)) return false;
    value = context.ReadLastResult();
    if (value.IsNull()) throw ENoResultException(rest + u" produces no result!");
    return true;
}

// ---- arithmetic on 32-bit integers; the results wrap ----

std::int32_t Wrap(std::uint32_t value)
{
    return static_cast<std::int32_t>(value);
}

std::int32_t Divide(std::int32_t a, std::int32_t b, bool remainder)
{
    const char16_t* op = remainder ? u" % " : u" / ";
    if (b == 0) throw EDivByZero(u"Division by zero: " + IntToStr(a) + op + u"0");
    if (a == INT32_MIN && b == -1) throw EIntOverflow(u"Integer overflow: " + IntToStr(a) + op + IntToStr(b));
    return remainder ? a % b : a / b;
}

using TIntOperation = std::int32_t (*)(std::int32_t, std::int32_t);

template <TIntOperation Operation>
TCommandResult Arithmetic(TCommandContext& context, const std::u16string&)
{
    const std::int32_t a = IntParam(context, 0);
    const std::int32_t b = IntParam(context, 1);
    return IntResult(context, Operation(a, b));
}

std::int32_t Add(std::int32_t a, std::int32_t b)
{
    return Wrap(std::uint32_t(a) + std::uint32_t(b));
}
std::int32_t Sub(std::int32_t a, std::int32_t b)
{
    return Wrap(std::uint32_t(a) - std::uint32_t(b));
}
std::int32_t Mul(std::int32_t a, std::int32_t b)
{
    return Wrap(std::uint32_t(a) * std::uint32_t(b));
}
std::int32_t Div(std::int32_t a, std::int32_t b)
{
    return Divide(a, b, false);
}
std::int32_t Mod(std::int32_t a, std::int32_t b)
{
    return Divide(a, b, true);
}
std::int32_t Shr(std::int32_t a, std::int32_t b)
{
    return Wrap(std::uint32_t(a) >> (std::uint32_t(b) & 31));
}
std::int32_t Shl(std::int32_t a, std::int32_t b)
{
    return Wrap(std::uint32_t(a) << (std::uint32_t(b) & 31));
}
std::int32_t And(std::int32_t a, std::int32_t b)
{
    return a & b;
}
std::int32_t Or(std::int32_t a, std::int32_t b)
{
    return a | b;
}
std::int32_t Min(std::int32_t a, std::int32_t b)
{
    return a < b ? a : b;
}
std::int32_t Max(std::int32_t a, std::int32_t b)
{
    return a > b ? a : b;
}

// ---- comparisons and logic ----

using TComparison = bool (*)(const TAbstractCommandVariable&, const TAbstractCommandVariable&);

// A parameter that reads as the text it holds: no "$" reference, so reading
// it takes no lock and looks nothing up.
bool IsLiteralParameter(TCommandContext& context, int index)
{
    const auto parameters = context.ParameterStack();
    if (index >= static_cast<int>(parameters.size())) return false;
    const TVariablePtr& value = parameters[static_cast<std::size_t>(index)];
    if (value.IsNull() || typeid(*value) != typeid(TSimpleCommandVariable)) return false;
    const std::u16string& text = static_cast<const TSimpleCommandVariable&>(*value).Text();
    return text.size() <= 1 || text[0] != u'$';
}

// A literal second side ("$i < 10") is read in place within the first
// side's read, as it takes no lock; any other is held while the first is
// read in place, so that no two heap locks are held at once.
template <TComparison Comparison>
TCommandResult Compare(TCommandContext& context, const std::u16string&)
{
    if (IsLiteralParameter(context, 1)) {
        return BoolResult(context, context.ReadParameter(0, [&](const TAbstractCommandVariable& a) {
            return Comparison(a, *context.ParameterStack()[1]);
        }));
    }
    const TVariablePtr b = Param(context, 1);
    return BoolResult(context,
                      context.ReadParameter(0, [&](const TAbstractCommandVariable& a) { return Comparison(a, *b); }));
}

bool Greater(const TAbstractCommandVariable& a, const TAbstractCommandVariable& b)
{
    return a.GreaterThan(b);
}
bool GreaterOrEqual(const TAbstractCommandVariable& a, const TAbstractCommandVariable& b)
{
    return a.GreaterOrEqualThan(b);
}
bool Less(const TAbstractCommandVariable& a, const TAbstractCommandVariable& b)
{
    return a.LessThan(b);
}
bool LessOrEqual(const TAbstractCommandVariable& a, const TAbstractCommandVariable& b)
{
    return a.LessOrEqualThan(b);
}
bool Equal(const TAbstractCommandVariable& a, const TAbstractCommandVariable& b)
{
    return a.EqualThan(b);
}
bool NotEqual(const TAbstractCommandVariable& a, const TAbstractCommandVariable& b)
{
    return !a.EqualThan(b);
}

TCommandResult NotCommand(TCommandContext& context, const std::u16string&)
{
    return BoolResult(context, !BoolParam(context, 0));
}

// Both sides are always read, so a side that is no truth value fails even
// when the other one decides.
TCommandResult LogicalAnd(TCommandContext& context, const std::u16string&)
{
    const bool a = BoolParam(context, 0);
    const bool b = BoolParam(context, 1);
    return BoolResult(context, a && b);
}

TCommandResult LogicalOr(TCommandContext& context, const std::u16string&)
{
    const bool a = BoolParam(context, 0);
    const bool b = BoolParam(context, 1);
    return BoolResult(context, a || b);
}

// ---- variables ----

TCommandResult SplitCommand(TCommandContext& context, const std::u16string&)
{
    const std::u16string devider = Param(context, 0)->GetValueAsString();
    const std::u16string data = Param(context, 1)->GetValueAsString();
    TArrayCommandVariable::CheckSimpleElements(SplitStringCount(data, devider));
    const auto parts = SplitString(data, devider, true);
    TSmartPointerArray<TAbstractCommandVariable> elements;
    elements.reserve(static_cast<std::size_t>(parts->Count()));
    for (int i = 0; i < parts->Count(); ++i)
        elements.push_back(MakeSimpleVariable(parts->Strings(i)));
    return Result(context, MakeSmart<TArrayCommandVariable>(std::move(elements)));
}

// A value of that kind other than a simple one, which is a text: it is
// copied itself, since its text form does not carry every value (a stream's
// bytes beyond the 8-bit code page, a member text that holds the markers of
// the struct text).
bool IsWholeValueOf(const TAbstractCommandVariable& value, const std::u16string& kind)
{
    return typeid(value) != typeid(TSimpleCommandVariable) && SameText(value.VarType(), kind);
}

TCommandResult Declare(TCommandContext& context, const std::u16string& name, TVariablePtr value)
{
    context.Heap()->SetVariable(name, value);
    return Result(context, value);
}

// "$type $name = $value": "auto" (or no kind) keeps the value token as typed.
TCommandResult DeclareAssign(TCommandContext& context, const std::u16string&)
{
    const std::u16string type = Token(context, 0);
    const std::u16string name = Token(context, 1);
    TVariablePtr value;
    if (type.empty() || SameText(type, u"auto")) {
        context.ReadVariableStack(2);
        value = context.ParameterStack()[2];
    } else {
        const TVariablePtr source = Param(context, 2);
        value = IsWholeValueOf(*source, type) ? source->CopyValue()
                                              : TCommandVariableBuilder::Build(type, source->GetValueAsString());
    }
    return Declare(context, name, value);
}

TCommandResult DeclareEmpty(TCommandContext& context, const std::u16string&)
{
    const std::u16string type = Token(context, 0);
    const std::u16string name = Token(context, 1);
    return Declare(context, name, TCommandVariableBuilder::Build(type, u""));
}

TArrayCommandVariable& AsArray(const TVariablePtr& variable)
{
    auto* array = dynamic_cast<TArrayCommandVariable*>(variable.Get());
    if (!array) throw EArgumentException(u"variable is not an array");
    return *array;
}

TCommandResult LengthSet(TCommandContext& context, const std::u16string&)
{
    const TVariablePtr variable = Param(context, 0);
    TArrayCommandVariable& array = AsArray(variable);
    array.LengthSet(IntParam(context, 1));
    return Result(context, variable);
}

TCommandResult LengthGet(TCommandContext& context, const std::u16string&)
{
    const TArrayCommandVariable& array = AsArray(Param(context, 0));
    return IntResult(context, static_cast<std::int32_t>(array.Length()));
}

// The struct or array that a member path starts at: a value reached by
// "$s.inner" or "$a[0]" grows that variable with it, which stays within
// kMaxValueTextLength as a whole. None for a plain name.
TVariablePtr PathRoot(TCommandContext& context, const std::u16string& name, const TAbstractCommandVariable& target)
{
    const std::size_t mark = name.find_first_of(u".[");
    if (mark == std::u16string::npos) return {};
    TVariablePtr root = context.Heap()->GetValue(name.substr(0, mark));
    if (root.IsNull() || root.Get() == &target || !root->TextEstimate()) return {};
    return root;
}

// "$name set $num = command": the element or member takes a copy of the
// command's result, so that later changes of "result" leave it alone.
TCommandResult ElementAssign(TCommandContext& context, const std::u16string& rest)
{
    const std::u16string name = TargetName(context);
    const TVariablePtr target = context.Heap()->GetValue(name);
    auto* array = dynamic_cast<TArrayCommandVariable*>(target.Get());
    auto* structure = dynamic_cast<TStructCommandVariable*>(target.Get());
    if (!array && !structure)
        throw EArgumentException(u"variable is not an array or struct: name = " + shown_text::Shown(name));
    const std::u16string index = Param(context, 1)->GetValueAsString();

    TCommandResult code = CRSuccess;
    TVariablePtr value;
    if (!RunAssignedCommand(context, rest, code, value)) return code;
    const TVariablePtr root = PathRoot(context, name, *target);
    if (array) {
        const auto position = TryStrToInt(index);
        if (!position || *position < 0 || static_cast<std::size_t>(*position) >= array->Length())
            throw EArgumentOutOfRangeException(u"index is invalid: 0 < " + shown_text::Shown(index) + u" < " +
                                               IntToStr(static_cast<std::int64_t>(array->Length())));
        array->SetValue(static_cast<std::size_t>(*position), value->Copy(), root.Get());
    } else {
        structure->AddMember(TNamedCommandVariable(index, value->Copy()), root.Get());
    }
    return CRSuccess;
}

TCommandResult VariableCommand(TCommandContext& context, const std::u16string&)
{
    return Result(context, Param(context, 0));
}

TCommandResult HeapPrint(TCommandContext& context, const std::u16string&)
{
    context.Heap()->PrintAll(*context.Logger());
    return CRSuccess;
}

TCommandResult HeapClear(TCommandContext& context, const std::u16string&)
{
    context.Heap()->Clear();
    return CRSuccess;
}

TCommandResult HeapDel(TCommandContext& context, const std::u16string&)
{
    context.Heap()->DelVariable(Token(context, 0));
    return CRSuccess;
}

// "$x = command": the target keeps its kind; it takes a value of its own
// kind as a copy, any other through the value's text form.
TCommandResult Assign(TCommandContext& context, const std::u16string& rest)
{
    const std::u16string name = TargetName(context);
    const TVariablePtr target = context.Heap()->GetValue(name);
    TCommandResult code = CRSuccess;
    if (!RunAssignedCommand(context, rest, code)) return code;
    const TVariablePtr root = target.IsNull() ? TVariablePtr() : PathRoot(context, name, *target);
    // Simple to simple is Parse of the text, with the number read from it
    // kept. That copies a text and looks nothing up, so it is done where
    // "result" stands, under its heap's lock, without a share of it.
    const bool simpleTarget = !target.IsNull() && root.IsNull() && typeid(*target) == typeid(TSimpleCommandVariable);
    bool assigned = false;
    if (simpleTarget) {
        context.Heap()->ReadVariableWithOwner(TResultName::Result, [&](const TVariablePtr& value, const THeap&) {
            if (value.IsNull() || typeid(*value) != typeid(TSimpleCommandVariable)) return;
            static_cast<TSimpleCommandVariable&>(*target).Assign(static_cast<const TSimpleCommandVariable&>(*value));
            assigned = true;
        });
    }
    if (assigned) return CRSuccess;
    const TVariablePtr value = context.ReadLastResult();
    if (value.IsNull()) throw ENoResultException(rest + u" produces no result!");
    if (!root.IsNull())
        root->TextEstimate()->Change(*root, target->TextLength(kMaxValueTextLength),
                                     value->TextLength(kMaxValueTextLength));
    if (!target.IsNull() && IsWholeValueOf(*value, target->VarType())) target->AssignValue(*value);
    else target->Parse(value->GetValueAsString());
    return CRSuccess;
}

TCommandResult Dereference(TCommandContext& context, const std::u16string&)
{
    const TVariablePtr variable = context.Heap()->GetValue(Param(context, 0)->GetValueAsString());
    return Result(context, variable->Copy());
}

// ---- output ----

TCommandResult PrintCommand(TCommandContext& context, const std::u16string& rest)
{
    const std::u16string line = Param(context, 0)->GetValueAsString() + u" " + rest;
    context.Logger()->PrintLn(line);
    return Result(context, MakeSimpleVariable(line));
}

TCommandResult DumpCommand(TCommandContext& context, const std::u16string&)
{
    const TVariablePtr variable = Param(context, 0);
    const std::u16string typed = context.ParameterStack()[0]->GetValueAsString();
    PrintNamedVariable(TNamedCommandVariable(typed, variable), *context.Logger());
    return Result(context, variable);
}

TCommandResult DumpByteArray(TCommandContext& context, const std::u16string&)
{
    const TVariablePtr variable = Param(context, 0);
    auto* array = dynamic_cast<TArrayCommandVariable*>(variable.Get());
    if (!array) return CRFailure;
    TBytes bytes;
    for (const auto& element : array->GetMembers())
        bytes.push_back(static_cast<std::uint8_t>(element.value->GetValueAsInteger() & 0xFF));
    LogHexDump(context.Logger(), bytes);
    return CRSuccess;
}

TCommandResult StrCommand(TCommandContext& context, const std::u16string& rest)
{
    return Result(context, MakeSimpleVariable(rest));
}

// ---- the registration table, in the order the commands enter the tree ----

// "str" takes the rest of the line as its text: it shares its first word with
// the tool set's text commands.
// clang-format off
const TCommandRow kHeapCommands[] = {
    {u"split $devider $data", u"Creates an array.", SplitCommand},
    {u"$type, $name, =, $value", u"Adds a variable to the heap.", DeclareAssign},
    {u"$type, $name", u"Adds a variable to the heap.", DeclareEmpty},
    {u"$name length set $length", u"Sets the length of the array.", LengthSet},
    {u"$name length get", u"Gets the length of the array.", LengthGet},
    {u"$name set $num =", u"Sets a value of the array.", ElementAssign},
    {u"$varName", u"Prints the Variable.", VariableCommand},
    {u"heap, print", u"Prints the heap.", HeapPrint},
    {u"heap, clear", u"Clears the heap.", HeapClear},
    {u"heap, del, $VarName", u"Deletes the Variable.", HeapDel},
    {u"$, =", u"Assignes the result of the Command after the \"=\" to a variable.", Assign},
    {u"*, $", u"Dereferences the vaule of the Variable.", Dereference},
    {u"$, +, $", u"Adds two variables.", Arithmetic<Add>},
    {u"$, -, $", u"Subs two variables.", Arithmetic<Sub>},
    {u"$, *, $", u"Multiplies two variables.", Arithmetic<Mul>},
    {u"$, /, $", u"Divides two variables.", Arithmetic<Div>},
    {u"$, shr, $", u"Shifts the first Variable to the right.", Arithmetic<Shr>},
    {u"$, shl, $", u"Shifts the first Variable to the left.", Arithmetic<Shl>},
    {u"$a % $b", u"Takes the modul of $a to base $b.", Arithmetic<Mod>},
    {u"$, &, $", u"Binary and.", Arithmetic<And>},
    {u"$, |, $", u"Binary or.", Arithmetic<Or>},
    {u"$, >, $", u".", Compare<Greater>},
    {u"$, >=, $", u".", Compare<GreaterOrEqual>},
    {u"$, <, $", u".", Compare<Less>},
    {u"$, <=, $", u".", Compare<LessOrEqual>},
    {u"$, ==, $", u".", Compare<Equal>},
    {u"$, !=, $", u".", Compare<NotEqual>},
    {u"!, $", u".", NotCommand},
    {u"$, &&, $", u"Logical and: -1 when both are true.", LogicalAnd},
    {u"$, ||, $", u"Logical or: -1 when either is true.", LogicalOr},
    {u"min $a $b", u"Returns the lower number.", Arithmetic<Min>},
    {u"max $a $b", u"Returns the greater number.", Arithmetic<Max>},
    {u"print, $VarNames", u"Prints variables.", PrintCommand},
    {u"dump, $VarNames", u"Dumps variables.", DumpCommand},
    {u"dump byte array $VarNames", u"Dumps variables as byte array.", DumpByteArray},
    {u"str", u"Returns the rest of the command as string.", StrCommand, true},
};
// clang-format on

} // namespace

TCommandTable THeapCommands::Table() const
{
    return kHeapCommands;
}

} // namespace kestrun
