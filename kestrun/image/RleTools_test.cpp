/*
 * Checks the run-length coder against hand-written bytes and against itself. Encode and Decode
 * wrap a coder around a memory stream, so a test can compare plain vectors of values and bytes.
 * Fixed cases pin the stored layout in each direction, including headers and the errors for bad
 * input, since a round trip alone would miss a mistake that both sides share. Random round trips
 * then cover mixtures of runs, indicators and lengths for the three chunk sizes.
 */
#include "image/RleTools.h"

#include "base/Exceptions.h"

#include <gtest/gtest.h>

#include <random>

using namespace kestrun;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes Encode(std::uint8_t chunk, std::uint32_t indicator, const std::vector<std::uint32_t>& values, bool bypass = false,
             bool header = false)
{
    auto stream = MakeSmart<TMemoryStream>();
    RleTools::TRleEncoder encoder(MakeSmart<TQelStreamWriter>(stream), chunk, indicator, bypass, header);
    for (auto v : values)
        encoder.Add(v);
    // Without this the last run would be missing from the bytes, as it is still pending after the
    // final Add.
    encoder.Flush();
    return stream->Bytes();
}

// The caller gives the number of values to read, because Get signals the end of the data only by
// raising.
std::vector<std::uint32_t> Decode(std::uint8_t chunk, std::uint32_t indicator, const Bytes& bytes, std::size_t count)
{
    auto stream = MakeSmart<TMemoryStream>(bytes);
    RleTools::TRleDecoder decoder(MakeSmart<TQelStreamReader>(stream), chunk, indicator, false);
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(decoder.Get());
    return out;
}

} // namespace

TEST(RleTools, EncoderBytes)
{
    // The long runs probe the one-byte count, which holds at most 255: 300 values split into 255
    // (0xFF) and 45 (0x2D), while exactly 255 must leave no empty triple behind after Flush.
    struct Case {
        const char* what;
        std::uint8_t chunk;
        std::uint32_t indicator;
        std::vector<std::uint32_t> values;
        Bytes want;
    } cases[] = {
        {"three stay plain", 1, 0xA5, {7, 7, 7}, {7, 7, 7}},
        {"four make a triple", 1, 0xA5, {7, 7, 7, 7}, {0xA5, 4, 7}},
        {"single indicator escaped", 1, 0xA5, {0xA5}, {0xA5, 1, 0xA5}},
        {"300 values: 255 then 45",
         1,
         0xA5,
         std::vector<std::uint32_t>(300, 0x28),
         {0xA5, 0xFF, 0x28, 0xA5, 0x2D, 0x28}},
        {"255 indicators at the end, nothing after",
         1,
         0xA5,
         std::vector<std::uint32_t>(255, 0xA5),
         {0xA5, 0xFF, 0xA5}},
        {"16-bit indicator value", 2, 0xCAFE, {0xCAFE}, {0xFE, 0xCA, 1, 0, 0xFE, 0xCA}},
        {"16-bit mixed", 2, 0xCAFE, {1, 2, 2}, {1, 0, 2, 0, 2, 0}},
        {"five u32 values", 4, 0xDEADBEEF, {9, 9, 9, 9, 9}, {0xEF, 0xBE, 0xAD, 0xDE, 5, 0, 0, 0, 9, 0, 0, 0}},
        {"leading zeros open a run normally", 1, 0xA5, {0, 0, 1}, {0, 0, 1}},
        {"nothing", 1, 0xA5, {}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Encode(c.chunk, c.indicator, c.values), c.want) << c.what;
    // Four equal values would form a triple, but bypass writes them plainly.
    EXPECT_EQ(Encode(2, 0xCAFE, {5, 5, 5, 5}, true), (Bytes{5, 0, 5, 0, 5, 0, 5, 0}));
    EXPECT_EQ(Encode(2, 0xCAFE, {}, false, true), (Bytes{2, 0xFE, 0xCA}));
    // A bypass header is the single byte 0, with no indicator after it.
    EXPECT_EQ(Encode(2, 0xCAFE, {}, true, true), (Bytes{0}));
}

TEST(RleTools, DecoderAndHeader)
{
    EXPECT_EQ(Decode(1, 0xA5, {0xA5, 0xFF, 0x28, 0xA5, 0x2D, 0x28}, 300), std::vector<std::uint32_t>(300, 0x28));
    // A triple with count 0 stands for nothing.
    EXPECT_EQ(Decode(1, 0xA5, {0xA5, 0, 9, 3}, 1), (std::vector<std::uint32_t>{3}));
    // The triple yields 9 twice, so the third Get is the one that runs out of data.
    try {
        Decode(1, 0xA5, {0xA5, 2, 9}, 3);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"End of stream!");
    }

    // Header first: chunk size 4 and the indicator 0xDEADBEEF, little-endian. The triple after it
    // holds count 2 and value 7.
    auto stream =
        MakeSmart<TMemoryStream>(Bytes{4, 0xEF, 0xBE, 0xAD, 0xDE, 0xEF, 0xBE, 0xAD, 0xDE, 2, 0, 0, 0, 7, 0, 0, 0});
    auto decoder = RleTools::TRleDecoder::CreateFromStream(MakeSmart<TQelStreamReader>(stream));
    EXPECT_EQ(decoder->Get(), 7u);
    EXPECT_EQ(decoder->Get(), 7u);

    // 0 is the bypass header, which is rejected like the sizes 3 and 8. The expected text is built
    // from one digit, so values here must stay below 10.
    for (std::uint8_t bad : {0, 3, 8}) {
        auto s = MakeSmart<TMemoryStream>(Bytes{bad, 0, 0, 0, 0});
        try {
            RleTools::TRleDecoder::CreateFromStream(MakeSmart<TQelStreamReader>(s));
            ADD_FAILURE();
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), u"chunkSize is unknown: " + std::u16string(1, u'0' + bad));
        }
    }
    auto out = MakeSmart<TMemoryStream>();
    EXPECT_THROW(RleTools::TRleEncoder(MakeSmart<TQelStreamWriter>(out), 3, 0, false, false), Exception);
}

TEST(RleTools, RandomRoundTrips)
{
    // The fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937 random(99);
    const std::pair<std::uint8_t, std::uint32_t> params[] = {{1, 0xA5}, {2, 0xCAFE}, {4, 0xDEADBEEF}};
    for (const auto& [chunk, indicator] : params) {
        // Four bytes are handled apart because shifting a 32-bit value by 32 is undefined.
        const std::uint32_t mask = chunk == 4 ? 0xFFFFFFFFu : (1u << (8 * chunk)) - 1;
        for (int round = 0; round < 30; ++round) {
            std::vector<std::uint32_t> values;
            const std::size_t n = random() % 900;
            while (values.size() < n) {
                const std::uint32_t v = random() % 3 == 0 ? indicator : static_cast<std::uint32_t>(random() % 4);
                // Mostly runs of 1 to 4, around the threshold for a triple; about a quarter reach
                // up to 600, past a one-byte count.
                const std::size_t run = 1 + (random() % 4 == 0 ? random() % 600 : random() % 4);
                for (std::size_t r = 0; r < run && values.size() < n; ++r)
                    values.push_back(v & mask);
            }
            const Bytes coded = Encode(chunk, indicator, values);
            EXPECT_EQ(Decode(chunk, indicator, coded, values.size()), values);
        }
    }
}
