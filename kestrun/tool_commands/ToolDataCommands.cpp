// The tool set's data commands: run-length coding of streams, SHA-256,
// protocol messages, numbers as bytes and hex, version texts, packet dumps as
// CSV files and the transport statistics of the default pad.

#include "archive/WriteBackStream.h"
#include "tool_commands/ToolHandlers.h"

#include "archive/Archive.h"
#include "base/ByteTools.h"
#include "base/Exceptions.h"
#include "base/HeldItemBound.h"
#include "base/MyTools.h"
#include "base/Stream.h"
#include "base/StringList.h"
#include "base/Text.h"
#include "crypto/HashStream.h"
#include "image/RleCoder.h"
#include "interpreter/ArrayCommandVariable.h"
#include "interpreter/CommandContext.h"
#include "interpreter/CommandTable.h"
#include "interpreter/StreamCommandVariable.h"
#include "interpreter/StructCommandVariable.h"
#include "interpreter/VersionCommandVariable.h"
#include "pad_commands/PadContract.h"
#include "padcom/HidDevice.h"
#include "padcom/PadCom.h"
#include "padcom/QelPadComTypes.h"
#include "padcom/SspTools.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>

namespace kestrun::tool {

namespace {

TSmartPointer<TStream> StreamArg(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index)->GetValueAsStream();
}

TCommandResult WriteStream(TCommandContext& context, TSmartPointer<TStream> stream)
{
    stream->SetPosition(0);
    return Result(context, MakeSmart<TStreamCommandVariable>(std::move(stream)));
}

TVariablePtr Struct(TNamedCommandVariableArray members)
{
    return MakeSmart<TStructCommandVariable>(std::move(members));
}

TBytes AllBytes(TStream& stream)
{
    stream.SetPosition(0);
    return stream.ReadAll();
}

// The one message at the start of the bytes; a stream that holds no whole
// message is refused, naming what is missing.
TSspMessage ParseSsp(const TBytes& bytes, const std::u16string& command)
{
    TSspMessage message;
    if (message.Parse(bytes, 0)) {
        const std::u16string size = UIntToStr(bytes.size());
        if (!message.Header.IsValid) throw Exception(command + u": no SSP message header in " + size + u" bytes");
        throw Exception(command + u": incomplete SSP message: " + size + u" of " +
                        UIntToStr(message.Header.GetMessageLength()) + u" bytes");
    }
    return message;
}

} // namespace

// ---- run-length coding ----

// All whole units of the source through the coder into a new stream; the
// bytes of a last, incomplete unit are left out.
TCommandResult RleEncode(TCommandContext& context, const std::u16string&)
{
    const auto source = StreamArg(context, 0);
    const std::uint32_t dataBits = context.ReadVariableStack(1)->GetValueAsCardinal();
    const std::uint32_t counterBits = context.ReadVariableStack(2)->GetValueAsCardinal();
    const std::uint32_t indicator = context.ReadVariableStack(3)->GetValueAsCardinal();
    TSmartPointer<TStream> target = MakeSmart<TMemoryStream>();
    {
        RleCoder::TRleEncoder encoder(target, dataBits, counterBits, indicator);
        encoder.CopyFrom(*source, source->Size());
        encoder.Flush();
    }
    return WriteStream(context, target);
}

namespace {

// Takes the bytes written to it and keeps only their number: the decoded
// size of run-length data is measured before any memory is taken for it.
class TCountingSink : public TStream {
public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t count) override
    {
        m_size += count;
        return count;
    }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return m_size; }
    std::int64_t GetSize() override { return m_size; }

private:
    std::int64_t m_size = 0;
};

} // namespace

// Coded data that ends inside a unit or a run is refused rather than
// handed back cut short, and so is data that decodes to more than a stream
// may hold. The data is decoded twice: first only counted, so that data
// past the bound is refused before its memory is taken, then into a block of
// the size counted. A stop request ends either pass within 64 KiB of
// output: the command then fails and hands back nothing.
TCommandResult RleDecode(TCommandContext& context, const std::u16string&)
{
    const auto source = StreamArg(context, 0);
    const std::uint32_t dataBits = context.ReadVariableStack(1)->GetValueAsCardinal();
    const std::uint32_t counterBits = context.ReadVariableStack(2)->GetValueAsCardinal();
    const std::uint32_t indicator = context.ReadVariableStack(3)->GetValueAsCardinal();
    const auto decode = [&](TSmartPointer<TStream> target) {
        RleCoder::TRleDecoder decoder(std::move(target), dataBits, counterBits, indicator);
        decoder.LimitOutput(kMaxHeldItemSize);
        decoder.StopWhen([&context] { return context.Terminating(); });
        source->SetPosition(0);
        decoder.CopyFrom(*source, source->Size());
        if (decoder.Stopped()) return false;
        decoder.Finish();
        return true;
    };
    const auto counter = MakeSmart<TCountingSink>();
    const auto target = MakeSmart<TMemoryStream>();
    bool done = decode(counter);
    if (done) {
        target->Reserve(counter->Size());
        done = decode(target);
    }
    if (!done) {
        context.Logger()->PrintLn(u"rle decode: terminated");
        return CRFailure;
    }
    return WriteStream(context, target);
}

// ---- hashing ----

TCommandResult Sha256Hash(TCommandContext& context, const std::u16string&)
{
    const auto source = StreamArg(context, 0);
    TSha256HashStream hash;
    // A stop request ends the reading between two portions.
    if (!hash.CopyFromStoppable(*source, 0, [&context] { return context.Terminating(); })) {
        context.Logger()->PrintLn(u"sha256 hash: terminated");
        return CRFailure;
    }
    return StreamResult(context, hash.GetHash());
}

// ---- protocol messages ----

TCommandResult SspCreate(TCommandContext& context, const std::u16string&)
{
    const std::int32_t componentId = context.ReadVariableStack(0)->GetValueAsInteger();
    const auto payload = StreamArg(context, 1);
    const std::int64_t size = payload->Size();
    TSspMessage message;
    std::uint8_t* data =
        message.InitialiseSspMessage(static_cast<std::int32_t>(std::min<std::int64_t>(size, INT32_MAX)), componentId);
    payload->SetPosition(0);
    payload->ReadBuffer(data, size);
    return StreamResult(context, message.Generate());
}

TCommandResult SspDump(TCommandContext& context, const std::u16string&)
{
    const TSspMessage message = ParseSsp(AllBytes(*StreamArg(context, 0)), u"ssp dump");
    LogSspMessage(context.Logger(), message);
    return CRSuccess;
}

TCommandResult SspGetPayload(TCommandContext& context, const std::u16string&)
{
    const TSspMessage message = ParseSsp(AllBytes(*StreamArg(context, 0)), u"ssp get payload");
    return StreamResult(context, message.Payload);
}

// ---- numbers and versions ----

TCommandResult NumberToBytes(TCommandContext& context, const std::u16string&)
{
    const auto number = static_cast<std::uint32_t>(context.ReadVariableStack(0)->GetValueAsInteger());
    TSmartPointerArray<TAbstractCommandVariable> elements;
    for (int i = 0; i < 4; ++i)
        elements.push_back(MakeSimpleVariable(u"$" + IntToHex((number >> (8 * i)) & 0xFF, 2)));
    return Result(context, MakeSmart<TArrayCommandVariable>(std::move(elements)));
}

TCommandResult NumberToHex(TCommandContext& context, const std::u16string&)
{
    return TextResult(context, u"$" + IntToHex(context.ReadVariableStack(0)->GetValueAsCardinal(), 8));
}

TVersionParts SplitVersion(const std::u16string& text)
{
    const auto parts = SplitStringLimited(u".", text, 0);
    if (parts->Count() < 4) throw TVersionCommandVariable::TextLacksPart(text);
    TVersionParts version;
    version.major = parts->Strings(0);
    const std::u16string& second = parts->Strings(1);
    version.patch = parts->Strings(2);
    version.revision = parts->Strings(3);
    const std::size_t p = second.find_first_not_of(u"0123456789");
    if (p != std::u16string::npos) {
        version.minor = second.substr(0, p);
        version.manufacturer = second.substr(p);
    }
    return version;
}

TCommandResult VersionSplit(TCommandContext& context, const std::u16string&)
{
    const TVersionParts v = SplitVersion(context.ReadVariableStack(0)->GetValueAsString());
    return Result(context, Struct({{u"Major", MakeSimpleVariable(v.major)},
                                   {u"Minor", MakeSimpleVariable(v.minor)},
                                   {u"Patch", MakeSimpleVariable(v.patch)},
                                   {u"Revision", MakeSimpleVariable(v.revision)},
                                   {u"Manufacturer", MakeSimpleVariable(v.manufacturer)}}));
}

// ---- packet dumps ----

std::string PacketDumpCsvLine(std::uint32_t recordNumber, const std::uint8_t* record)
{
    std::u16string line = UIntToStr(recordNumber) + u"; " + IntToHex(record[0], 2);
    for (int k = 0; k < 16; ++k) {
        const std::uint8_t* group = record + 1 + 4 * k;
        const auto value = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(group[0]) | static_cast<std::uint32_t>(group[1]) << 8 |
            static_cast<std::uint32_t>(group[2]) << 16 | static_cast<std::uint32_t>(group[3]) << 24);
        line += u"; " + IntToStr(value) + u"; " + BytesToHex(group, 4, true);
    }
    return Utf16ToUtf8(line) + "\r\n";
}

// One CSV line for each whole record of 65 bytes; a shorter tail is left
// out. The file is UTF-8 with a byte-order mark and CR LF line ends. A stop
// request ends the conversion within 64 KiB of the dump: the command then
// logs "terminated" and fails, and, as after a failed read or write, the CSV
// file is given up rather than left half-written (a file that existed keeps
// its content). The dump itself as the CSV file is refused.
TCommandResult PacketDumpToCsv(TCommandContext& context, const std::u16string&)
{
    const std::u16string dumpName = context.ReadVariableStack(0)->GetValueAsString();
    const std::u16string csvName = context.ReadVariableStack(1)->GetValueAsString();
    TArchive& archive = *context.Archive();
    const auto dump = archive.OpenItem(dumpName, omRead);
    RefuseSourceAsDestination(archive, dumpName, csvName);
    TSmartPointer<TStream> csv = archive.CreateItem(csvName);
    constexpr std::uint32_t kRecordsPerStopCheck = 65536 / kPacketDumpRecordSize;
    try {
        static const std::uint8_t kByteOrderMark[] = {0xEF, 0xBB, 0xBF};
        csv->WriteBuffer(kByteOrderMark, sizeof kByteOrderMark);
        std::uint8_t record[kPacketDumpRecordSize];
        for (std::uint32_t number = 0;; ++number) {
            if (number % kRecordsPerStopCheck == 0 && context.Terminating()) {
                DropHalfWrittenItem(archive, csvName, csv);
                context.Logger()->PrintLn(u"packet dump to csv: terminated");
                return CRFailure;
            }
            std::int64_t got = 0;
            while (got < kPacketDumpRecordSize) {
                const std::int64_t n = dump->Read(record + got, kPacketDumpRecordSize - got);
                if (n <= 0) break;
                got += n;
            }
            if (got < kPacketDumpRecordSize) break;
            const std::string line = PacketDumpCsvLine(number, record);
            csv->WriteBuffer(line.data(), static_cast<std::int64_t>(line.size()));
        }
        FlushWriteBack(*csv);
    } catch (...) {
        DropHalfWrittenItem(archive, csvName, csv);
        throw;
    }
    context.Logger()->PrintLn(u"convert done.");
    return CRSuccess;
}

// ---- transport statistics ----

TCommandResult TransportStatisticsGet(TCommandContext& context, const std::u16string&)
{
    const auto statistics = pad::DefaultPad(context)->Device()->GetStatistics();
    const AHidDeviceStatistics& s = *statistics;
    auto number = [](std::uint32_t value) { return MakeSimpleVariable(UIntToStr(value)); };
    return Result(context, Struct({
                               {u"Type", MakeSimpleVariable(u"physical")},
                               {u"Stats", Struct({{u"BytesSent", number(s.BytesSent())},
                                                  {u"BytesReceived", number(s.BytesReceived())},
                                                  {u"SetFeatureCalls", number(s.SetFeatureCalls())},
                                                  {u"GetFeatureCalls", number(s.GetFeatureCalls())},
                                                  {u"ReadFileCalls", number(s.ReadFileCalls())},
                                                  {u"WriteFileCalls", number(s.WriteFileCalls())},
                                                  {u"FailedSetFeatureCalls", number(s.FailedSetFeatureCalls())},
                                                  {u"FailedGetFeatureCalls", number(s.FailedGetFeatureCalls())},
                                                  {u"FailedWriteFileCalls", number(s.FailedWriteFileCalls())},
                                                  {u"FailedReadFileCalls", number(s.FailedReadFileCalls())}})},
                           }));
}

TCommandResult TransportStatisticsReset(TCommandContext& context, const std::u16string&)
{
    pad::DefaultPad(context)->Device()->GetStatistics()->Reset();
    return CRSuccess;
}

} // namespace kestrun::tool
