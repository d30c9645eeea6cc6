#include "serial/ComPerformance.h"

#include "base/Exceptions.h"
#include "base/Text.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace kestrun {
namespace {

TEST(ComPerformancePlan, TheStepsOfTheArithmetic)
{
    struct Case {
        std::int64_t byteCount, chunkSize, payloadLength;
        TComPerformancePlan want;
    };
    const Case cases[] = {
        // Chunks cut to whole packets of 64 bytes, the count grown to whole chunks.
        {1000, 100, 61, {1024, 64, 61, 64, 61, 1, 16, 16}},
        // A chunk of one packet or less carries one message of its size.
        {1000, 100, 1021, {1100, 100, 1021, 1024, 97, 1, 11, 11}},
        {5000, 3000, 1021, {6144, 2048, 1021, 1024, 1021, 2, 3, 6}},
        // A byte count already a whole number of chunks still grows by one.
        {1024, 64, 61, {1088, 64, 61, 64, 61, 1, 17, 17}},
        // A chunk not below the byte count becomes one message of all bytes.
        {50, 100, 1021, {50, 50, 1021, 1024, 47, 1, 1, 1}},
        {4, 4, 1021, {4, 4, 1021, 1024, 1, 1, 1, 1}},
        // A pad that did not answer: three-byte messages without payload.
        {100, 10, 0, {108, 9, 0, 3, 0, 3, 12, 36}},
        // 64-bit steps: no overflow for large counts.
        {5000000000, 1000000, 61, {5001000000, 1000000, 61, 64, 61, 15625, 5001, 78140625}},
    };
    for (const auto& c : cases) {
        const TComPerformancePlan got = PlanComPerformance(c.byteCount, c.chunkSize, c.payloadLength);
        EXPECT_EQ(got.bytesToSend, c.want.bytesToSend) << c.byteCount << " " << c.chunkSize;
        EXPECT_EQ(got, c.want) << c.byteCount << " " << c.chunkSize << " " << c.payloadLength;
    }
}

TEST(ComPerformancePlan, SizesBelowFourAreRefused)
{
    for (const auto& [bytes, chunk] : {std::pair{3, 100}, {100, 3}, {0, 0}, {-5, 100}, {100, -1}}) {
        try {
            PlanComPerformance(bytes, chunk, 61);
            ADD_FAILURE() << bytes << " " << chunk;
        } catch (const EArgumentException& e) {
            EXPECT_EQ(e.Message(),
                      u"byteCount and chunkSize must be at least 4: " + IntToStr(bytes) + u", " + IntToStr(chunk));
        }
    }
}

// Up to 2^53 bytes the count grows to whole chunks within 64 bits; past it
// the count is refused.
TEST(ComPerformancePlan, ByteCountsPastTheBoundAreRefused)
{
    const TComPerformancePlan most = PlanComPerformance(kComPerformanceMaxBytes, 4, 61);
    EXPECT_EQ(most.bytesToSend, kComPerformanceMaxBytes + 4);
    EXPECT_EQ(most.chunksToSend, kComPerformanceMaxBytes / 4 + 1);
    for (const std::int64_t bytes : {kComPerformanceMaxBytes + 1, std::int64_t{INT64_MAX}}) {
        try {
            PlanComPerformance(bytes, 4, 61);
            ADD_FAILURE() << bytes;
        } catch (const EArgumentException& e) {
            EXPECT_EQ(e.Message(), u"byteCount must not pass 9007199254740992: " + IntToStr(bytes));
        }
    }
}

TEST(ComPerformancePlan, ProgressLines)
{
    EXPECT_EQ(ComProgressLine(1500, 16, 1024, 2048),
              u"   1500:     16c [  10c/s]       1024B [      682B/s]  50% [ETA:    1s]");
    // Below 2 ms counts as 1 ms.
    EXPECT_EQ(ComProgressLine(0, 1, 64, 64),
              u"      0:      1c [1000c/s]         64B [    64000B/s] 100% [ETA:    0s]");
    // Nothing sent yet: a rate of 0 and an ETA of 0.
    EXPECT_EQ(ComProgressLine(3000, 0, 0, 64),
              u"   3000:      0c [   0c/s]          0B [        0B/s]   0% [ETA:    0s]");
}

} // namespace
} // namespace kestrun
