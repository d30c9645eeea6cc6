// The "stream ..." commands of the tool set: stream variables made from hex
// texts, byte arrays and numbers, read back as texts and numbers, cut,
// combined, appended and compared. Every stream argument is read from its
// first byte: reading it rewinds the shared stream to position 0.

#include "tool_commands/ToolHandlers.h"

#include "base/ByteTools.h"
#include "base/Exceptions.h"
#include "base/HeldItemBound.h"
#include "base/Stream.h"
#include "base/Text.h"
#include "interpreter/ArrayCommandVariable.h"
#include "interpreter/CommandContext.h"
#include "interpreter/CommandTable.h"
#include "interpreter/StreamCommandVariable.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrun::tool {

namespace {

TSmartPointer<TStream> StreamArg(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index)->GetValueAsStream();
}

std::int32_t IntArg(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index)->GetValueAsInteger();
}

bool HasArg(TCommandContext& context, int index)
{
    return index < context.VariableStackSize();
}

// Everything from position 0 to the end.
TBytes AllBytes(TStream& stream)
{
    stream.SetPosition(0);
    return stream.ReadAll();
}

// Up to the first four bytes as a little-endian number; `count` tells how
// many there were.
std::uint32_t LeadingNumber(TStream& stream, int& count)
{
    std::uint8_t bytes[4] = {};
    stream.SetPosition(0);
    count = static_cast<int>(stream.Read(bytes, 4));
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

} // namespace

// The position is taken as an unsigned 32-bit number, so a negative one
// would jump 4 GiB ahead; it is refused instead.
TCommandResult StreamPositionSet(TCommandContext& context, const std::u16string&)
{
    const auto stream = StreamArg(context, 0);
    const std::int32_t position = IntArg(context, 1);
    if (position < 0)
        throw EArgumentOutOfRangeException(u"stream position set: the position must not be negative, got " +
                                           IntToStr(position));
    stream->SetPosition(static_cast<std::uint32_t>(position));
    return CRSuccess;
}

TCommandResult StreamPositionGet(TCommandContext& context, const std::u16string&)
{
    const auto stream = StreamArg(context, 0);
    return IntResult(context, stream->Position());
}

// The identifier folds the stream object's address into 32 bits, which tells
// apart the streams that live at one time.
TCommandResult StreamDump(TCommandContext& context, const std::u16string&)
{
    const auto stream = StreamArg(context, 0);
    const auto address = reinterpret_cast<std::uintptr_t>(stream.Get());
    const auto id = static_cast<std::uint32_t>(address ^ (static_cast<std::uint64_t>(address) >> 32));
    context.Logger()->PrintLn(u"dumping stream [" + IntToHex(id, 8) + u"]");
    // Dumped 64 KiB at a time, the lines counting on from one part to the
    // next; a stop request ends the dump between two parts.
    constexpr std::int64_t kPart = 65536;
    stream->SetPosition(0);
    std::vector<std::uint8_t> part(static_cast<std::size_t>(std::clamp<std::int64_t>(stream->Size(), 0, kPart)));
    for (std::size_t offset = 0;;) {
        if (context.Terminating()) {
            context.Logger()->PrintLn(u"stream dump: terminated");
            return CRFailure;
        }
        const std::int64_t n = part.empty() ? 0 : stream->Read(part.data(), static_cast<std::int64_t>(part.size()));
        if (n <= 0) break;
        LogHexDumpAt(context.Logger(), TByteView(part.data(), static_cast<std::size_t>(n)), offset);
        offset += static_cast<std::size_t>(n);
    }
    return CRSuccess;
}

TCommandResult StreamCombine(TCommandContext& context, const std::u16string&)
{
    const auto first = StreamArg(context, 0);
    const auto second = StreamArg(context, 1);
    // Both are read into one block made for the two, which the new stream
    // then holds: the new value takes its own size once.
    const std::int64_t firstSize = first->Size();
    const std::int64_t size = firstSize + second->Size();
    TMemoryStream::CheckSize(size);
    TBytes bytes;
    ReserveBytes(bytes, static_cast<std::size_t>(size));
    bytes.resize(static_cast<std::size_t>(size));
    first->SetPosition(0);
    first->ReadBuffer(bytes.data(), firstSize);
    second->SetPosition(0);
    second->ReadBuffer(bytes.data() + firstSize, size - firstSize);
    return StreamResult(context, std::move(bytes));
}

TCommandResult StreamFromByteString(TCommandContext& context, const std::u16string&)
{
    return StreamResult(context, HexToBytes(context.ReadVariableStack(0)->GetValueAsString()));
}

TCommandResult StreamFromByteArray(TCommandContext& context, const std::u16string&)
{
    const TVariablePtr source = context.ReadVariableStack(0);
    auto* array = dynamic_cast<TArrayCommandVariable*>(source.Get());
    if (!array) throw Exception(u"Source is no TArrayCommandVariable");
    TBytes bytes;
    bytes.reserve(array->Length());
    for (const auto& element : array->GetMembers())
        bytes.push_back(element.value->GetValueAsByte());
    return StreamResult(context, bytes);
}

// The number little-endian, cut to `bytes` bytes or followed by zero bytes.
TCommandResult StreamFromNumber(TCommandContext& context, const std::u16string&)
{
    const std::int32_t count = IntArg(context, 0);
    const auto number = static_cast<std::uint32_t>(IntArg(context, 1));
    if (count < 0)
        throw EArgumentOutOfRangeException(u"stream from number: the byte count must not be negative, got " +
                                           IntToStr(count));
    TMemoryStream::CheckSize(count);
    TBytes bytes(static_cast<std::size_t>(count), 0);
    for (std::size_t i = 0; i < bytes.size() && i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(number >> (8 * i));
    return StreamResult(context, bytes);
}

TCommandResult StreamToByteString(TCommandContext& context, const std::u16string&)
{
    const auto stream = StreamArg(context, 0);
    const std::int64_t size = stream->Size();
    if (size <= 0) return CRFailure;
    // Two digits a byte: the text is measured before it is made.
    CheckValueTextLength(static_cast<std::size_t>(size) * 2, u"simple");
    return TextResult(context, BytesToHex(AllBytes(*stream), false));
}

TCommandResult StreamToByteArray(TCommandContext& context, const std::u16string&)
{
    const auto stream = StreamArg(context, 0);
    const std::int64_t size = stream->Size();
    if (size <= 0) return CRFailure;
    // The array is measured before it is made: each byte becomes an element
    // "<<-((-simple-))((-$AA-))->>" of its text.
    TArrayCommandVariable::CheckLength(static_cast<std::size_t>(size));
    CheckValueTextLength(static_cast<std::size_t>(size) * 27, u"array");
    TSmartPointerArray<TAbstractCommandVariable> elements;
    elements.reserve(static_cast<std::size_t>(size));
    for (const std::uint8_t b : AllBytes(*stream))
        elements.push_back(MakeSimpleVariable(u"$" + IntToHex(b, 2)));
    return Result(context, MakeSmart<TArrayCommandVariable>(std::move(elements)));
}

TCommandResult StreamToDec(TCommandContext& context, const std::u16string&)
{
    int count = 0;
    const std::uint32_t value = LeadingNumber(*StreamArg(context, 0), count);
    return TextResult(context, UIntToStr(value));
}

// At least as many hex digits as bytes were read: 0B gives $B, 0B 00 $0B.
TCommandResult StreamToHex(TCommandContext& context, const std::u16string&)
{
    int count = 0;
    const std::uint32_t value = LeadingNumber(*StreamArg(context, 0), count);
    return TextResult(context, u"$" + IntToHex(value, std::max(count, 1)));
}

TStreamCut CutStreamBytes(TByteView bytes, std::int64_t from, std::optional<std::int64_t> givenLength)
{
    const auto size = static_cast<std::int64_t>(bytes.size());
    if (size <= 0) return {false, {}, u"TToolCommands.StreamCut: _src.Value.Size <= _src.Value.Position"};
    std::int64_t length = givenLength ? *givenLength : size - from;
    if (length > size) length = size;
    if (length < 1) return {false, {}, u"TToolCommands.StreamCut: _length < 1"};
    TStreamCut cut{true, {}, {}};
    if (from < size) {
        const auto first = bytes.begin() + from;
        cut.bytes.assign(first, first + std::min(length, size - from));
    }
    return cut;
}

// A negative start is refused; the rest as CutStreamBytes says, the reason
// of a failure logged.
TCommandResult StreamCut(TCommandContext& context, const std::u16string&)
{
    const auto stream = StreamArg(context, 0);
    const std::int32_t from = IntArg(context, 1);
    const std::optional<std::int64_t> length =
        HasArg(context, 2) ? std::optional<std::int64_t>(IntArg(context, 2)) : std::nullopt;
    if (from < 0)
        throw EArgumentOutOfRangeException(u"stream cut: the start must not be negative, got " + IntToStr(from));
    const TStreamCut cut = CutStreamBytes(AllBytes(*stream), from, length);
    if (!cut.done) {
        context.Logger()->PrintLn(cut.failure);
        return CRFailure;
    }
    return StreamResult(context, cut.bytes);
}

TCommandResult StreamSize(TCommandContext& context, const std::u16string&)
{
    const auto stream = StreamArg(context, 0);
    std::int64_t size = 0;
    try {
        size = stream->Size();
    } catch (const Exception&) {
        size = 0;
    }
    return TextResult(context, UIntToStr(static_cast<std::uint32_t>(size)));
}

TCommandResult StreamCreate(TCommandContext& context, const std::u16string&)
{
    const std::int32_t size = IntArg(context, 0);
    const std::int32_t initialValue = HasArg(context, 1) ? IntArg(context, 1) : 0;
    if (size < 0)
        throw EArgumentOutOfRangeException(u"stream create: the size must not be negative, got " + IntToStr(size));
    if (size > kMaxHeldItemSize)
        throw EArgumentOutOfRangeException(u"stream create: the size must not pass " + IntToStr(kMaxHeldItemSize) +
                                           u" bytes, got " + IntToStr(size));
    TBytes bytes;
    ReserveBytes(bytes, static_cast<std::size_t>(size));
    bytes.resize(static_cast<std::size_t>(size), static_cast<std::uint8_t>(initialValue));
    return StreamResult(context, std::move(bytes));
}

// Appends to the first stream itself, so every variable that holds it sees
// the longer stream; the result holds that same stream. The second stream is
// read whole first, so a stream appended to itself doubles.
TCommandResult StreamAppend(TCommandContext& context, const std::u16string&)
{
    const TVariablePtr first = context.ReadVariableStack(0);
    const auto target = first->GetValueAsStream();
    const auto source = StreamArg(context, 1);
    if (dynamic_cast<TMemoryStream*>(target.Get())) TMemoryStream::CheckSize(target->Size() + source->Size());
    const TBytes tail = AllBytes(*source);
    target->Seek(0, TSeekOrigin::soEnd);
    target->WriteBuffer(tail);
    target->SetPosition(0);
    return Result(context, MakeSmart<TStreamCommandVariable>(target));
}

// The first differing byte pair's difference (first minus second), else the
// difference of the sizes.
TCommandResult StreamCompare(TCommandContext& context, const std::u16string&)
{
    const TBytes first = AllBytes(*StreamArg(context, 0));
    const TBytes second = AllBytes(*StreamArg(context, 1));
    return IntResult(context, CompareStreamBytes(first, second));
}

std::int64_t CompareStreamBytes(TByteView first, TByteView second)
{
    const std::size_t n = std::min(first.size(), second.size());
    for (std::size_t i = 0; i < n; ++i)
        if (first[i] != second[i]) return static_cast<std::int64_t>(first[i]) - second[i];
    return static_cast<std::int64_t>(first.size()) - static_cast<std::int64_t>(second.size());
}

} // namespace kestrun::tool
