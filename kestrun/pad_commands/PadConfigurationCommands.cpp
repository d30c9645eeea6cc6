// The pad configuration commands: configuration variables and files through
// the pad object's feature commands, the configuration-handler component
// (a job per message, then its state polled until it is no longer busy), and
// the configuration tree addressed by paths of child indexes.

#include "pad_commands/PadContract.h"
#include "pad_commands/PadHandlers.h"
#include "padcom/ConfigurationHandlerComponent.h"

#include "base/ByteTools.h"
#include "base/MyTools.h"
#include "base/StringList.h"
#include "base/Text.h"
#include "padcom/FeatureCommands.h"
#include "padcom/QelPadComTexts.h"

#include <algorithm>
#include <functional>

namespace kestrun::pad {

namespace {

// ---- configuration variables and files over the pad object ----

TCommandResult PadMethodResult(TCommandContext& context, std::u16string_view method, std::uint8_t result)
{
    // Builds the failure prefix from the method name, so "ConfigurationSave" gives
    // "p_context.DefaultPadCom.ConfigurationSave failed: res = ". Commands without an answer pass
    // their result straight in, 0 included; the reading commands come here only with a result
    // other than 0, and return their value otherwise.
    return Checked(context, u"p_context.DefaultPadCom." + std::u16string(method) + u" failed: res = ", result);
}

// Lends the context's thread parameter to a pad call. The raw pointer owns nothing, so it may be
// used for the length of that call but must not be stored.
const TThreadParam* Stop(TCommandContext& context)
{
    return context.ThreadParam().Get();
}

// ---- the configuration-handler component ----

constexpr std::uint32_t kLongWait = TConfigurationHandlerComponent::kLongWait;
// The size limit of a value in a set request. VariableSet uses it whole for raw bytes;
// VariableSetBytes uses half of it, as each byte takes two hex characters. A limit of 64 would
// leave room for 32 bytes.
constexpr std::size_t kValueBytes = configuration_handler::kSetValueLength;

// Every configuration-handler command has the component id as parameter 0, which is why their own
// parameters start at 1. It is read as unsigned and converted to the signed id the component class
// takes.
std::int32_t ComponentId(TCommandContext& context)
{
    return static_cast<std::int32_t>(CardinalParam(context, 0));
}

// The component of parameter 0 on the default pad, logging to the context's
// log; a script asked to stop ends its waits.
TConfigurationHandlerComponent Handler(TCommandContext& context)
{
    const std::int32_t componentId = ComponentId(context);
    // The stop test holds the context by reference, so the component must not outlive the command.
    // The callers keep to this by using it as a temporary within one statement.
    return TConfigurationHandlerComponent(DefaultPad(context), componentId, context.Logger(),
                                          [&context] { return Terminating(context); });
}

// ---- the configuration tree ----

// "0, 2,3": one path byte per part; a part outside 0 to 255 would address
// another node and is refused with a log line.
bool TreePath(TCommandContext& context, TBytes& path)
{
    const std::u16string address = TextParam(context, 0);
    // Clearing first makes the result independent of what the caller's buffer held. A blank
    // address then returns true with an empty path, which stands for the root of the tree.
    path.clear();
    if (Trim(address).empty()) return true;
    const TSmartPointer<TStringList> parts = SplitString(address, u",", true);
    for (int i = 0; i < parts->Count(); ++i) {
        const std::int32_t level = StrToInt((*parts)[i]);
        // Checked before the narrowing to a byte below, where 256 would turn into 0 and point at
        // the first child. With "1,300" the line logs 300 and returns false while `path` already
        // holds 1, so a caller may use the path only after true.
        if (level < 0 || level > 255) {
            LogLine(context, u"configuration address part out of range 0 to 255: " + IntToStr(level));
            return false;
        }
        path.push_back(static_cast<std::uint8_t>(level));
    }
    return true;
}

// `method` names the pad's read in the failure line.
template <class TRead>
TCommandResult TreeNumber(TCommandContext& context, std::u16string_view method, TRead read)
{
    TBytes path;
    if (!TreePath(context, path)) return CRFailure;
    std::uint32_t value = 0;
    // `read` is a pointer to a member function of the pad, and invoke calls it on the object
    // behind DefaultPad. The temporary pad pointer lives until the end of this statement, so the
    // pad cannot go away during the call.
    const std::uint8_t result = std::invoke(read, *DefaultPad(context), path, value);
    if (result != 0) return PadMethodResult(context, method, result);
    return IntResult(context, value);
}

// The text counterpart of TreeNumber: it differs in the type the pad fills and in the kind of
// script result. `read` must be a pad method that takes a path and a string reference and answers
// a result code.
template <class TRead>
TCommandResult TreeText(TCommandContext& context, std::u16string_view method, TRead read)
{
    TBytes path;
    if (!TreePath(context, path)) return CRFailure;
    std::u16string value;
    const std::uint8_t result = std::invoke(read, *DefaultPad(context), path, value);
    if (result != 0) return PadMethodResult(context, method, result);
    return TextResult(context, value);
}

// The type numbers as the pad reports them. Reading and writing a value both switch on them, so a
// new type needs a case in ConfigurationValueGetValue and in ConfigurationValueSetValue; until
// then it ends in UnknownType.
constexpr std::uint32_t kTypeU8 = 0;
constexpr std::uint32_t kTypeU16 = 1;
constexpr std::uint32_t kTypeU32 = 2;
constexpr std::uint32_t kTypeText = 3;
// Applies to text only. The number types need at most 4 bytes and stay below it by themselves.
constexpr std::size_t kMaxValueWrite = 8;

// Raises instead of returning a failure, so the command has no result at all for a type it cannot
// convert. The noreturn mark is what lets the default branches of the two switches end without a
// return or a break.
[[noreturn]] void UnknownType(std::uint32_t type)
{
    throw Exception(u"variableType is unknown: " + UIntToStr(type));
}

} // namespace

// ---- configuration variables and files ----

TCommandResult ConfigurationVariableGet(TCommandContext& context, THandlerInput)
{
    std::u16string value;
    // `value` is filled by reference and becomes the script's result only when the code is 0. The
    // thread parameter goes along with each of the pad's feature commands in this group.
    const std::uint8_t result =
        DefaultPad(context)->ConfigurationVariableGet(TextParam(context, 0), value, Stop(context));
    if (result != 0) return PadMethodResult(context, u"ConfigurationVariableGet", result);
    return TextResult(context, value);
}

TCommandResult ConfigurationVariableGetString(TCommandContext& context, THandlerInput)
{
    std::u16string value;
    const std::uint8_t result =
        DefaultPad(context)->ConfigurationVariableGetString(TextParam(context, 0), value, Stop(context));
    if (result != 0) return PadMethodResult(context, u"ConfigurationVariableGetString", result);
    return TextResult(context, value);
}

TCommandResult ConfigurationVariableReset(TCommandContext& context, THandlerInput)
{
    // No answer is expected from the pad beyond its result code, so the code goes directly to
    // PadMethodResult. The set, save and read commands below follow the same form.
    return PadMethodResult(context, u"ConfigurationVariableReset",
                           DefaultPad(context)->ConfigurationVariableReset(TextParam(context, 0), Stop(context)));
}

TCommandResult ConfigurationVariableSet(TCommandContext& context, THandlerInput)
{
    return PadMethodResult(
        context, u"ConfigurationVariableSet",
        DefaultPad(context)->ConfigurationVariableSet(TextParam(context, 0), TextParam(context, 1), Stop(context)));
}

TCommandResult ConfigurationVariableSetString(TCommandContext& context, THandlerInput)
{
    return PadMethodResult(context, u"ConfigurationVariableSetString",
                           DefaultPad(context)->ConfigurationVariableSetString(TextParam(context, 0),
                                                                               TextParam(context, 1), Stop(context)));
}

TCommandResult ConfigurationSave(TCommandContext& context, THandlerInput)
{
    return PadMethodResult(context, u"ConfigurationSave",
                           DefaultPad(context)->ConfigurationSave(TextParam(context, 0), Stop(context)));
}

TCommandResult ConfigurationRead(TCommandContext& context, THandlerInput)
{
    return PadMethodResult(context, u"ConfigurationRead",
                           DefaultPad(context)->ConfigurationRead(TextParam(context, 0), Stop(context)));
}

TCommandResult ConfigurationSaveVariable(TCommandContext& context, THandlerInput)
{
    return PadMethodResult(
        context, u"ConfigurationSaveVariable",
        DefaultPad(context)->ConfigurationSaveVariable(TextParam(context, 0), TextParam(context, 1), Stop(context)));
}

// ---- the configuration-handler component ----

TCommandResult ConfigurationHandlerStateGet(TCommandContext& context, THandlerInput)
{
    // Asks for the state once and returns it both as a number, for a script to compare, and as a
    // text, for people to read.
    const std::uint8_t state = Handler(context).StateGet();
    return StructResult(
        context, {{u"Id", Number(state)}, {u"Name", MakeSimpleVariable(ConfigurationHandlerStateToText(state, true))}});
}

// The parameters are read before Handler is made, so one that cannot be read shows up before any
// request is sent to the pad. Save has no result to check: a failure is raised as Exception, and
// CRSuccess means the call came back. The other handler commands work the same way.
TCommandResult ConfigurationHandlerSave(TCommandContext& context, THandlerInput)
{
    const std::u16string file = TextParam(context, 1);
    // A script may leave the timeout out and then gets the component's long wait. In the transfer
    // RAM command below the timeout is a required parameter.
    const std::uint32_t timeout = Optional<std::uint32_t>(context, 2, kLongWait, CardinalParam);
    Handler(context).Save(file, timeout);
    return CRSuccess;
}

TCommandResult ConfigurationHandlerLoad(TCommandContext& context, THandlerInput)
{
    const std::u16string file = TextParam(context, 1);
    Handler(context).Load(file);
    return CRSuccess;
}

TCommandResult ConfigurationHandlerLoadTransferRam(TCommandContext& context, THandlerInput)
{
    const std::uint32_t timeout = CardinalParam(context, 1);
    Handler(context).LoadTransferRam(timeout);
    return CRSuccess;
}

TCommandResult ConfigurationHandlerVariableGet(TCommandContext& context, THandlerInput)
{
    const std::u16string variable = TextParam(context, 1);
    return TextResult(context, Handler(context).VariableGet(variable));
}

TCommandResult ConfigurationHandlerVariableGetString(TCommandContext& context, THandlerInput)
{
    const std::u16string variable = TextParam(context, 1);
    // The component answers with hex text, and the script gets the bytes it stands for: "012345"
    // becomes a stream of the three bytes 01 23 45. This is the reverse of what
    // ConfigurationHandlerVariableSetBytes does on the way in.
    return StreamResult(context, HexToBytes(Handler(context).VariableGetString(variable)));
}

TCommandResult ConfigurationHandlerVariableSet(TCommandContext& context, THandlerInput)
{
    const std::u16string variable = TextParam(context, 1);
    // The value's stream form: a number goes as its decimal digits.
    TBytes value(kValueBytes);
    const TSmartPointer<TStream> stream = StreamParam(context, 2);
    // The stream may belong to a script variable that was read earlier and stand at its end.
    // Without going back to the start, the read could return nothing.
    stream->SetPosition(0);
    // Read tells how many bytes it delivered, and the buffer shrinks to that number so that no
    // padding zeros are sent. The number 120 arrives as the digits 31 32 30 and leaves 3 bytes. A
    // negative count is raised to 0 first, because converted to an unsigned size it would ask for
    // an enormous buffer.
    value.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, stream->Read(value.data(), kValueBytes))));
    Handler(context).VariableSet(variable, value);
    return CRSuccess;
}

TCommandResult ConfigurationHandlerVariableSetBytes(TCommandContext& context, THandlerInput)
{
    const std::u16string variable = TextParam(context, 1);
    // The request holds kValueBytes characters of the hex text: the first
    // half as many bytes are read, not the whole stream.
    TBytes value(kValueBytes / 2);
    const TSmartPointer<TStream> stream = StreamParam(context, 2);
    stream->SetPosition(0);
    value.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, stream->Read(value.data(), kValueBytes / 2))));
    // The bytes travel as text, two characters for each: 01 23 45 is sent as the six characters
    // "012345". Reading at most half of kValueBytes above is what keeps this text within the
    // request.
    Handler(context).VariableSetString(variable, BytesToHexPlain(value));
    return CRSuccess;
}

TCommandResult ConfigurationHandlerVariableSave(TCommandContext& context, THandlerInput)
{
    const std::u16string variable = TextParam(context, 1);
    const std::u16string file = TextParam(context, 2);
    Handler(context).VariableSave(variable, file);
    return CRSuccess;
}

TCommandResult ConfigurationHandlerVariableReset(TCommandContext& context, THandlerInput)
{
    const std::u16string variable = TextParam(context, 1);
    Handler(context).VariableReset(variable);
    return CRSuccess;
}

TCommandResult ConfigurationHandlerVariablePersist(TCommandContext& context, THandlerInput)
{
    const std::u16string variable = TextParam(context, 1);
    Handler(context).VariablePersist(variable);
    return CRSuccess;
}

TCommandResult ConfigurationHandlerVariableInvalidate(TCommandContext& context, THandlerInput)
{
    const std::u16string variable = TextParam(context, 1);
    Handler(context).VariableInvalidate(variable);
    return CRSuccess;
}

// ---- the configuration tree ----

TCommandResult ConfigurationNodeGetName(TCommandContext& context, THandlerInput)
{
    // The name and the method pointer are given separately and nothing ties them together, so they
    // must be changed together; otherwise the failure line names the wrong call. This holds for
    // each of the tree commands built on TreeText and TreeNumber.
    return TreeText(context, u"ConfigurationNodeGetName", &TPadCom::ConfigurationNodeGetName);
}

TCommandResult ConfigurationNodeGetChildNodeCount(TCommandContext& context, THandlerInput)
{
    return TreeNumber(context, u"ConfigurationNodeGetChildNodeCount", &TPadCom::ConfigurationNodeGetChildNodeCount);
}

TCommandResult ConfigurationNodeGetValueCount(TCommandContext& context, THandlerInput)
{
    return TreeNumber(context, u"ConfigurationNodeGetValueCount", &TPadCom::ConfigurationNodeGetValueCount);
}

TCommandResult ConfigurationValueGetType(TCommandContext& context, THandlerInput)
{
    // Returns the pad's type number as it is, including numbers that the value commands do not
    // know and would raise on.
    return TreeNumber(context, u"ConfigurationValueGetType", &TPadCom::ConfigurationValueGetType);
}

TCommandResult ConfigurationValueGetName(TCommandContext& context, THandlerInput)
{
    return TreeText(context, u"ConfigurationValueGetName", &TPadCom::ConfigurationValueGetName);
}

TCommandResult ConfigurationValueGetAccessRights(TCommandContext& context, THandlerInput)
{
    return TreeNumber(context, u"ConfigurationValueGetAccessRights", &TPadCom::ConfigurationValueGetAccessRights);
}

TCommandResult ConfigurationValueGetValue(TCommandContext& context, THandlerInput)
{
    TBytes path;
    if (!TreePath(context, path)) return CRFailure;
    // The pad is fetched once and kept, so that the type and the value are read from the same pad.
    const TPadComPtr pad = DefaultPad(context);
    std::uint32_t type = 0;
    // The type is needed first because the bytes of the value do not tell how to read them. The
    // two reads can fail separately, and each failure line names the one that did.
    std::uint8_t result = pad->ConfigurationValueGetType(path, type);
    if (result != 0) return PadMethodResult(context, u"ConfigurationValueGetType", result);
    TBytes value;
    result = pad->ConfigurationValueGetValue(path, value);
    if (result != 0) return PadMethodResult(context, u"ConfigurationValueGetValue", result);
    switch (type) {
    case kTypeU8:
        return IntResult(context, GetBufferU8(value, 0));
    case kTypeU16:
        return IntResult(context, GetBufferU16(value, 0));
    case kTypeU32:
        return IntResult(context, GetBufferU32(value, 0));
    case kTypeText: {
        // Text ends at the first zero byte, or at the end of the data when there is none. The
        // bytes 41 42 00 43 give "AB"; an empty value gives an empty text.
        const auto end = std::find(value.begin(), value.end(), 0);
        std::u16string text;
        // Each byte becomes one character with the same code; no multi-byte encoding is decoded.
        for (auto it = value.begin(); it != end; ++it)
            text += static_cast<char16_t>(*it);
        return TextResult(context, text);
    }
    default:
        UnknownType(type);
    }
}

TCommandResult ConfigurationValueSetValue(TCommandContext& context, THandlerInput)
{
    TBytes path;
    if (!TreePath(context, path)) return CRFailure;
    const TPadComPtr pad = DefaultPad(context);
    std::uint32_t type = 0;
    // The script gives only the value, so the pad is asked how the node stores it. The type then
    // decides both how parameter 1 is read and how many bytes are sent.
    const std::uint8_t typeResult = pad->ConfigurationValueGetType(path, type);
    if (typeResult != 0) return PadMethodResult(context, u"ConfigurationValueGetType", typeResult);
    TBytes value;
    switch (type) {
    case kTypeU8:
    case kTypeU16:
    case kTypeU32: {
        const auto number = static_cast<std::uint32_t>(context.ReadVariableStack(1)->GetValueAsInteger());
        const std::size_t width = type == kTypeU8 ? 1 : type == kTypeU16 ? 2 : 4;
        // Lowest byte first: 0x1234 for a 16-bit node is sent as 34 12, and 1 for a 32-bit node as
        // 01 00 00 00. The width has to match the node's type, which is why it does not depend on
        // the size of the number.
        for (std::size_t i = 0; i < width; ++i)
            value.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
        break;
    }
    case kTypeText: {
        const std::u16string text = TextParam(context, 1);
        // The pad takes at most 8 bytes; a longer text is refused, not cut.
        if (text.size() > kMaxValueWrite) {
            LogLine(context, u"configuration value text longer than 8 characters: " + UIntToStr(text.size()));
            return CRFailure;
        }
        // Exactly as many bytes as characters, with no closing zero: "AB" is sent as 41 42. A text
        // of 8 characters therefore still fits the limit.
        value.resize(text.size());
        PutAsciiText(value.data(), 0, text, text.size());
        break;
    }
    default:
        UnknownType(type);
    }
    return PadMethodResult(context, u"ConfigurationValueSetValue", pad->ConfigurationValueSetValue(path, value));
}

TCommandResult ConfigurationPrintTree(TCommandContext& context, THandlerInput)
{
    // Only the root's name is asked for; no tree is printed.
    std::u16string name;
    // The empty path addresses the root, as a blank address does in the other tree commands. The
    // name is dropped, so the script learns only whether the pad answered the read.
    return PadMethodResult(context, u"ConfigurationNodeGetName",
                           DefaultPad(context)->ConfigurationNodeGetName({}, name));
}

} // namespace kestrun::pad
