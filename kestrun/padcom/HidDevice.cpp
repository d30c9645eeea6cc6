/*
 * Puts bounds checks, statistics and, for feature and buffered reads, retries around the raw
 * transfers of a pad device. Each short form hands the whole span to its long form, which checks
 * the range, raises the call counter, runs the raw operation and then records bytes or a failure.
 * Success is judged differently by operation: a flag for features, any byte for ReadFile, the full
 * length for the others.
 */
#include "padcom/HidDevice.h"

#include "base/ScriptRun.h"
#include "base/Text.h"

namespace kestrun {

namespace {

// The bytes a long-form transfer passes to the raw operation.
std::uint8_t* RangeStart(TByteSpan bytes, std::uint32_t length, std::uint32_t offset)
{
    // Added in 64 bits because a 32-bit sum could wrap: offset 0xFFFFFFFF plus length 2 would
    // become 1 and pass. A length of 0 at an offset equal to the size is accepted.
    if (static_cast<std::uint64_t>(offset) + length > bytes.size())
        throw EArgumentOutOfRangeException(u"transfer of " + UIntToStr(length) + u" bytes at offset " +
                                           UIntToStr(offset) + u" outside a buffer of " + UIntToStr(bytes.size()) +
                                           u" bytes");
    return bytes.data() + offset;
}

} // namespace

void AHidDeviceStatistics::Reset()
{
    // A counter added to the class has to be listed here too, or Reset leaves it standing. The
    // stores are separate, so a transfer running at the same time may leave some counters already
    // above zero.
    for (auto* counter :
         {&m_bytesSent, &m_bytesReceived, &m_setFeatureCalls, &m_getFeatureCalls, &m_readFileCalls, &m_writeFileCalls,
          &m_readFileBufferCalls, &m_writeFileBufferCalls, &m_failedSetFeatureCalls, &m_failedGetFeatureCalls,
          &m_failedReadFileCalls, &m_failedWriteFileCalls, &m_failedReadFileBufferCalls, &m_failedWriteFileBufferCalls})
        counter->store(0, std::memory_order_relaxed);
}

TSmartPointer<AHidDeviceStatistics> AHidDevice::GetStatistics()
{
    return m_singleHidDeviceStatistics;
}

void AHidDevice::RetryPause(std::uint32_t milliseconds)
{
    TScriptRun::Pause(milliseconds);
}

bool AHidDevice::SetFeature(TByteSpan bytes, std::int32_t endpoint, std::uint32_t length, std::uint32_t offset)
{
    std::uint8_t* start = RangeStart(bytes, length, offset);
    auto s = GetStatistics();
    s->IncSetFeatureCalls();
    bool done = DoSetFeature(start, length, endpoint);
    // The raw operation reports only success or failure, so a success counts the full length as
    // sent.
    if (done) s->IncBytesSent(length);
    else s->IncFailedSetFeatureCalls();
    return done;
}

bool AHidDevice::SetFeature(TByteSpan bytes, std::int32_t endpoint)
{
    // Goes through the virtual long form, so a descendant that overrides that one changes this
    // call as well. The other short forms work the same way.
    return SetFeature(bytes, endpoint, static_cast<std::uint32_t>(bytes.size()), 0);
}

bool AHidDevice::GetFeature(TByteSpan bytes, std::int32_t endpoint, std::uint32_t length, std::uint32_t offset)
{
    std::uint8_t* start = RangeStart(bytes, length, offset);
    auto s = GetStatistics();
    s->IncGetFeatureCalls();
    bool done = false;
    // Makes one attempt plus the configured retries: a count of 2 allows three. The 64-bit counter
    // lets the loop end even for a count of 0xFFFFFFFF, where a 32-bit one would wrap to 0 and
    // never exceed it.
    for (std::uint64_t attempt = 0; attempt <= m_getFeatureRetryCount; ++attempt) {
        done = DoGetFeature(start, length, endpoint);
        if (done) {
            s->IncBytesReceived(length);
            break;
        }
        // Counted per attempt while the call was counted once, so failures can outnumber calls:
        // three failed attempts add 1 call and 3 failures.
        s->IncFailedGetFeatureCalls();
        // A script may set both the count and the delay to billions: a stop
        // request ends the retries.
        if (TScriptRun::StopRequested()) break;
        if (m_getFeatureRetryDelay != 0) RetryPause(m_getFeatureRetryDelay);
    }
    return done;
}

bool AHidDevice::GetFeature(TByteSpan bytes, std::int32_t endpoint)
{
    return GetFeature(bytes, endpoint, static_cast<std::uint32_t>(bytes.size()), 0);
}

std::uint32_t AHidDevice::ReadFile(TByteSpan bytes, std::int32_t endpoint, std::uint32_t length, std::uint32_t offset)
{
    std::uint8_t* start = RangeStart(bytes, length, offset);
    auto s = GetStatistics();
    s->IncReadFileCalls();
    std::uint32_t read = DoReadFile(start, length, endpoint);
    // A short read is a success here and adds the bytes that came; only 0 counts as a failure.
    if (read != 0) s->IncBytesReceived(read);
    else s->IncFailedReadFileCalls();
    return read;
}

std::uint32_t AHidDevice::ReadFile(TByteSpan bytes, std::int32_t endpoint)
{
    return ReadFile(bytes, endpoint, static_cast<std::uint32_t>(bytes.size()), 0);
}

std::uint32_t AHidDevice::WriteFile(TByteSpan bytes, std::int32_t endpoint, std::uint32_t length, std::uint32_t offset)
{
    std::uint8_t* start = RangeStart(bytes, length, offset);
    auto s = GetStatistics();
    s->IncWriteFileCalls();
    std::uint32_t written = DoWriteFile(start, length, endpoint);
    // Stricter than ReadFile: a short write counts as a failure and its bytes are left out of the
    // total, though the caller still gets the short count. With length 64 and 10 written, the
    // failure counter rises by 1 and the method returns 10.
    if (written == length) s->IncBytesSent(written);
    else s->IncFailedWriteFileCalls();
    return written;
}

std::uint32_t AHidDevice::WriteFile(TByteSpan bytes, std::int32_t endpoint)
{
    return WriteFile(bytes, endpoint, static_cast<std::uint32_t>(bytes.size()), 0);
}

std::uint32_t AHidDevice::WriteFileBuffer(TByteSpan bytes, std::int32_t endpointMask, std::uint32_t length,
                                          std::uint32_t offset)
{
    std::uint8_t* start = RangeStart(bytes, length, offset);
    auto s = GetStatistics();
    s->IncWriteFileBufferCalls();
    std::uint32_t written = DoWriteFileBuffer(start, length, endpointMask);
    // Same rule as in WriteFile: all bytes or a failure.
    if (written == length) s->IncBytesSent(written);
    else s->IncFailedWriteFileBufferCalls();
    return written;
}

std::uint32_t AHidDevice::WriteFileBuffer(TByteSpan bytes, std::int32_t endpointMask)
{
    return WriteFileBuffer(bytes, endpointMask, static_cast<std::uint32_t>(bytes.size()), 0);
}

std::uint32_t AHidDevice::ReadFileBuffer(TByteSpan bytes, std::int32_t endpointMask, std::uint32_t length,
                                         std::uint32_t offset)
{
    std::uint8_t* start = RangeStart(bytes, length, offset);
    auto s = GetStatistics();
    s->IncReadFileBufferCalls();
    std::uint32_t read = 0;
    // Same attempt counting as in GetFeature, with the ReadFile retry settings.
    for (std::uint64_t attempt = 0; attempt <= m_readFileRetryCount; ++attempt) {
        read = DoReadFileBuffer(start, length, endpointMask);
        // Only a full read ends the retries. After a short one, the next attempt gets the same
        // start and full length again rather than the remainder, and the count returned is that of
        // the last attempt, not a sum.
        if (read == length) {
            s->IncBytesReceived(length);
            break;
        }
        s->IncFailedReadFileBufferCalls();
        // Checked after the attempt, so one read is made even when a stop is already pending, and
        // before the pause, so that a stop skips the delay.
        if (TScriptRun::StopRequested()) break;
        if (m_readFileRetryDelay != 0) RetryPause(m_readFileRetryDelay);
    }
    return read;
}

std::uint32_t AHidDevice::ReadFileBuffer(TByteSpan bytes, std::int32_t endpointMask)
{
    return ReadFileBuffer(bytes, endpointMask, static_cast<std::uint32_t>(bytes.size()), 0);
}

void AHidDevice::PrintStatistics(const TLoggerPtr&)
{
    throw Exception(u"PrintStatistics not supported");
}

// This method and the four below only throw: the base class keeps neither handlers nor received
// packets, so a descendant that offers reception brings its own storage and overrides them.
THidDataEvent AHidDevice::GetOnDataReceivedHandler(std::int32_t)
{
    throw Exception(u"GetOnDataReceivedHandler not supported");
}

void AHidDevice::SetOnDataReceivedHandler(THidDataEvent, std::int32_t)
{
    throw Exception(u"SetOnDataReceivedHandler not supported");
}

void AHidDevice::SetDataReceivingEnabled(bool, std::int32_t)
{
    throw Exception(u"SetDataReceivingEnabled not supported");
}

std::uint32_t AHidDevice::GetDataPacketsAvailable(std::int32_t)
{
    throw Exception(u"GetDataPacketsAvailable not supported");
}

void AHidDevice::FlushDataPackets(std::int32_t)
{
    throw Exception(u"FlushDataPackets not supported");
}

} // namespace kestrun
