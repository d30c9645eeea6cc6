// The tool set's command-container commands: "cc create ..." builds one
// container (or a key map entry) as a stream, "cc combine commands" chains
// containers, "cc dump" and "cc dump combined" show them. The format itself
// is archive/CommandContainer.

#include "archive/CommandContainer.h"
#include "tool_commands/ToolHandlers.h"

#include "base/ByteTools.h"
#include "base/Text.h"
#include "interpreter/ArrayCommandVariable.h"
#include "interpreter/CommandContext.h"
#include "interpreter/CommandTable.h"
#include "interpreter/StreamCommandVariable.h"
#include "interpreter/StructCommandVariable.h"

#include <string>
#include <vector>

namespace kestrun::tool {

namespace {

// Parameters are found by position: index 0 is the first $ name in the command's syntax, and the
// literal words between the names take no index. In "cc create key $keyId $keyData $rightsLength
// $rights $inverted" the rights are therefore index 3. Reordering a syntax means renumbering the
// reads of its handler.
TSmartPointer<TStream> StreamParam(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index)->GetValueAsStream();
}

// Counts its index in the same way as StreamParam, for parameters that the builders take as text,
// such as file names.
std::u16string TextParam(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index)->GetValueAsString();
}

// The common end of the creating and combining commands. It takes the container over and moves it
// into the result variable, so a handler must be done with the stream before the call.
TCommandResult ContainerResult(TCommandContext& context, TSmartPointer<TStream> container)
{
    // The position travels with the stream into the variable. Without the rewind it would stay
    // wherever the builder left it, and a script that reads on from the current position could
    // miss the container's start.
    container->SetPosition(0);
    return Result(context, MakeSmart<TStreamCommandVariable>(std::move(container)));
}

TVariablePtr Text(std::u16string text)
{
    return MakeSimpleVariable(std::move(text));
}

// The bytes as a hex text member, measured before it is made (two digits a
// byte): a container's data may pass the bound of a value's text.
TVariablePtr HexText(TByteView bytes)
{
    // A refused length leaves by exception, so the hex text below is built only for data that
    // fits. 1000 bytes are checked as 2000 characters.
    CheckValueTextLength(bytes.size() * 2, u"simple");
    return Text(BytesToHexPlain(bytes));
}

// Shared by "cc dump" and "cc dump combined", so a renamed member changes what scripts find in the
// results of both. The numbers are given in decimal, the checksum as plain hex digits.
TVariablePtr HeaderStruct(const cc::TDefaultHeader& header)
{
    return MakeSmart<TStructCommandVariable>(TNamedCommandVariableArray{
        {u"CommandId", Text(UIntToStr(header.commandId))},
        {u"NextHeader", Text(UIntToStr(header.nextHeader))},
        {u"Size", Text(UIntToStr(header.size))},
        {u"Version", Text(UIntToStr(header.version))},
        {u"CheckSum", Text(BytesToHexPlain(TByteView(header.checkSum.data(), header.checkSum.size())))},
    });
}

} // namespace

// The length of the rights is a parameter of its own and is handed on beside the rights stream; it
// is not taken from the stream's size here.
TCommandResult CcCreateKey(TCommandContext& context, const std::u16string&)
{
    const std::int32_t keyId = context.ReadVariableStack(0)->GetValueAsInteger();
    const auto keyData = StreamParam(context, 1);
    const std::int32_t rightsLength = context.ReadVariableStack(2)->GetValueAsInteger();
    const auto rights = StreamParam(context, 3);
    const bool inverted = context.ReadVariableStack(4)->GetValueAsBoolean();
    return ContainerResult(context, cc::BuildKeyMapEntry(keyId, *keyData, rightsLength, *rights, inverted));
}

TCommandResult CcCreateResetOpenState(TCommandContext& context, const std::u16string&)
{
    return ContainerResult(context, cc::BuildResetOpenState());
}

// Serves two syntaxes, with and without $externalData, and tells them apart by the number of
// parameters on the stack.
TCommandResult CcCreateExecuteInMemory(TCommandContext& context, const std::u16string&)
{
    const std::uint32_t mainOffset = context.ReadVariableStack(0)->GetValueAsCardinal();
    const auto internal = StreamParam(context, 1);
    TSmartPointer<TStream> external;
    // Two parameters leave the pointer empty; a third one at index 2 fills it. The test has to
    // come before the read, because the shorter syntax supplies nothing at that index.
    if (context.VariableStackSize() > 2) external = StreamParam(context, 2);
    // The builder borrows both streams, which the local smart pointers keep alive during the call.
    // A null pointer says that no external data was given, which differs from an external stream
    // that is merely empty.
    return ContainerResult(context,
                           cc::BuildExecuteInMemory(mainOffset, *internal, external ? external.Get() : nullptr));
}

// The sub command is an ordinary stream parameter, so the result of another "cc create" command
// can be passed straight in and containers can be nested.
TCommandResult CcCreateUnlockPad(TCommandContext& context, const std::u16string&)
{
    // Read as a signed number and then cast, which keeps the 32 bits as they are: -1 becomes
    // 0xFFFFFFFF, so a mask with the top bit set can be written as a negative number.
    const auto flags = static_cast<std::uint32_t>(context.ReadVariableStack(0)->GetValueAsInteger());
    const auto subCommand = StreamParam(context, 1);
    return ContainerResult(context, cc::BuildUnlockPad(flags, *subCommand, context.Logger()));
}

TCommandResult CcCreateUpdateAdminKey(TCommandContext& context, const std::u16string&)
{
    return ContainerResult(context, cc::BuildUpdateAdminKey(TextParam(context, 0)));
}

TCommandResult CcCreateUpdateConfiguration(TCommandContext& context, const std::u16string&)
{
    const auto configuration = StreamParam(context, 0);
    return ContainerResult(context, cc::BuildUpdateConfiguration(*configuration, context.Logger()));
}

TCommandResult CcCreateFileWrite(TCommandContext& context, const std::u16string&)
{
    const std::u16string name = TextParam(context, 0);
    const auto content = StreamParam(context, 1);
    return ContainerResult(context, cc::BuildFileWrite(name, *content, context.Logger()));
}

TCommandResult CcCreateFileDelete(TCommandContext& context, const std::u16string&)
{
    return ContainerResult(context, cc::BuildFileDelete(TextParam(context, 0)));
}

// Index 0 is the file to copy and index 1 the new name. Both are texts, so the compiler would not
// notice if they were swapped.
TCommandResult CcCreateFileCopy(TCommandContext& context, const std::u16string&)
{
    return ContainerResult(context, cc::BuildFileCopy(TextParam(context, 0), TextParam(context, 1)));
}

TCommandResult CcCreateFileFormat(TCommandContext& context, const std::u16string&)
{
    return ContainerResult(context, cc::BuildFileFormat());
}

TCommandResult CcCreateReplaceResource(TCommandContext& context, const std::u16string&)
{
    const auto resource = StreamParam(context, 0);
    return ContainerResult(context, cc::BuildReplaceResource(*resource, context.Logger()));
}

TCommandResult CcCreateNotaryPublicKey(TCommandContext& context, const std::u16string&)
{
    const auto key = StreamParam(context, 0);
    return ContainerResult(context, cc::BuildNotaryPublicKey(*key));
}

TCommandResult CcCreateNotaryInformation(TCommandContext& context, const std::u16string&)
{
    const auto information = StreamParam(context, 0);
    return ContainerResult(context, cc::BuildNotaryInformation(*information, context.Logger()));
}

// The private key comes first and the certificate second, in the syntax as in the builder's
// arguments. Both are plain streams here, so nothing in their types guards that order.
TCommandResult CcCreateSignatureKeyPair(TCommandContext& context, const std::u16string&)
{
    const auto privateKey = StreamParam(context, 0);
    const auto certificate = StreamParam(context, 1);
    return ContainerResult(context, cc::BuildSignatureKeyPair(*privateKey, *certificate, context.Logger()));
}

TCommandResult CcCreateZaltrom(TCommandContext& context, const std::u16string&)
{
    const auto identityData = StreamParam(context, 0);
    return ContainerResult(context, cc::BuildZaltrom(*identityData, context.Logger()));
}

// Key id and flags are both read as signed and cast to unsigned, as for the flags of
// CcCreateUnlockPad. The key is at index 1, between the two numbers, and the wrapped commands come
// last.
TCommandResult CcCreateDecryptUpdateCommands(TCommandContext& context, const std::u16string&)
{
    const auto keyId = static_cast<std::uint32_t>(context.ReadVariableStack(0)->GetValueAsInteger());
    const auto key = StreamParam(context, 1);
    const auto flags = static_cast<std::uint32_t>(context.ReadVariableStack(2)->GetValueAsInteger());
    const auto subCommand = StreamParam(context, 3);
    return ContainerResult(context, cc::BuildDecryptUpdateCommands(keyId, *key, flags, *subCommand, context.Logger()));
}

// Nine parameters, read in the order of the syntax. The ids are read as 16-bit words and the four
// version parts as 32-bit numbers, so the reading method has to match the width of the field it
// fills.
TCommandResult CcCreateCheckPadType(TCommandContext& context, const std::u16string&)
{
    cc::TPadType type;
    type.vid = context.ReadVariableStack(0)->GetValueAsWord();
    type.pid = context.ReadVariableStack(1)->GetValueAsWord();
    type.major = context.ReadVariableStack(2)->GetValueAsCardinal();
    type.minor = context.ReadVariableStack(3)->GetValueAsCardinal();
    type.patch = context.ReadVariableStack(4)->GetValueAsCardinal();
    type.revision = context.ReadVariableStack(5)->GetValueAsCardinal();
    type.manufacturer = TextParam(context, 6);
    type.serial = TextParam(context, 7);
    const auto subCommand = StreamParam(context, 8);
    return ContainerResult(context, cc::BuildCheckPadType(type, *subCommand, context.Logger()));
}

TCommandResult CcCreateGetFreshnessToken(TCommandContext& context, const std::u16string&)
{
    return ContainerResult(context, cc::BuildGetFreshnessToken(TextParam(context, 0), context.Logger()));
}

TCommandResult CcCreateExecuteFresh(TCommandContext& context, const std::u16string&)
{
    const auto token = StreamParam(context, 0);
    const auto minimumTime = static_cast<std::uint32_t>(context.ReadVariableStack(1)->GetValueAsInteger());
    const auto subCommand = StreamParam(context, 2);
    return ContainerResult(context, cc::BuildExecuteFresh(*token, minimumTime, *subCommand, context.Logger()));
}

// The array follows the syntax: second, minute, hour, day of week, day, month. The day of week
// thus stands before the day of the month, at index 3, and the builder gets the six values in the
// same order.
TCommandResult CcCreateUpdateClock(TCommandContext& context, const std::u16string&)
{
    std::uint8_t fields[6];
    for (int i = 0; i < 6; ++i)
        fields[i] = context.ReadVariableStack(i)->GetValueAsByte();
    // The year is read apart from the loop because a value such as 2024 does not fit into a byte,
    // whose highest value is 255.
    const std::uint32_t year = context.ReadVariableStack(6)->GetValueAsCardinal();
    return ContainerResult(
        context, cc::BuildUpdateClock(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], year));
}

// The containers are chained in the order of the array's members, so the script decides the
// sequence by the order in which it fills the array.
TCommandResult CcCombineCommands(TCommandContext& context, const std::u16string&)
{
    const auto members = context.ReadVariableStack(0)->GetMembers();
    context.Logger()->PrintLn(u"command count: " + UIntToStr(members.size()));
    std::vector<cc::TStreamPtr> containers;
    containers.reserve(members.size());
    // Just the value of a member counts, its name is ignored. Each value is turned into a stream
    // before the combining starts, so a member that cannot be read as one ends the command with no
    // partial result.
    for (const auto& member : members)
        containers.push_back(member.value->GetValueAsStream());
    return ContainerResult(context, cc::CombineContainers(containers));
}

// Gives a structure when the stored checksum matches the calculated one. Otherwise it logs both
// and fails without a result, so a script never receives the fields of a container whose checksum
// is wrong.
TCommandResult CcDump(TCommandContext& context, const std::u16string&)
{
    const auto stream = StreamParam(context, 0);
    const cc::TContainerDump dump = cc::DumpContainer(*stream);
    if (!dump.CheckSumMatches()) {
        const TLoggerPtr& log = context.Logger();
        log->PrintLn(u"hash wrong");
        log->PrintLn(u"stored hash:");
        LogHexDump(log, TByteView(dump.header.checkSum.data(), dump.header.checkSum.size()));
        log->PrintLn(u"calculated hash:");
        LogHexDump(log, TByteView(dump.calculated.data(), dump.calculated.size()));
        return CRFailure;
    }
    // The header's remainder sits one level deeper than the payload: a script reads
    // RemainingHeader.Data for the first and Data for the second. The hex texts are bounded by
    // HexText, so a large container can match its checksum and still be refused here.
    return Result(context, MakeSmart<TStructCommandVariable>(TNamedCommandVariableArray{
                               {u"DefaultHeader", HeaderStruct(dump.header)},
                               {u"RemainingHeader", MakeSmart<TStructCommandVariable>(TNamedCommandVariableArray{
                                                        {u"Data", HexText(dump.remainingHeader)}})},
                               {u"Data", HexText(dump.data)},
                           }));
}

// Gives one header structure per entry that DumpCombined yields, in that order. The data is left
// out and no checksums are compared here; "cc dump" does both for a single container.
TCommandResult CcDumpCombined(TCommandContext& context, const std::u16string&)
{
    const auto stream = StreamParam(context, 0);
    TSmartPointerArray<TAbstractCommandVariable> headers;
    for (const auto& header : cc::DumpCombined(*stream))
        headers.push_back(HeaderStruct(header));
    return Result(context, MakeSmart<TArrayCommandVariable>(std::move(headers)));
}

} // namespace kestrun::tool
