// The UHT transport test: frames sent to the default pad as special command
// 7, by output report (reinit, numbered messages) or by feature report
// (statistics, whose answer carries the pad's counters).

#include "pad_commands/PadContract.h"
#include "pad_commands/PadHandlers.h"
#include "pad_commands/UhtTest.h"
#include "padcom/ComponentRequest.h"

#include "base/Text.h"
#include "padcom/Crc8.h"
#include "padcom/FeatureCommands.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kestrun::pad {

namespace {

constexpr std::u16string_view kSendFailed = u"DefaultPadCom.SendSpecialCommand failed: res = ";
constexpr std::u16string_view kSendPrefix = u"[UhtTestMessageCountSendMessages] ";
// How long "send messages" waits for the device to get its bytes out.
constexpr auto kDrainLimit = std::chrono::seconds(5);
// The pause between two looks at the device's queue. With the five second limit this makes at most
// about 250 looks.
constexpr auto kDrainPause = std::chrono::milliseconds(20);

// The one CRC-8 calculator of the test frames, made on the first frame.
const TCrc8& FrameCrc()
{
    // A function-local static is built once, on first use, and C++ makes that safe even when two
    // threads send their first frame at the same time.
    static const TCrc8 crc(7);
    return crc;
}

// The system's millisecond tick count, kept to 32 bits.
std::uint32_t TickCount()
{
    // The steady clock does not jump when the system time is changed. The 32-bit count wraps after
    // about 49.7 days, but the unsigned difference of two counts stays right across one wrap.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// The value as four bytes, lowest first: 0x01020304 becomes 04 03 02 01.
TBytes Index32(std::uint32_t value)
{
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

// Sends a frame by feature report; the 65-byte answer, or the failure line.
std::uint8_t Request(TCommandContext& context, std::uint8_t testType, const TBytes& data, TBytes& answer)
{
    // The buffer gets its size before the call, because the callers read fields at fixed offsets,
    // the furthest of them ending at byte 27.
    answer.assign(65, 0);
    return DefaultPad(context)->SendSpecialCommand(special::kUhtTest, UhtTestFrameBuild(testType, data), answer, false);
}

} // namespace

// Builds the header of three bytes followed by the data. Byte 0 ends up as the checksum, byte 1 is
// the length of the whole frame and byte 2 the test type.
TBytes UhtTestFrameBuild(std::uint8_t testType, const TBytes& data)
{
    // Data beyond kUhtMaxData is cut off without an error. The limit must not pass 252, or the
    // length with its three header bytes would no longer fit in byte 1.
    const std::size_t length = std::min(data.size(), kUhtMaxData);
    TBytes frame(length + 3);
    frame[0] = 0xA5;
    // The length counts the header too: a four-byte message index gives a frame of 7 bytes, and no
    // data gives 3.
    frame[1] = static_cast<std::uint8_t>(length + 3);
    frame[2] = testType;
    std::copy_n(data.begin(), length, frame.begin() + 3);
    // The checksum is taken over the whole frame while byte 0 still holds 0xA5, and then replaces
    // that byte. Whoever checks a frame has to put 0xA5 back first, so the order of these steps
    // must stay.
    frame[0] = FrameCrc().GetCrc8(frame);
    return frame;
}

// Turns the message count and three tick counts into byte totals and rates per second. For 100
// messages with ticks 1000, 1500 and 2000 the data is 5800 and the total 6700 bytes. Adding took
// 500 ms, which gives 11600 and 13400 bytes per second; transmitting took 1000 ms, which gives
// 5800 and 6700.
TUhtSendSummary UhtSendSummary(std::uint32_t messages, std::uint32_t t0, std::uint32_t t1, std::uint32_t t2)
{
    TUhtSendSummary s;
    s.data = messages * 58u;
    s.overhead = messages * 9u;
    s.total = messages * 67u;
    s.addingTime = t1 - t0;
    // A run shorter than one tick would give 0 and a division by zero below, so it counts as one
    // millisecond.
    if (s.addingTime == 0) s.addingTime = 1;
    // Transmitting is measured from t0 and not from t1, so it includes the time spent adding the
    // messages.
    s.transmittingTime = t2 - t0;
    if (s.transmittingTime == 0) s.transmittingTime = 1;
    s.addingDataRate = s.data * 1000u / s.addingTime;
    s.addingTotalRate = s.total * 1000u / s.addingTime;
    s.transmittingDataRate = s.data * 1000u / s.transmittingTime;
    s.transmittingTotalRate = s.total * 1000u / s.transmittingTime;
    return s;
}

TCommandResult UhtTestReinit(TCommandContext& context, THandlerInput)
{
    // The frame has no data, only its three header bytes. The last argument, true, selects the
    // output report, whereas Request passes false for the feature report.
    return Checked(context, kSendFailed,
                   DefaultPad(context)->SendSpecialCommand(special::kUhtTest, UhtTestFrameBuild(kUhtReinit, {}), true));
}

TCommandResult UhtTestPrintStats(TCommandContext& context, THandlerInput)
{
    TBytes answer;
    // The answer is printed only when the request succeeded; otherwise the buffer would still show
    // its zeros as if they were counters.
    if (const std::uint8_t result = Request(context, kUhtStatistics, {}, answer); result != 0)
        return Failure(context, kSendFailed, result);
    LogLine(context, u"TestUht Summary:");
    LogLine(context, u"  TestType:               " + UIntToStr(answer[3]));
    LogLine(context, u"  MessagesProcessedCount: " + UIntToStr(U32At(answer, 4)));
    LogLine(context, u"  TypeUnknownCount:       " + UIntToStr(U32At(answer, 8)));
    LogLine(context, u"  CrcErrorCount:          " + UIntToStr(U32At(answer, 12)));
    return CRSuccess;
}

TCommandResult UhtTestMessageCountSendMessages(TCommandContext& context, THandlerInput)
{
    const auto startIndex = static_cast<std::uint32_t>(IntParam(context, 0));
    const std::int32_t count = IntParam(context, 1);
    // A count of zero or below sends nothing. The command then still goes through the wait and
    // prints a summary with zero bytes.
    const std::uint32_t n = count > 0 ? static_cast<std::uint32_t>(count) : 0;
    const TPadComPtr pad = DefaultPad(context);
    const std::u16string prefix(kSendPrefix);

    LogLine(context, prefix + u"sending " + UIntToStr(n) + u" messages");
    const std::uint32_t t0 = TickCount();
    std::uint32_t sent = 0;
    // Termination is looked at before each message, so a long run can be stopped between two
    // frames.
    for (; sent < n && !Terminating(context); ++sent) {
        // Each message carries the next number, from startIndex to startIndex + n - 1. The sum is
        // unsigned and goes from 0xFFFFFFFF on to 0.
        const std::uint8_t result = pad->SendSpecialCommand(
            special::kUhtTest, UhtTestFrameBuild(kUhtMessageCount, Index32(startIndex + sent)), true);
        if (result != 0) return Failure(context, kSendFailed, result);
    }
    // A failed send has already returned above, so fewer messages than asked for can only mean
    // that the script is terminating.
    if (sent < n) {
        LogLine(context, prefix + u"stopped after " + UIntToStr(sent) + u" messages");
        return CRFailure;
    }
    // Marks the moment when the last message was handed over. The device may still hold unsent
    // bytes, which is why a second time is taken after the wait.
    const std::uint32_t t1 = TickCount();
    LogLine(context, prefix + UIntToStr(n) + u" messages done");

    // The device gets its bytes out on its own; wait for it a bounded time.
    {
        TUnlocked unlocked;
        const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
        const AHidDevicePtr device = pad->Device();
        // Ends as soon as nothing is left. The number is kept in `left` so that the line for
        // giving up can report the same value that was tested.
        while (const std::uint32_t left = device->BytesToSend()) {
            if (Terminating(context) || std::chrono::steady_clock::now() >= deadline) {
                LogLine(context,
                        prefix + u"gave up waiting for the device to send its last " + UIntToStr(left) + u" bytes");
                return CRFailure;
            }
            std::this_thread::sleep_for(kDrainPause);
        }
    }
    // Taken after the wait, so it can be late by up to about one pause of 20 ms, which matters for
    // the rates of short runs.
    const std::uint32_t t2 = TickCount();

    const TUhtSendSummary s = UhtSendSummary(n, t0, t1, t2);
    LogLine(context, u"");
    LogLine(context, prefix + u"summary: " + UIntToStr(s.data) + u" data + " + UIntToStr(s.overhead) +
                         u" overhead => " + UIntToStr(s.total) + u" Bytes transmitted");
    LogLine(context, prefix + u"start time:        " + UIntToStr(t0));
    LogLine(context, prefix + u"adding time:       " + UIntToStr(t1) + u" => " + UIntToStr(s.addingTime) + u"ms => " +
                         UIntToStr(s.addingDataRate) + u"Bps => " + UIntToStr(s.addingTotalRate) + u"RBps");
    LogLine(context, prefix + u"transmitting time: " + UIntToStr(t2) + u" => " + UIntToStr(s.transmittingTime) +
                         u"ms => " + UIntToStr(s.transmittingDataRate) + u"Bps => " +
                         UIntToStr(s.transmittingTotalRate) + u"RBps");
    return CRSuccess;
}

TCommandResult UhtTestMessageCountPrintStats(TCommandContext& context, THandlerInput)
{
    const auto index = static_cast<std::uint32_t>(IntParam(context, 0));
    TBytes answer;
    // Uses the same test type as the numbered messages, but by feature report, since this one
    // needs an answer. The index is sent as the frame's data.
    if (const std::uint8_t result = Request(context, kUhtMessageCount, Index32(index), answer); result != 0)
        return Failure(context, kSendFailed, result);
    LogLine(context, u"TestUhtMessageCount Summary:");
    // The lines are not in the order of the fields: the three counters lie at 24, 16 and 20 of the
    // answer.
    LogLine(context, u"  MessagesReceived:   " + UIntToStr(U32At(answer, 24)));
    LogLine(context, u"  MessagesOffCounter: " + UIntToStr(U32At(answer, 16)));
    LogLine(context, u"  LastCounter:        " + UIntToStr(U32At(answer, 20)));
    return CRSuccess;
}

} // namespace kestrun::pad
