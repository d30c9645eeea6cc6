/*
 * Sends one block of data to a pad's transfer RAM as a series of output reports. TBufferWriterData
 * hands out consecutive chunks under its lock, so several writers can share one source and no byte
 * goes out twice. A TBufferWriter runs the DoWrite loop either on its own thread, through Run and
 * then Wait, or on the caller's thread through RunHere. The loop takes a chunk, sends it with
 * retries and takes the next until the source returns a count of 0. The outcome is left in
 * m_WriteErrorOccured, which Run and RunHere clear at the start.
 */
#include "padcom/BufferWriter.h"

#include "base/Exceptions.h"
#include "base/Text.h"
#include "padcom/FeatureCommands.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>

namespace kestrun {

namespace {

constexpr int kMaxErrors = 10;
constexpr std::uint32_t kErrorPause = 100;

std::u16string LastErrorText()
{
    // Read first, because the calls that build the text may change errno.
    int code = errno;
    return Utf8ToUtf16(std::generic_category().message(code)) + u" [" + IntToStr(code) + u"]";
}

} // namespace

TBufferWriterData::TBufferWriterData(std::int32_t dstAddress, TByteView toWrite, std::int32_t bytesToWrite)
{
    Init(dstAddress, toWrite, bytesToWrite);
}

void TBufferWriterData::Init(std::int32_t dstAddress, TByteView toWrite, std::int32_t bytesToWrite)
{
    std::lock_guard guard(m_lock);
    m_toWrite = toWrite;
    m_dstAddress = dstAddress;
    m_bytesProcessed = 0;
    // The view's size is capped at INT32_MAX before the cast so that it cannot turn negative. A
    // request for 100 bytes from a view of 40 becomes 40, and one for -5 becomes 0.
    m_bytesToWrite = std::clamp<std::int32_t>(
        bytesToWrite, 0, static_cast<std::int32_t>(std::min<std::size_t>(toWrite.size(), INT32_MAX)));
}

// Position and copy are handled under one lock, so two writers never get the same offset. With 100
// bytes to write and a maxCount of 57, successive calls give offset 0 count 57, offset 57 count
// 43, then count 0.
void TBufferWriterData::GetChunk(TByteSpan buffer, std::int32_t& offset, std::int32_t& count, std::size_t index,
                                 std::int32_t maxCount)
{
    std::lock_guard guard(m_lock);
    offset = m_bytesProcessed;
    // The outer max turns a negative maxCount into 0, which happens when the report size is below
    // the 7 header bytes.
    std::size_t n = static_cast<std::size_t>(std::max(0, std::min(maxCount, m_bytesToWrite - m_bytesProcessed)));
    if (index >= buffer.size()) n = 0;
    n = std::min(n, buffer.size() - std::min(index, buffer.size()));
    std::copy_n(m_toWrite.begin() + m_bytesProcessed, n, buffer.begin() + static_cast<std::ptrdiff_t>(index));
    count = static_cast<std::int32_t>(n);
    m_bytesProcessed += count;
}

bool TBufferWriterData::AllTaken()
{
    std::lock_guard guard(m_lock);
    return m_bytesProcessed >= m_bytesToWrite;
}

TBufferWriter::TBufferWriter(TLoggerPtr logger, TBufferWriterData* data, AHidDevicePtr device, TWriterPause pause)
    : m_WriteData(data), m_Logger(std::move(logger)), m_Device(std::move(device)), m_pause(std::move(pause))
{
}

TBufferWriter::~TBufferWriter()
{
    Abort();
}

AHidDevicePtr TBufferWriter::Device() const
{
    std::lock_guard lock(m_deviceMutex);
    return m_Device;
}

void TBufferWriter::SetDevice(AHidDevicePtr device)
{
    std::lock_guard lock(m_deviceMutex);
    m_Device = std::move(device);
}

void TBufferWriter::Pause(std::uint32_t milliseconds)
{
    if (m_pause) m_pause(milliseconds);
    else std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void TBufferWriter::Run()
{
    // The code after this relies on AbortAndFree emptying m_Thread: only then is a new thread
    // made.
    if (m_Thread && m_Thread->IsRunning()) TMyThread::AbortAndFree(m_Thread, false);
    if (!m_Thread) m_Thread = std::make_unique<TMyThread>(m_Logger);
    // Both flags are cleared before Start, since the new thread may set them at once.
    m_finished = false;
    m_WriteErrorOccured = false;
    m_Thread->SetRunnable([this](TThreadParam& param) { DoWrite(param); });
    m_Thread->Start();
}

void TBufferWriter::RunHere(std::function<void()> whenSlow)
{
    m_finished = false;
    m_WriteErrorOccured = false;
    m_whenSlow = std::move(whenSlow);
    m_reports = 0;
    if (m_whenSlow) m_runStart = std::chrono::steady_clock::now();
    TThreadParam param;
    // A loop that raised left its chunk unwritten.
    if (!TMyThread::RunCaught([this](TThreadParam& p) { DoWrite(p); }, param, m_Logger)) m_WriteErrorOccured = true;
    // Drops a callback that a short run never used, so that it cannot fire in a later run.
    m_whenSlow = nullptr;
}

void TBufferWriter::BeforeReport(bool afterPause)
{
    if (!m_whenSlow) return;
    // With kSlowCheckEvery at 8 this lets reports 2, 10, 18 and so on through to the clock; a call
    // after a pause skips the count.
    if (!afterPause && ++m_reports % kSlowCheckEvery != 2) return;
    if (std::chrono::steady_clock::now() - m_runStart < kSlowRun) return;
    // The callback is moved out and the member cleared before the call, so it runs at most once
    // per run.
    const std::function<void()> whenSlow = std::move(m_whenSlow);
    m_whenSlow = nullptr;
    whenSlow();
}

void TBufferWriter::Withdraw()
{
    if (m_Thread) m_Thread->Withdraw();
}

bool TBufferWriter::Wait(int timeout)
{
    if (!m_Thread) throw Exception(u"no thread available");
    // False means only that the time is up: the run goes on and its error flag is not final yet.
    if (!m_Thread->WaitForThreadFunction(timeout)) return false;
    // A loop that raised left its chunk unwritten.
    if (m_Thread->RunFailed()) m_WriteErrorOccured = true;
    return true;
}

void TBufferWriter::Abort()
{
    if (m_Thread) TMyThread::AbortAndFree(m_Thread, false);
}

void TTransferRamWriter::DoWrite(TThreadParam& param)
{
    // The device is fetched once, so a SetDevice during the loop takes effect with the next run.
    AHidDevicePtr device = Device();
    const std::size_t r = device->GetOutputReportSize();
    // At least 8 bytes, so that the header writes below stay inside the buffer even for a tiny
    // report size; such a device gets a count of 0 and sends nothing.
    TBytes report(std::max<std::size_t>(r, 8), 0);
    std::int32_t offset = 0, count = 0;
    m_WriteData->GetChunk(report, offset, count, 7, static_cast<std::int32_t>(r) - 7);
    m_WriteErrorOccured = false;
    report[0] = 0;
    report[1] = feature::kWriteTransferRam;
    const std::int32_t base = m_WriteData->DstAddress();
    while (count > 0) {
        SetBufferU16(report, 3, static_cast<std::uint16_t>(base + offset));
        SetBufferU16(report, 5, static_cast<std::uint16_t>(count));
        // Leaving here or after a pause keeps m_finished false, and the chunk already taken stays
        // unsent.
        if (param.Terminate()) return;
        BeforeReport();
        int errors = 0;
        // A short write counts as a failure too. The retry sends the same report with the same
        // offset.
        while (device->WriteFile(report, -1, static_cast<std::uint32_t>(r), 0) < r) {
            ++errors;
            if (m_Logger)
                m_Logger->PrintLn(u"WriteFile returned false at address: " + IntToStr(base + offset) +
                                  u" errorCount: " + IntToStr(errors) + u" error = " + LastErrorText());
            // Tested before the pause, so the tenth failure ends the loop without another wait;
            // nine pauses of 100 ms come before it.
            if (errors >= kMaxErrors) break;
            Pause(kErrorPause);
            if (param.Terminate()) return;
            BeforeReport(true);
        }
        if (errors >= kMaxErrors) {
            if (m_Logger)
                m_Logger->PrintLn(u"Too many errors at address: " + IntToStr(base + offset) + u" errorCount: " +
                                  IntToStr(errors));
            m_WriteErrorOccured = true;
            break;
        }
        // The last chunk is usually shorter than the one before, and without this the old bytes
        // would remain behind it.
        std::fill(report.begin() + 7, report.end(), 0);
        m_WriteData->GetChunk(report, offset, count, 7, static_cast<std::int32_t>(r) - 7);
    }
    m_finished = true;
}

} // namespace kestrun
