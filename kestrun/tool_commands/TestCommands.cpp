// The test commands (first word "test"): self-tests of building blocks run
// from a script. Most write what they find to the context's log.

#include "tool_commands/TestCommands.h"

#include "archive/RelationHandler.h"
#include "base/ByteTools.h"
#include "base/Exceptions.h"
#include "base/HeldFileChanges.h"
#include "base/HeldItemBound.h"
#include "base/LinkedListFifo.h"
#include "base/MyTools.h"
#include "base/RandomWriteFifo.h"
#include "base/ReplacingFileStream.h"
#include "base/SmartPointer.h"
#include "base/StopWatch.h"
#include "base/Stream.h"
#include "base/StringList.h"
#include "base/Text.h"
#include "dialog/JxUiDriver.h"
#include "interpreter/CommandContext.h"
#include "interpreter/CommandTable.h"
#include "pad_commands/PadComPort.h"
#include "pad_commands/PadContract.h"
#include "padcom/ByteBuffer.h"
#include "padcom/Crc8.h"
#include "padcom/PadCom.h"
#include "padcom/QelPadComTypes.h"
#include "padcom/TokenProcessor.h"
#include "serial/ComPerformance.h"
#include "serial/SerialPort.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace kestrun {

namespace {

// index counts the $ parameters of the command's syntax from the left, starting at 0. In "test com
// $comPortName performance $byteCount $chunkSize" the port name is 0 and the chunk size is 2.
std::u16string Param(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index)->GetValueAsString();
}

// The quotes make empty text and blanks at the ends visible in the log. Quotes inside the text are
// not escaped, so the output is for reading, not for parsing back.
std::u16string Quoted(const std::u16string& text)
{
    return u"\"" + text + u"\"";
}

// printf-style formatting of plain numbers into the log's text.
template <class... TArgs>
std::u16string Format(const char* format, TArgs... args)
{
    // snprintf stays within the buffer: text longer than 127 characters is cut there, as the last
    // place is kept for the closing zero. The arguments go through C varargs, so each must match
    // its conversion; %d needs an int, not a 64-bit value.
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return AsciiToUtf16(buffer);
}

// The host file system, relative to the process's current folder: "\"
// separates folders as "/" does.
std::u16string HostName(std::u16string name)
{
    for (char16_t& c : name)
        if (c == u'\\') c = u'/';
    return name;
}

// ---- relations ----

TRelation SampleRelation(const std::u16string& number, const std::u16string& from, const std::u16string& to)
{
    // The three texts run through the fields so that one relation stays consistent in itself. With
    // "1", "1.40" and "1.50" the id is fwUpdate1, baseVersion is 1.40E.0.0, targetVersion is
    // 1.50E.0.0 and the script lies at /fwUpdate1/updateScript.scr. The button's path has no
    // number, so the sample relations share it.
    TRelation relation;
    relation.Id = u"fwUpdate" + number;
    relation.TypeName = u"FW_UPDATE_RESSOURCE";
    relation.MetaInformations = {
        {u"en", u"Firmware Update " + from + u" to " + to,
         u"Updates Orbiline Standard pads running firmware version " + from + u" to the new " + to + u" firmware."},
        {u"de", u"Firmware Update " + from + u" nach " + to,
         u"Aktualisiert Orbiline Standard Pads, die momentan mit einer Firmware der Version " + from +
             u" laufen, auf die neue " + to + u" Firmware."}};
    relation.Attributes = {{u"baseVersion", from + u"E.0.0"}, {u"targetVersion", to + u"E.0.0"}};
    relation.Items = {{u"updateScript", u"FW_UPDATE_ENTRY", u"/fwUpdate" + number + u"/updateScript.scr"},
                      {u"buttonOk", u"FW_UPDATE_RESSOURCE", u"/fwRessources/buttonOk.img"}};
    return relation;
}

// Written beside the target and renamed into place, so a failure leaves the
// old file (or none).
void WriteHostFile(const std::u16string& fileName, const std::vector<std::uint8_t>& bytes)
{
    TReplacingFileStream file(HostFileAccess(fileName));
    file.WriteBuffer(bytes);
    // Commit must stay the last step, after the whole buffer is written; an exception before it
    // leaves the function without replacing the target.
    file.Commit();
}

// Writes two sample relations that form a chain, 1.40 to 1.50 and 1.50 to 1.60. The document is
// built fully in memory first, so an error while it is composed does not touch the file.
// RelationReadCommand can list the result.
TCommandResult RelationCreateCommand(TCommandContext& context, const std::u16string&)
{
    TMemoryStream document;
    TRelationHandler::WriteRelations(document,
                                     {SampleRelation(u"1", u"1.40", u"1.50"), SampleRelation(u"2", u"1.50", u"1.60")});
    WriteHostFile(HostName(Param(context, 0)), document.Bytes());
    return CRSuccess;
}

// Parses the whole file before it logs anything, so a file that makes ReadRelations throw yields
// no partial listing. An empty array logs nothing and still counts as success.
TCommandResult RelationReadCommand(TCommandContext& context, const std::u16string&)
{
    TFileStream file(HostFileAccess(HostName(Param(context, 0))), TFileMode::fmOpenRead);
    const TRelationArray relations = TRelationHandler::ReadRelations(file);
    TLogger& log = *context.Logger();
    for (const TRelation& relation : relations) {
        log.PrintLn(u"Relation: id: " + Quoted(relation.Id) + u" type: " + Quoted(relation.TypeName));
        // Each AddMargin(2) is matched by an AddMargin(-2), because the margin belongs to the
        // context's logger, which is used after this command too. If the id line stands at margin
        // 0, attributes stand at 2 and their values at 4. An early return or continue inside the
        // loop would leave later output indented.
        log.AddMargin(2);
        for (const auto& meta : relation.MetaInformations) {
            log.PrintLn(u"MetaInfo: Language: " + Quoted(meta.Language));
            log.AddMargin(2);
            log.PrintLn(u"Name:        " + Quoted(meta.Name));
            log.PrintLn(u"Description: " + Quoted(meta.Description));
            log.AddMargin(-2);
        }
        for (const auto& attribute : relation.Attributes) {
            log.PrintLn(u"Attribute: Name: " + Quoted(attribute.Name));
            log.AddMargin(2);
            log.PrintLn(u"Value: " + Quoted(attribute.Value));
            log.AddMargin(-2);
        }
        for (const auto& item : relation.Items) {
            log.PrintLn(u"Item: Id: " + Quoted(item.Id) + u" type: " + Quoted(item.TypeName));
            log.AddMargin(2);
            log.PrintLn(u"Location: " + Quoted(item.Location));
            log.AddMargin(-2);
        }
        log.AddMargin(-2);
    }
    return CRSuccess;
}

TCommandResult SmartPointerCommand(TCommandContext& context, const std::u16string&)
{
    context.Logger()->PrintLn(u"test finished");
    return CRSuccess;
}

// ---- the random-write FIFO ----

// A transfer of bytesToWrite bytes through the FIFO in packets, going back
// retransmissionBytes every retransmissionCycle bytes as a resend would; each
// popped packet must equal 0, 1, 2 ... Arguments for which the pushes could
// not make progress are refused before or when they would stall.
TCommandResult RandomWriteFifoCommand(TCommandContext& context, const std::u16string&)
{
    // The five values are read in the order of the syntax and logged before they are checked, so a
    // refused call still shows what it was given.
    const std::int32_t fifoSize = context.ReadVariableStack(0)->GetValueAsInteger();
    const std::int32_t packetSize = context.ReadVariableStack(1)->GetValueAsInteger();
    const std::int32_t bytesToWrite = context.ReadVariableStack(2)->GetValueAsInteger();
    const std::int32_t retransmissionCycle = context.ReadVariableStack(3)->GetValueAsInteger();
    const std::int32_t retransmissionBytes = context.ReadVariableStack(4)->GetValueAsInteger();
    const TLoggerPtr& logger = context.Logger();
    logger->PrintLn(u"RandomWriteFifoTestCommand: ");
    logger->PrintLn(u"  fifoSize:            " + Format("%10d", fifoSize));
    logger->PrintLn(u"  packetSize:          " + Format("%10d", packetSize));
    logger->PrintLn(u"  bytesToWrite:        " + Format("%10d", bytesToWrite));
    logger->PrintLn(u"  retransmissionCycle: " + Format("%10d", retransmissionCycle));
    logger->PrintLn(u"  retransmissionBytes: " + Format("%10d", retransmissionBytes));
    if (fifoSize < 1 || packetSize < 1) throw EArgumentException(u"fifoSize and packetSize must be at least 1");
    if (retransmissionCycle < 1) throw EArgumentException(u"retransmissionCycle must be at least 1");
    if (retransmissionBytes < 0) throw EArgumentException(u"retransmissionBytes must not be negative");
    // The test fills the FIFO before it pops a packet: the FIFO holds
    // fifoSize bytes in blocks of a packet, each block with its bookkeeping,
    // beside three buffers of a packet. That is bounded like any item held
    // in memory, before anything is allocated.
    constexpr std::int64_t kBlockCost = 160;
    // Rounds up to whole blocks, in 64 bits so that the sum cannot overflow. With fifoSize 1000
    // and packetSize 64 it is 1063 / 64 = 16 blocks, and memory is 1000 + 16 * 160 + 3 * 64 = 3752
    // bytes.
    const std::int64_t blocks = (std::int64_t{fifoSize} + packetSize - 1) / packetSize;
    const std::int64_t memory = std::int64_t{fifoSize} + blocks * kBlockCost + 3 * std::int64_t{packetSize};
    CheckHeldItemSize<EArgumentOutOfRangeException>(u"The random write fifo test", memory);

    TBytes expected(static_cast<std::size_t>(packetSize));
    // Byte i holds the low 8 bits of i, so in packets longer than 256 bytes the values start again
    // at 0: byte 300 is 44.
    for (std::int32_t i = 0; i < packetSize; ++i)
        expected[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    TBytes received(static_cast<std::size_t>(packetSize));
    TBytes packet(static_cast<std::size_t>(packetSize));
    TRandomWriteFifo fifo(fifoSize, logger);
    // written and read are positions in the whole stream, not fill levels. Their difference is the
    // number of bytes in flight, and a retransmission moves written back. 64 bits leave room for
    // written to run past bytesToWrite even when that is close to the int32 limit.
    std::int64_t written = 0;
    std::int64_t read = 0;
    std::int64_t nextRetransmission = retransmissionCycle;

    // Captures by reference, so it logs the positions and the packet as they are at the moment of
    // failure, the received bytes first and the expected ones below. The command's result becomes
    // "-1" along with the failure; a good run ends with "0".
    const auto fail = [&] {
        logger->PrintLn(u"wrong bytes received: r: " + IntToStr(bytesToWrite - read) + u" w: " + IntToStr(written));
        LogHexDump(logger, received, packetSize);
        LogHexDump(logger, expected, packetSize);
        TextResult(context, u"-1");
        return CRFailure;
    };
    const auto checkTerminate = [&] {
        if (context.Terminating()) throw Exception(u"the random write fifo test was terminated");
    };
    // A pop that finds no byte at the read pointer counts as a wrong packet:
    // nothing arrived.
    const auto pop = [&] {
        // received is reused for all packets, so after a pop that stored nothing it could still
        // hold the previous good packet and compare equal; the count is therefore tested as well.
        // read advances before the comparison, so the failure log already includes the bad packet.
        const int count = fifo.Pop(received, 0, packetSize);
        read += count;
        return count > 0 && BytesEqual(received, expected);
    };

    // Each round fills the FIFO up to fifo.Size(), then pops a single packet, which makes room for
    // the next pushes. Filling does not look at bytesToWrite, so written may end above it, and the
    // second loop pops what is left. With bytesToWrite 0 or less neither loop runs and the result
    // is "0".
    while (written < bytesToWrite) {
        checkTerminate();
        while (written - read < fifo.Size()) {
            // The address is relative to the read pointer, and the packet's bytes are numbered
            // from there modulo packetSize. With packetSize 4 and 6 bytes in flight the packet is
            // 2, 3, 0, 1. After a step back beyond the read pointer the address is negative; the
            // byte where address + i is 0 still gets the value 0.
            const int address = static_cast<int>(written - read);
            for (std::int32_t i = 0; i < packetSize; ++i)
                packet[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((address + i) % packetSize);
            written += fifo.Push(address, packet, packetSize, 0);
            // With retransmissionCycle 1000 and retransmissionBytes 64, a written of 1024 passes
            // the mark: the mark becomes 2000, written falls to 960, and the next push covers that
            // range again. The mark has to move on as well, or the repeated bytes would pass it
            // again and the transfer would keep going back.
            if (written > nextRetransmission) {
                nextRetransmission += retransmissionCycle;
                // Going back as far as a whole packet before the read pointer
                // stores nothing ever again.
                const std::int64_t inFlight = written - read;
                // With 10 bytes in flight and packetSize 64, going back 73 is accepted: the next
                // packet starts at address -63 and its last byte lands on the read pointer. Going
                // back 74 would put that last byte at -1, so it is refused.
                if (retransmissionBytes >= inFlight + packetSize)
                    throw EArgumentException(u"retransmissionBytes: " + IntToStr(retransmissionBytes) +
                                             u" reach back beyond the " + IntToStr(inFlight) +
                                             u" bytes in flight and a packet: the transfer cannot go on");
                written -= retransmissionBytes;
            }
        }
        if (!pop()) return fail();
    }
    // Nothing is pushed any more, so each pop must bring read closer to written. A pop without
    // bytes fails the test here instead of repeating for ever.
    while (read < written) {
        checkTerminate();
        if (!pop()) return fail();
    }
    return TextResult(context, u"0");
}

// ---- small blocks ----

TCommandResult Crc8Command(TCommandContext& context, const std::u16string&)
{
    TBytes bytes;
    const auto parts = SplitString(Param(context, 0), u" ", false);
    for (int i = 0; i < parts->Count(); ++i) {
        // Repeated blanks give empty parts, which are skipped. The "$" in front has the part read
        // as hex, and only its low byte is kept: "01 AA 1FF" gives the bytes 01, AA and FF.
        const std::u16string part = (*parts)[i];
        if (part.empty()) continue;
        bytes.push_back(static_cast<std::uint8_t>(StrToInt64(u"$" + part) & 0xFF));
    }
    const TCrc8 crc(7);
    return TextResult(context, u"$" + IntToHex(crc.GetCrc8(bytes), 2));
}

// Takes a value through item, wrapper and smart pointers: 10 bytes of 255 are stored, reached
// again through the item, overwritten with 0 and copied out. Nothing is logged; the command
// succeeds when no step throws.
TCommandResult LinkedListFifoCommand(TCommandContext&, const std::u16string&)
{
    using TWrapper = TValueWrapper<TBytes>;
    const auto item = MakeSmart<TLinkedListFifoItem<TWrapper>>(MakeSmart<TWrapper>(TBytes(10, 255)));
    const TSmartPointer<TWrapper> wrapper = item->Value();
    for (auto& byte : wrapper->Value())
        byte = 0;
    const TBytes bytes = wrapper->Value();
    (void)bytes;
    return CRSuccess;
}

TCommandResult SplitDevidedStringCommand(TCommandContext& context, const std::u16string&)
{
    TStringList parts;
    // The text, the opening mark and the closing mark are passed in the order of the syntax. For
    // the example in the command's help text, with < and > as marks, the log shows " 0: test <t>"
    // and " 1: t1": an inner pair stays inside its part.
    ExtractEnclosed(Param(context, 0), Param(context, 1), Param(context, 2), parts);
    for (int i = 0; i < parts.Count(); ++i)
        context.Logger()->PrintLn(Format("%2d: ", i) + parts[i]);
    return CRSuccess;
}

TCommandResult KivCommand(TCommandContext&, const std::u16string&)
{
    return CRSuccess;
}

// ---- the dialog driver ----

// The driver configuration that both dialog-driver tests read, relative to
// the process's current folder.
constexpr char16_t kDriverConfiguration[] = u"driver/config.xml";

// The file is read whole and decoded here, so the driver is handed UTF-16 text whatever bytes the
// file holds. Both callers do this before they create a dialog driver, so an exception while
// reading ends the command before that step.
std::u16string ReadDriverConfiguration()
{
    TMemoryStream file;
    file.LoadFromFile(kDriverConfiguration);
    return DecodeXmlTextBytes(file.Bytes());
}

// The driver's log texts reach the context's logger as they come.
TLoggingCallBackProcedure DriverLog(const TCommandContext& context)
{
    // The lambda keeps its own copy of the logger pointer and no reference to the context, so the
    // callback does not depend on how long the context lives.
    return [logger = context.Logger()](std::u16string_view text) {
        if (logger) logger->Print(text);
    };
}

// Waits `ms` milliseconds in short steps; false as soon as the script is
// asked to stop.
bool Pause(TCommandContext& context, int ms)
{
    // Pause with 25 ms sleeps 10, 10 and 5, so a stop is noticed after about one step. The check
    // behind the loop covers a stop that came during the last step; with ms 0 it is the only one.
    for (int waited = 0; waited < ms; waited += 10) {
        if (context.Terminating()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, ms - waited)));
    }
    return !context.Terminating();
}

// Gives the pauses of the dialog test one common ending: the log line and the failure that the
// caller returns.
TCommandResult Terminated(TCommandContext& context)
{
    context.Logger()->PrintLn(u"test jxUiDriver: terminated");
    return CRFailure;
}

// A dialog run on the default pad: the running state's "event" variable is
// polled until it says "ok", "repeat" (run again) or "cancel". The poll and
// the pauses end the command with a failure when the script is asked to stop.
TCommandResult JxUiDriverCommand(TCommandContext& context, const std::u16string&)
{
    const TLoggerPtr& logger = context.Logger();
    TJxUiDriver driver(DriverLog(context));
    driver.SayHello(u"aha ;)");
    const std::u16string configuration = ReadDriverConfiguration();
    // The order counts: first the driver's handle d, then its configuration, then the dialog's id
    // looked up by name. The calls below pass both numbers along.
    const std::uint32_t d = driver.CreateDialogDriver();
    driver.DriverSetConfiguration(d, configuration);
    const std::uint32_t dialog = driver.DriverGetDialogId(d, u"RootDialog");
    const TSmartPointer<TPadCom> pad = pad::DefaultPad(context);
    // Declared outside the loops because the do condition and the branch for "cancel" read the
    // last event after the poll has ended.
    std::u16string value;
    do {
        driver.DialogSetCurrentState(d, dialog, driver.DialogGetStateIdByName(d, dialog, u"Prepared"));
        pad->SetMode(0);
        // This state is found by its type, not by a name. The same id then serves the switch and
        // the lookup of the state's event variable, so the poll watches the state that was just
        // entered.
        const std::uint32_t running = driver.DialogGetStateIdByType(d, dialog, 3);
        driver.DialogSetCurrentState(d, dialog, running);
        const std::uint64_t event = driver.StateGetVariableId(d, dialog, running, u"event");
        for (;;) {
            if (!Pause(context, 200)) return Terminated(context);
            // The variable is set to "none" right after it is read, so that one event is not taken
            // twice, not even by the next run after "repeat". Any other value, "none" included, is
            // only logged and the poll goes on.
            value = driver.VariableGetValue(d, event);
            driver.VariableSetValue(d, event, u"none");
            logger->PrintLn(u"value = " + value);
            if (SameText(value, u"ok") || SameText(value, u"repeat") || SameText(value, u"cancel")) break;
        }
    } while (SameText(value, u"repeat"));
    pad->EnableDrawing(0);
    // EnableDrawing(0) has run for both outcomes by now. "cancel" goes straight to the state of
    // type 0 and counts as success, not as failure; "ok" goes on with the picture and the dialogs
    // below.
    if (SameText(value, u"cancel")) {
        driver.DialogSetCurrentState(d, dialog, driver.DialogGetStateIdByType(d, dialog, 0));
        return CRSuccess;
    }
    const std::uint32_t after = driver.DialogGetStateIdByName(d, dialog, u"AfterRunning");
    driver.DialogSetCurrentState(d, dialog, after);
    // The UTF-16 text "png" with its zero, then the picture's bytes.
    TBytes foreground = {0x70, 0x00, 0x6E, 0x00, 0x67, 0x00, 0x00, 0x00};
    TMemoryStream picture;
    picture.LoadFromFile(u"./driver/fg.png");
    // The type name fills the first 8 bytes, each letter with its low byte first, so the picture
    // starts at byte 8. The joined value goes into a variable of AfterRunning before the switch to
    // Dialog1.
    foreground.insert(foreground.end(), picture.Bytes().begin(), picture.Bytes().end());
    driver.VariableSetValueRaw(d, driver.StateGetVariableId(d, dialog, after, u"dialog1Foreground"), foreground);
    driver.DialogSetCurrentState(d, dialog, driver.DialogGetStateIdByName(d, dialog, u"Dialog1"));
    // Each of the states that follow stays for a second. A stop in that time ends the command at
    // once, and the final switch to the state of type 0 is then not made.
    if (!Pause(context, 1000)) return Terminated(context);
    driver.DialogSetCurrentState(d, dialog, driver.DialogGetStateIdByName(d, dialog, u"Dialog2"));
    if (!Pause(context, 1000)) return Terminated(context);
    driver.DialogSetCurrentState(d, dialog, driver.DialogGetStateIdByType(d, dialog, 4));
    if (!Pause(context, 1000)) return Terminated(context);
    driver.DialogSetCurrentState(d, dialog, driver.DialogGetStateIdByType(d, dialog, 0));
    logger->PrintLn(u"current state = " + UIntToStr(driver.DialogGetCurrentState(d, dialog)));
    return CRSuccess;
}

// Asks for no pad and waits for nothing: it switches the dialog to Running and directly on to
// IdleState, both found by name. Each step is logged before it is made, so texts the driver logs
// during a switch appear below the step they belong to.
TCommandResult JxUiDriver2Command(TCommandContext& context, const std::u16string&)
{
    const TLoggerPtr& logger = context.Logger();
    TJxUiDriver driver(DriverLog(context));
    const std::u16string configuration = ReadDriverConfiguration();
    const std::uint32_t d = driver.CreateDialogDriver();
    driver.DriverSetConfiguration(d, configuration);
    const std::uint32_t dialog = driver.DriverGetDialogId(d, u"RootDialog");
    logger->PrintLn(u"setting to running");
    driver.DialogSetCurrentState(d, dialog, driver.DialogGetStateIdByName(d, dialog, u"Running"));
    logger->PrintLn(u"setting to idle");
    driver.DialogSetCurrentState(d, dialog, driver.DialogGetStateIdByName(d, dialog, u"IdleState"));
    return CRSuccess;
}

// ---- byte buffer and token processor demonstrations ----

void Dump(const TLoggerPtr& logger, const std::u16string& title, TByteView bytes)
{
    logger->PrintLn(title);
    LogHexDump(logger, bytes);
    logger->PrintLn(u"");
}

// Dumps the buffer after each change. The 10 bytes of a and 4 of b make 14; 37 goes in at 5,
// between 05 and 06; deleting 5 bytes at 0 then leaves 10, starting with 37. The outcome is read
// from the log, as the command compares nothing itself.
TCommandResult ByteBufferCommand(TCommandContext& context, const std::u16string&)
{
    const TLoggerPtr& logger = context.Logger();
    TByteBuffer buffer(0);
    const TBytes a = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x00};
    const TBytes b = {0x0B, 0x16, 0x21, 0x2C};
    const TBytes c = {0x37};
    Dump(logger, u"adding:", a);
    buffer.Add(a);
    Dump(logger, u"buffer:", buffer.Buffer());
    Dump(logger, u"adding:", b);
    buffer.Add(b);
    Dump(logger, u"buffer:", buffer.Buffer());
    Dump(logger, u"inserting at 5:", c);
    buffer.Insert(c, 5);
    Dump(logger, u"buffer:", buffer.Buffer());
    Dump(logger, u"deleting 5 at 0:", c);
    buffer.Delete(0, 5);
    Dump(logger, u"buffer:", buffer.Buffer());
    return CRSuccess;
}

// The samples in TokenProcessorCommand hold this token high byte first, as AA 55. The plain sample
// has AA followed by FF instead, which begins like the token but is none.
constexpr std::uint16_t kTestToken = 0xAA55;

// Runs one generator or parser call per title and logs source, counts and target in one layout.
// The caller passes the generator in, so its state can carry over from one call to the next, while
// Parse makes a new parser each time.
class TTokenDemo {
public:
    explicit TTokenDemo(TLoggerPtr logger) : m_logger(std::move(logger)) {}

    void Group(const std::u16string& title)
    {
        m_logger->PrintLn(u"");
        m_logger->PrintLn(title);
        m_logger->PrintLn(u"==============");
        m_logger->PrintLn(u"");
    }

    void Generate(const std::u16string& title, TTokenGenerator& generator, const TBytes& source,
                  std::uint32_t targetSize)
    {
        Begin(title);
        Dump(m_logger, u"source:", source);
        std::uint32_t bytesRead = 0;
        // targetSize is the space the generator is told about, not the size of m_target. A smaller
        // value forces the case of a full target; a larger one than the array's 5 bytes must not
        // be passed.
        const std::uint32_t written = generator.Generate(source.data(), static_cast<std::uint32_t>(source.size()),
                                                         m_target.data(), targetSize, bytesRead);
        End(bytesRead, written, nullptr);
    }

    void Action(const std::u16string& title, TTokenGenerator& generator, std::uint32_t targetSize)
    {
        Begin(title);
        m_logger->PrintLn(u"GenerateAction:");
        const std::uint32_t written = generator.GenerateAction(1, m_target.data(), targetSize);
        // An action has no source, so 0 is reported as the bytes read.
        End(0, written, nullptr);
    }

    void Parse(const std::u16string& title, const TBytes& source, std::uint32_t targetSize)
    {
        Begin(title);
        Dump(m_logger, u"source:", source);
        TTokenParser parser(kTestToken);
        std::uint32_t bytesRead = 0;
        std::uint32_t written = 0;
        const std::uint32_t actionId = parser.Parse(source.data(), static_cast<std::uint32_t>(source.size()), bytesRead,
                                                    m_target.data(), targetSize, written);
        End(bytesRead, written, &actionId);
    }

private:
    void Begin(const std::u16string& title)
    {
        // Without this, bytes of the previous case would show up in the dump of a case that writes
        // less.
        m_target.fill(0);
        m_logger->PrintLn(title);
    }
    // actionId is null for generator calls, which have none to report, and its line is then left
    // out. The dump covers all 5 bytes of the target, whatever written says, so places the call
    // left alone show as 00.
    void End(std::uint32_t bytesRead, std::uint32_t written, const std::uint32_t* actionId)
    {
        m_logger->PrintLn(u"_bytesRead:    " + UIntToStr(bytesRead));
        m_logger->PrintLn(u"_bytesWritten: " + UIntToStr(written));
        if (actionId) m_logger->PrintLn(u"_lastActionId: " + UIntToStr(*actionId));
        Dump(m_logger, u"target:", m_target);
    }

    TLoggerPtr m_logger;
    std::array<std::uint8_t, 5> m_target{};
};

TCommandResult TokenProcessorCommand(TCommandContext& context, const std::u16string&)
{
    TTokenDemo demo(context.Logger());
    const TBytes plain = {0x01, 0xAA, 0xFF, 0x04};
    const TBytes token = {0x01, 0xAA, 0x55, 0x04};

    demo.Group(u"GENERATE tests");
    {
        // The cases have a generator of their own unless they continue one another, so nothing
        // left over from a target that was too small reaches an unrelated case.
        TTokenGenerator generator(kTestToken);
        demo.Generate(u"GENERATE enough target space", generator, plain, 5);
    }
    {
        TTokenGenerator generator(kTestToken);
        demo.Generate(u"GENERATE not enough target space", generator, plain, 2);
    }
    {
        TTokenGenerator generator(kTestToken);
        demo.Generate(u"GENERATE with token enough target space", generator, token, 5);
    }
    {
        TTokenGenerator generator(kTestToken);
        demo.Generate(u"GENERATE with token not enough target space after token", generator, token, 4);
    }
    {
        TTokenGenerator generator(kTestToken);
        demo.Generate(u"GENERATE with token not enough target space in token", generator, token, 3);
        // Uses the generator of the call above, whose target was limited to 3 bytes, and hands it
        // the source's last byte, 04. A new generator would know nothing of the interrupted call.
        demo.Generate(u"GENERATE with token not enough target space in token part 2", generator, {0x04}, 3);
    }

    demo.Group(u"ACTION tests");
    {
        TTokenGenerator generator(kTestToken);
        demo.Action(u"ACTION generate enough target space", generator, 5);
    }
    {
        TTokenGenerator generator(kTestToken);
        demo.Action(u"ACTION generate not enough target space", generator, 2);
        // The same generator is asked a second time, so the log shows both calls of an action that
        // met a target of only 2 bytes.
        demo.Action(u"ACTION generate not enough target space 2", generator, 2);
    }

    demo.Group(u"PARSE tests");
    demo.Parse(u"PARSE enough target space", plain, 5);
    demo.Parse(u"PARSE not enough target space", plain, 2);
    // The samples with a token differ in the byte behind it: 00 here and in the next two cases, 01
    // in the last one. The logged action ids can be compared between them.
    demo.Parse(u"PARSE with token enough target space", {0x01, 0xAA, 0x55, 0x00, 0x04}, 5);
    demo.Parse(u"PARSE with token not enough target space after token", {0x01, 0xAA, 0x55, 0x00, 0x04}, 3);
    demo.Parse(u"PARSE with token not enough target space in token", {0x01, 0xAA, 0x55, 0x00, 0x04}, 2);
    demo.Parse(u"PARSE with token enough target space", {0x01, 0xAA, 0x55, 0x01, 0x04}, 5);
    return CRSuccess;
}

// ---- serial throughput ----

TCommandResult ComPerformanceCommand(TCommandContext& context, const std::u16string&)
{
    const std::u16string portName = Param(context, 0);
    const std::int64_t byteCount = context.ReadVariableStack(1)->GetValueAsInt64();
    const std::int64_t chunkSize = context.ReadVariableStack(2)->GetValueAsInt64();
    // The sizes are refused before the pad is asked.
    if (byteCount < 4 || chunkSize < 4 || byteCount > kComPerformanceMaxBytes)
        PlanComPerformance(byteCount, chunkSize, 0);
    std::uint16_t payloadLength = 0;
    pad::DefaultPad(context)->SspGetMaximumPayloadLength(payloadLength);
    // This plan uses the payload length that the pad reported; the 0 passed above serves only
    // sizes that are to be refused.
    const TComPerformancePlan plan = PlanComPerformance(byteCount, chunkSize, payloadLength);

    const TLoggerPtr& logger = context.Logger();
    logger->PrintLn(u"comPortName:          " + portName);
    logger->PrintLn(u"bytesToSend:          " + IntToStr(plan.bytesToSend));
    logger->PrintLn(u"chunkSize:            " + IntToStr(plan.chunkSize));
    logger->PrintLn(u"maximumPayloadLength: " + IntToStr(plan.maximumPayloadLength));
    logger->PrintLn(u"maximumPacketSize:    " + IntToStr(plan.maximumPacketSize));
    logger->PrintLn(u"sspPayloadSize:       " + IntToStr(plan.sspPayloadSize));
    logger->PrintLn(u"messages per chunk:   " + IntToStr(plan.messagesPerChunk));
    logger->PrintLn(u"chunks to send:       " + IntToStr(plan.chunksToSend));
    logger->PrintLn(u"messages to send:     " + IntToStr(plan.messagesToSend));
    logger->PrintLn(u"");

    TSspMessage message;
    // The planned size has 64 bits and the message takes 32, so it is limited first; a plain cast
    // of a larger value would change it.
    message.InitialiseSspMessage(static_cast<std::int32_t>(std::min<std::int64_t>(plan.sspPayloadSize, INT32_MAX)),
                                 127);
    logger->PrintLn(u"preparing the buffer...");
    // The bytes are prepared and the port is opened before the watch starts, so neither adds to
    // the measured time.
    const TBytes portion = pad::ComPerformancePortion(plan, message);

    logger->PrintLn(u"opening the com port...");
    TSerialPort port;
    port.Open(portName, 256000);
    logger->PrintLn(u"sending the data...");
    TStopWatch watch;
    watch.Start();
    // sent is advanced by SendComChunk, since nothing else in the loop changes it. chunks grows
    // only for a chunk that went out whole, so the two counts can differ when a stop cuts a chunk
    // short.
    std::int64_t sent = 0;
    std::int64_t chunks = 0;
    std::int64_t lastReport = 0;
    // A stop ends the test with its result after the portion in progress; a
    // stop while the line takes nothing leaves no measure: "terminated" and
    // a failure.
    while (sent < plan.bytesToSend && !context.Terminating()) {
        const pad::TComChunkEnd end =
            pad::SendComChunk(port, portion, plan.chunkSize, sent, 5000, [&context] { return context.Terminating(); });
        if (end == pad::TComChunkEnd::lineStopped) {
            logger->PrintLn(u"terminated");
            return CRFailure;
        }
        if (end == pad::TComChunkEnd::whole) ++chunks;
        // lastReport moves by a fixed second, not to the current time, and there is at most one
        // line per chunk. If the first chunk takes 3500 ms, a line follows it and each of the next
        // two quick chunks, until lastReport is 3000; the next line then waits until 4000 has
        // passed.
        if (watch.GetTime() > lastReport + 1000) {
            lastReport += 1000;
            logger->PrintLn(ComProgressLine(watch.GetTime(), chunks, sent, plan.bytesToSend));
        }
    }
    watch.Stop();
    // Read once after the stop, so the last progress line and the returned rate rest on the same
    // time. Closing the port is not part of it.
    const std::int64_t elapsed = watch.GetTime();
    logger->PrintLn(ComProgressLine(elapsed, chunks, sent, plan.bytesToSend));
    port.Close();
    // Milliseconds to bytes per second: 100000 bytes in 4000 ms give 25000. A time of 0 counts as
    // 1 ms, which avoids a division by zero when very little was sent.
    return IntResult(context, sent * 1000 / (elapsed < 2 ? 1 : elapsed));
}

// clang-format off
const TCommandRow kCommands[] = {
    {u"test relation create $fileName", u"Creates a relation xml file.", RelationCreateCommand},
    {u"test relation read $fileName", u"Reads a relation xml file.", RelationReadCommand},
    {u"test smart pointer", u"Tests smart pointers.", SmartPointerCommand},
    {u"test random write fifo $fifoSize $packetSize $bytesToWrite $retransmissionCycle $retransmissionBytes", u"Tests the random write fifo.", RandomWriteFifoCommand},
    {u"test crc8 $value", u"Berechnet den crc8 aus value mit dem CCITT polynom.", Crc8Command},
    {u"test linked list fifo", u"Tests the linked list fifo.", LinkedListFifoCommand},
    {u"test split devided string $src $openId $closeId", u"Splits the $src String. (eg. <test <t>><t1> = test <t> and t1", SplitDevidedStringCommand},
    {u"test jxUiDriver", u"Tests the jxUiDriver", JxUiDriverCommand},
    {u"test jxUiDriver2", u"Tests the jxUiDriver", JxUiDriver2Command},
    {u"test kiv", u"Tests the kiv tools", KivCommand},
    {u"test byte buffer", u"Tests the byte buffer", ByteBufferCommand},
    {u"test token processor", u"Tests the token processor", TokenProcessorCommand},
    {u"test com $comPortName performance $byteCount $chunkSize", u"Sends $byteCount bytes of SSP messages in chunks of $chunkSize bytes through the serial port $comPortName (a device path) at 256000 baud and returns the bytes per second.", ComPerformanceCommand},
};
// clang-format on

} // namespace

// The rows live as long as the program. A handler reads its parameters by position, so reordering
// the $ names in a row's syntax also means changing the indexes in its handler.
TCommandTable TTestCommands::Table() const
{
    return kCommands;
}

} // namespace kestrun
