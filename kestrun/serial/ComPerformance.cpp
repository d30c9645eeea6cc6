#include "serial/ComPerformance.h"

#include "base/Exceptions.h"
#include "base/MyTools.h"
#include "base/Text.h"

#include <cinttypes>
#include <cstdio>

namespace kestrun {

// Chunks are whole messages of the pad's largest payload (or one message
// when the chunk is smaller than that); the byte count grows to whole
// chunks. Sizes below 4 leave no payload and are refused.
TComPerformancePlan PlanComPerformance(std::int64_t byteCount, std::int64_t chunkSize, std::int64_t payloadLength)
{
    if (byteCount < 4 || chunkSize < 4)
        throw EArgumentException(u"byteCount and chunkSize must be at least 4: " + IntToStr(byteCount) + u", " +
                                 IntToStr(chunkSize));
    if (byteCount > kComPerformanceMaxBytes)
        throw EArgumentException(u"byteCount must not pass " + IntToStr(kComPerformanceMaxBytes) + u": " +
                                 IntToStr(byteCount));
    TComPerformancePlan plan;
    std::int64_t s = byteCount;
    std::int64_t k = chunkSize;
    const std::int64_t l = payloadLength;
    const std::int64_t m = l + 3;
    std::int64_t y;
    if (k <= m) {
        y = k - 3;
    } else {
        k = (k / m) * m;
        y = l;
    }
    if (k < s) {
        s = (s / k + 1) * k;
    } else {
        k = s;
        y = s - 3;
    }
    plan.bytesToSend = s;
    plan.chunkSize = k;
    plan.maximumPayloadLength = l;
    plan.maximumPacketSize = m;
    plan.sspPayloadSize = y;
    plan.messagesPerChunk = k / (y + 3);
    plan.messagesToSend = s / (y + 3);
    plan.chunksToSend = s / k;
    return plan;
}

// "%0:7d: %1:6dc [%2:4dc/s] %3:10dB [%4:9dB/s] %5:3d%% [ETA: %6:4ds]"; a
// rate of 0 has an ETA of 0.
std::u16string ComProgressLine(std::int64_t elapsedMs, std::int64_t chunks, std::int64_t sent, std::int64_t total)
{
    const std::int64_t t = elapsedMs < 2 ? 1 : elapsedMs;
    const std::int64_t bytesPerSecond = sent * 1000 / t;
    const std::int64_t eta = bytesPerSecond == 0 ? 0 : (total - sent) / bytesPerSecond;
    char line[160];
    std::snprintf(line, sizeof line,
                  "%7" PRId64 ": %6" PRId64 "c [%4" PRId64 "c/s] %10" PRId64 "B [%9" PRId64 "B/s] %3" PRId64
                  "%% [ETA: %4" PRId64 "s]",
                  elapsedMs, chunks, chunks * 1000 / t, sent, bytesPerSecond, sent * 100 / total, eta);
    return AsciiToUtf16(line);
}

} // namespace kestrun
