// TPadCom: transfer-RAM writes (threaded over the sub-devices, or through
// feature reports), the RAM-buffer write and the transfer-RAM read.

#include "padcom/PadCom.h"

#include "base/ByteTools.h"
#include "base/Text.h"
#include "padcom/FeatureCommands.h"
#include "padcom/QelPadComTexts.h"
#include "padcom/SingleHidDevice.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace kestrun {

namespace {

constexpr int kMaxWriteErrors = 10;
constexpr int kMaxReadErrors = 20;
constexpr std::uint32_t kErrorPause = 100;
constexpr int kWriterWait = 500;
// Chunk offsets travel as 16 bits, buffer addresses as 24.
constexpr std::int64_t kTransferRamAddressLimit = 0x10000;
constexpr std::int64_t kBufferAddressLimit = 0x1000000;

std::u16string LastErrorText()
{
    int code = errno;
    return Utf8ToUtf16(std::generic_category().message(code)) + u" [" + IntToStr(code) + u"]";
}

} // namespace

void TPadCom::FreeWriters()
{
    std::lock_guard lock(m_writersMutex);
    m_trWriter.clear();
    m_writerData.reset();
}

void TPadCom::StartTransferRamWriter(TBufferWriter& writer, std::int32_t)
{
    writer.Run();
}

std::uint8_t TPadCom::WriteToTr(std::int32_t address, TByteView data, std::int32_t& count)
{
    return WriteToTr(address, data, count, Device()->DeviceCount());
}

std::uint8_t TPadCom::WriteToTr(std::int32_t address, TByteView data, std::int32_t& count, std::int32_t hidCount)
{
    // No pause before the write: the only pauses are those after a failed
    // report.
    AHidDevicePtr device = Device();
    TReadGuard io(IoLock());
    // One write at a time: the writers and their chunk source are shared.
    std::lock_guard writers(m_writersMutex);

    const std::int32_t devices = std::max(device->DeviceCount(), 1);
    if (hidCount > devices || hidCount < 1) hidCount = devices;
    const std::int32_t n =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(count, 0, static_cast<std::int64_t>(data.size())));
    if (address < 0 || static_cast<std::int64_t>(address) + n > kTransferRamAddressLimit) {
        LogMessage(u"[WriteToTr] address out of range: " + IntToStr(address) + u" count: " + IntToStr(n));
        return kPadResultInvalidValue;
    }
    if (!m_writerData) m_writerData = std::make_unique<TBufferWriterData>(address, data, n);
    else m_writerData->Init(address, data, n);

    TLoggerPtr logger = Logger();
    if (m_trWriter.size() < static_cast<std::size_t>(hidCount)) m_trWriter.resize(static_cast<std::size_t>(hidCount));
    for (std::int32_t i = 0; i < hidCount; ++i) {
        AHidDevicePtr endpoint = MakeSmart<TSingleHidDevice>(device, i);
        auto& writer = m_trWriter[static_cast<std::size_t>(i)];
        if (!writer)
            writer = std::make_unique<TTransferRamWriter>(logger, m_writerData.get(), endpoint,
                                                          [this](std::uint32_t ms) { PollPause(ms); });
        else writer->SetDevice(endpoint);
    }
    // The calling thread, which would otherwise only wait, writes through the
    // first endpoint. The other endpoints' threads start only once its run
    // turns out slow (a pad takes about a millisecond per report): for a
    // fast device, waking them costs more than they could take over. When
    // the calling thread has handed out every chunk, a started thread that
    // has not begun yet would find none, so its run is taken back rather
    // than waited for.
    //
    // The writers below `started` have a run under way that reads the
    // caller's data: each is waited for before the write returns, also when
    // starting the next one raised (a thread that cannot be made), which
    // ends the calling thread's run as a failed one.
    std::int32_t started = 1;
    m_trWriter[0]->RunHere([&] {
        for (; started < hidCount; ++started)
            StartTransferRamWriter(*m_trWriter[static_cast<std::size_t>(started)], started);
    });
    bool failed = m_trWriter[0]->WriteErrorOccured();
    const bool allTaken = m_writerData->AllTaken();
    for (std::int32_t i = 1; i < started; ++i) {
        auto& writer = m_trWriter[static_cast<std::size_t>(i)];
        if (allTaken) writer->Withdraw();
        while (!writer->Wait(kWriterWait)) {}
        failed = failed || writer->WriteErrorOccured();
    }
    return failed ? kPadResultNoExchange : 0;
}

std::uint8_t TPadCom::WriteToTrWithSetFeature(std::int32_t address, TByteView data, std::int32_t& count)
{
    AHidDevicePtr device = Device();
    const std::size_t r = device->GetOutputReportSize();
    const std::int32_t n =
        static_cast<std::int32_t>(std::clamp<std::int64_t>(count, 0, static_cast<std::int64_t>(data.size())));
    if (address < 0 || static_cast<std::int64_t>(address) + n > kTransferRamAddressLimit) {
        LogMessage(u"[WriteToTrWithSetFeature] address out of range: " + IntToStr(address) + u" count: " + IntToStr(n));
        return kPadResultInvalidValue;
    }
    const std::int32_t chunk = static_cast<std::int32_t>(r) - 7;
    TBytes report(std::max<std::size_t>(r, 8), 0);
    for (std::int32_t offset = 0; offset < n; offset += chunk) {
        const std::int32_t length = std::min(chunk, n - offset);
        std::fill(report.begin(), report.end(), 0);
        report[1] = feature::kWriteTransferRam;
        SetBufferU16(report, 3, static_cast<std::uint16_t>(address + offset));
        SetBufferU16(report, 5, static_cast<std::uint16_t>(length));
        std::copy_n(data.begin() + offset, length, report.begin() + 7);
        int errors = 0;
        while (!device->SetFeature(report, -1, static_cast<std::uint32_t>(r), 0)) {
            ++errors;
            LogMessage(u"SetFeature returned false at address: " + IntToStr(address + offset) + u" errorCount: " +
                       IntToStr(errors) + u" error = " + LastErrorText());
            if (errors >= kMaxWriteErrors) {
                LogMessage(u"Too many errors at address: " + IntToStr(address + offset) + u" errorCount: " +
                           IntToStr(errors));
                return kPadResultNoExchange;
            }
            PollPause(kErrorPause);
        }
    }
    return 0;
}

std::uint8_t TPadCom::WriteToBuffer(std::int32_t address, TByteView data, std::int32_t& count)
{
    return WriteToBuffer(address, data, count, Device()->DeviceCount());
}

std::uint8_t TPadCom::WriteToBuffer(std::int32_t address, TByteView data, std::int32_t& count, std::int32_t deviceCount)
{
    AHidDevicePtr device = Device();
    const std::size_t r = device->GetOutputReportSize();
    // Never more than the data holds.
    const std::size_t n =
        static_cast<std::size_t>(std::clamp<std::int64_t>(count, 0, static_cast<std::int64_t>(data.size())));
    if (address < 0 || static_cast<std::int64_t>(address) + static_cast<std::int64_t>(n) > kBufferAddressLimit) {
        LogMessage(u"[WriteToBuffer] address out of range: " + IntToStr(address) + u" count: " + UIntToStr(n));
        return kPadResultInvalidValue;
    }
    if (n == 0) return 0;
    const std::size_t chunk = r - 6;
    const std::size_t reports = (n + chunk - 1) / chunk;
    TBytes buffer(reports * r, 0);
    for (std::size_t k = 0; k < reports; ++k) {
        const std::size_t position = k * chunk;
        const std::size_t length = std::min(chunk, n - position);
        std::uint8_t* report = buffer.data() + k * r;
        report[1] = feature::kWriteBuffer;
        const std::uint32_t header =
            ((static_cast<std::uint32_t>(address) + static_cast<std::uint32_t>(position)) & 0xFFFFFF) |
            (static_cast<std::uint32_t>(length) << 24);
        SetBufferU32(std::span(report, r), 2, header);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(position), length, report + 6);
    }
    const std::int32_t devices = std::max(device->DeviceCount(), 1);
    if (deviceCount > devices || deviceCount < 1) deviceCount = devices;
    const std::int32_t mask = deviceCount >= 31 ? 0x7FFFFFFF : (1 << deviceCount) - 1;
    const std::uint32_t written = device->WriteFileBuffer(buffer, mask);
    if (written < buffer.size()) {
        LogMessage(u"[WriteToBuffer] WriteFileBuffer failed! bytesWritten: " + UIntToStr(written) + u" Length(buf): " +
                   UIntToStr(buffer.size()));
        return kPadResultNoExchange;
    }
    return 0;
}

bool TPadCom::SetReadFromTrAddress(std::int32_t address)
{
    TFeatureReport report{};
    report[1] = feature::kReadTransferRam;
    SetBufferU16(report, 3, static_cast<std::uint16_t>(address));
    return Device()->SetFeature(report, -1);
}

std::uint8_t TPadCom::ReadFromTr(std::int32_t address, TByteSpan buffer, std::int32_t& count)
{
    AHidDevicePtr device = Device();
    const std::size_t maxChunk = device->GetFeatureReportSize() - 7;
    count = 0;
    int errors = 0;
    TWriteGuard transaction(TransactionLock());
    if (!SetReadFromTrAddress(address + count)) LogMessage(u"set feature returned false");
    TFeatureReport report{};
    for (;;) {
        report.fill(0);
        bool good = false;
        if (!device->GetFeature(report, -1)) {
            LogMessage(u"get feature returned false: addr = " + IntToStr(address + count) + u" errorCnt: " +
                       IntToStr(errors));
            LogHexDump(Logger(), TByteView(report));
        } else if (report[1] != feature::kReadTransferRam || report[2] != 0) {
            LogMessage(u"get feature failed: addr = " + IntToStr(address + count) + u" errorCnt: " + IntToStr(errors));
            LogHexDump(Logger(), TByteView(report));
        } else if (std::size_t n = GetBufferU16(report, 5); n > maxChunk) {
            // A count the report cannot hold is a broken answer, not data.
            LogMessage(u"count too large: cnt = " + UIntToStr(n) + u" addr = " + IntToStr(address + count) +
                       u" errorCnt: " + IntToStr(errors));
            LogHexDump(Logger(), TByteView(report));
        } else {
            std::int32_t position = GetBufferU16(report, 3);
            // After the address was sent again the pad counts from 0 anew.
            if (position != count && position != 0) {
                LogMessage(u"addressRead does not match: " + IntToStr(position) + u" should be " + IntToStr(count));
                return kPadResultNoExchange;
            }
            const std::size_t at = static_cast<std::size_t>(count);
            const std::size_t room = at < buffer.size() ? buffer.size() - at : 0;
            const std::size_t copied = std::min(n, room);
            std::copy_n(report.begin() + 7, copied,
                        buffer.begin() + static_cast<std::ptrdiff_t>(std::min(at, buffer.size())));
            if (copied < n) {
                LogMessage(u"could not write enough bytes to payload: cnt = " + UIntToStr(n) + u" copied = " +
                           UIntToStr(copied) + u" address = " + IntToHex(count, 4));
                return kPadResultNoExchange;
            }
            count += static_cast<std::int32_t>(n);
            errors = 0;
            if (n == 0) return 0;
            good = true;
        }
        if (good) continue;
        PollPause(kErrorPause);
        ++errors;
        if (errors > kMaxReadErrors) {
            LogMessage(u"too much errors: " + IntToStr(errors));
            return kPadResultNoExchange;
        }
        if (!SetReadFromTrAddress(address + count)) {
            LogMessage(u"set feature returned false");
            return kPadResultNoExchange;
        }
    }
}

} // namespace kestrun
