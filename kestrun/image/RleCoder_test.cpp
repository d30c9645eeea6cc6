/*
 * Checks the stream run-length encoder and decoder from memory to memory, since both write to a
 * TMemoryStream whose bytes are then compared. The helpers Encode and Decode feed the input in one
 * or more pieces, and PlainModelEncode is a slow, independent version of the coding that serves as
 * the reference for random data. Fixed tables pin down the exact bytes of single rules, and random
 * round trips cover splits at arbitrary places. The last tests cover the decoder's output limit
 * and its stop request.
 */
#include "image/RleCoder.h"

#include "base/Exceptions.h"
#include "base/Stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace kestrun;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The widths are in bits, as the coders' constructors take them; the helpers divide by 8 where
// they need bytes.
struct Params {
    std::uint32_t dataBits, counterBits, indicator;
};

// The cuts are ascending byte offsets into the input, not piece lengths: cuts {1, 5} on 8 bytes
// give writes of 1, 4 and 3 bytes. Without cuts everything goes in one Write.
Bytes Encode(const Bytes& in, Params p, const std::vector<std::size_t>& cuts = {})
{
    auto out = MakeSmart<TMemoryStream>();
    {
        // The inner scope matters: the encoder holds back its pending run until it is destroyed,
        // so reading the output while it lives would miss the end of the data.
        RleCoder::TRleEncoder encoder(out, p.dataBits, p.counterBits, p.indicator);
        std::size_t at = 0;
        for (std::size_t cut : cuts) {
            encoder.Write(in.data() + at, cut - at);
            at = cut;
        }
        encoder.Write(in.data() + at, in.size() - at);
    }
    return out->Bytes();
}

// Takes cuts in the same form as Encode, here as offsets into the coded bytes, so they can fall
// inside a triple.
Bytes Decode(const Bytes& in, Params p, const std::vector<std::size_t>& cuts = {})
{
    auto out = MakeSmart<TMemoryStream>();
    RleCoder::TRleDecoder decoder(out, p.dataBits, p.counterBits, p.indicator);
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
        decoder.Write(in.data() + at, cut - at);
        at = cut;
    }
    decoder.Write(in.data() + at, in.size() - at);
    // Turns input that ends inside a unit or a triple into an exception instead of a short result.
    decoder.Finish();
    return out->Bytes();
}

// The coding spelt out: each longest run of one value (counted from a
// leading value 0, cut where the counter is full) becomes the indicator,
// the count and the value when it is longer than three units or its value
// is the indicator, and otherwise its units as they are.
Bytes PlainModelEncode(const Bytes& in, Params p)
{
    const std::size_t unit = p.dataBits / 8;
    const std::size_t counter = p.counterBits / 8;
    // The shift is done in 64 bits because a 32-bit counter would otherwise shift by the full
    // width of the type. 8 bits give 255, 32 bits give 4294967295.
    const std::uint64_t full = (std::uint64_t{1} << p.counterBits) - 1;
    Bytes out;
    auto put = [&](std::uint64_t value, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes; ++i)
            out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    auto flush = [&](std::uint32_t value, std::uint64_t count) {
        // The count is 0 when the data starts with a unit other than 0, or when the run before was
        // just cut at a full counter.
        if (count == 0) return;
        if (count > 3 || value == p.indicator) {
            put(p.indicator, unit);
            put(count, counter);
            put(value, unit);
        } else {
            for (std::uint64_t i = 0; i < count; ++i)
                put(value, unit);
        }
    };
    // Starting at value 0 with count 0 needs no special first step: leading zeros simply count up,
    // and any other first unit flushes an empty run.
    std::uint32_t current = 0;
    std::uint64_t count = 0;
    for (std::size_t at = 0; at + unit <= in.size(); at += unit) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < unit; ++i)
            value |= std::uint32_t{in[at + i]} << (8 * i);
        if (value != current) {
            flush(current, count);
            current = value;
            count = 0;
        }
        // The value stays current after a cut, so further equal units count from 0 again. With an
        // 8-bit counter 300 equal units become runs of 255 and 45.
        if (++count == full) {
            flush(current, count);
            count = 0;
        }
    }
    flush(current, count);
    return out;
}

} // namespace

// Photo-like data (neighbours mostly unlike), with indicator units, short and
// long runs (past a full 8-bit counter), at any split, against the coding
// spelt out.
TEST(RleCoder, EncoderMatchesThePlainModel)
{
    // The fixed seed gives the same data on each run, so a failing round can be repeated.
    std::mt19937 random(31337);
    const Params params[] = {{16, 16, 0xAFFE}, {16, 8, 0x0001}, {8, 8, 0xA5}, {24, 8, 0x010203}, {32, 16, 7}};
    for (const Params& p : params) {
        const std::size_t unit = p.dataBits / 8;
        for (int round = 0; round < 12; ++round) {
            Bytes in;
            // The first four rounds stay below 40 units and may be empty; the others have 1000 to
            // 90999 units.
            const std::size_t units = round < 4 ? random() % 40 : 1000 + random() % 90000;
            while (in.size() < units * unit) {
                const unsigned kind = random() % 100;
                // Of 100 kinds, 3 give the indicator, 3 give zero, 4 give a value from 0 to 2, and
                // the rest a random value of which only the low unit bytes are stored.
                const std::uint32_t value = kind < 3    ? p.indicator
                                            : kind < 6  ? 0
                                            : kind < 10 ? static_cast<std::uint32_t>(random() % 3)
                                                        : static_cast<std::uint32_t>(random());
                // Kinds divisible by 7 repeat up to 600 times, which passes a full 8-bit counter.
                // Other kinds divisible by 5 repeat 2 to 4 times, on both sides of the three-unit
                // threshold.
                const std::size_t run = kind % 7 == 0 ? 1 + random() % 600 : kind % 5 == 0 ? 2 + random() % 3 : 1;
                for (std::size_t r = 0; r < run && in.size() < units * unit; ++r) {
                    for (std::size_t b = 0; b < unit; ++b)
                        in.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
                }
            }
            const Bytes want = PlainModelEncode(in, p);
            EXPECT_EQ(Encode(in, p), want) << p.dataBits << " bits, round " << round;
            std::vector<std::size_t> cuts;
            for (int i = 0; i < 5 && !in.empty(); ++i)
                cuts.push_back(random() % (in.size() + 1));
            // Encode subtracts neighbouring offsets as unsigned numbers, so they must ascend.
            // Equal offsets are fine and produce an empty Write.
            std::sort(cuts.begin(), cuts.end());
            EXPECT_EQ(Encode(in, p, cuts), want) << p.dataBits << " bits, round " << round << " with cuts";
        }
    }
}

TEST(RleCoder, EncodeTable)
{
    const Params p16{16, 16, 0xAFFE};
    const Params p8{8, 8, 0xA5};
    // Multi-byte items are little-endian, so the indicator 0xAFFE shows up as 0xFE, 0xAF. In the
    // row of 300 bytes the counts 0xFF and 0x2D are 255 and 45. In the 32-bit counter row the
    // indicator is 0, so even a single zero becomes a triple with a four-byte count.
    struct Case {
        const char* what;
        Params p;
        Bytes in, want;
    } cases[] = {
        {"six zero units", p16, Bytes(12, 0), {0xFE, 0xAF, 6, 0, 0, 0}},
        {"three zero units stay plain", p16, Bytes(6, 0), Bytes(6, 0)},
        {"four units make a triple", p16, {1, 2, 1, 2, 1, 2, 1, 2}, {0xFE, 0xAF, 4, 0, 1, 2}},
        {"one indicator unit is escaped", p16, {0xFE, 0xAF}, {0xFE, 0xAF, 1, 0, 0xFE, 0xAF}},
        {"byte units", p8, {7, 7, 7, 9}, {7, 7, 7, 9}},
        {"byte run of four", p8, {7, 7, 7, 7}, {0xA5, 4, 7}},
        {"longest byte run then the rest", p8, Bytes(300, 0x28), {0xA5, 0xFF, 0x28, 0xA5, 0x2D, 0x28}},
        {"indicator wider than the unit never matches", Params{8, 8, 0x1A5}, {0xA5}, {0xA5}},
        {"24-bit units, 8-bit counter",
         Params{24, 8, 0x123456},
         {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3},
         {0x56, 0x34, 0x12, 5, 1, 2, 3}},
        {"32-bit counter", Params{8, 32, 0}, {0, 5}, {0, 1, 0, 0, 0, 0, 5}},
        {"empty", p16, {}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Encode(c.in, c.p), c.want) << c.what;
}

TEST(RleCoder, DecodeTable)
{
    const Params p16{16, 16, 0xAFFE};
    // The first row has a run of three that the encoder would have stored plainly; the decoder
    // must accept any count. In the count 0 row the value 1, 2 still has to be consumed, or it
    // would come out as a plain unit.
    struct Case {
        const char* what;
        Params p;
        Bytes in, want;
    } cases[] = {
        {"triple", p16, {0xFE, 0xAF, 3, 0, 1, 2}, {1, 2, 1, 2, 1, 2}},
        {"count 0 writes nothing", p16, {0xFE, 0xAF, 0, 0, 1, 2, 9, 9}, {9, 9}},
        {"plain units", p16, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"byte triple", Params{8, 8, 0xA5}, {0xA5, 0xFF, 0x28, 0xA5, 0x2D, 0x28}, Bytes(300, 0x28)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Decode(c.in, c.p), c.want) << c.what;
}

TEST(RleCoder, IncompleteInputIsReported)
{
    const Params p16{16, 16, 0xAFFE};
    // The inputs end in turn inside a plain unit, after the indicator, after the count, and
    // halfway through the value.
    for (const Bytes& in : {Bytes{1}, Bytes{0xFE, 0xAF}, Bytes{0xFE, 0xAF, 3, 0}, Bytes{0xFE, 0xAF, 3, 0, 1}}) {
        EXPECT_THROW(Decode(in, p16), EReadError) << in.size();
    }
}

TEST(RleCoder, CopyFromCodesWholeUnitsOnly)
{
    TMemoryStream source(Bytes{0, 0, 0, 0, 7});
    auto out = MakeSmart<TMemoryStream>();
    {
        RleCoder::TRleEncoder encoder(out, 16, 16, 0xAFFE);
        // Five bytes hold two whole 16-bit units, so four bytes are taken. Two zero units are too
        // short for a triple and come out unchanged.
        encoder.CopyFrom(source, 5);
    }
    EXPECT_EQ(out->Bytes(), Bytes(4, 0));
    EXPECT_EQ(source.Position(), 4); // the fifth byte is not read

    TMemoryStream coded(Bytes{0xFE, 0xAF, 6, 0, 0, 0});
    auto decoded = MakeSmart<TMemoryStream>();
    RleCoder::TRleDecoder decoder(decoded, 16, 16, 0xAFFE);
    // The output is compared without any closing call, so decoded data must have reached the
    // destination when CopyFrom returns. Six units of two bytes make 12.
    decoder.CopyFrom(coded, 6);
    EXPECT_EQ(decoded->Bytes(), Bytes(12, 0));
}

TEST(RleCoder, BadWidthsRaise)
{
    // The three calls try a data width that is no whole number of bytes, a counter width of 0, and
    // a data width above 32.
    auto out = MakeSmart<TMemoryStream>();
    EXPECT_THROW(RleCoder::TRleEncoder(out, 12, 8, 0), EArgumentException);
    EXPECT_THROW(RleCoder::TRleEncoder(out, 8, 0, 0), EArgumentException);
    EXPECT_THROW(RleCoder::TRleDecoder(out, 40, 8, 0), EArgumentException);
}

TEST(RleCoder, RandomRoundTripsAtAnySplit)
{
    std::mt19937 random(12345);
    // Two of the sets have 0 as indicator, so there each zero unit, leading ones included, has to
    // be escaped.
    const Params params[] = {{8, 8, 0xA5},       {16, 16, 0xAFFE},    {16, 8, 0},
                             {24, 16, 0x010203}, {32, 8, 0xDEADBEEF}, {8, 32, 0x00}};
    for (const Params& p : params) {
        const std::size_t unit = p.dataBits / 8;
        for (int round = 0; round < 40; ++round) {
            // Runs of random length over a small alphabet that includes the
            // indicator and 0, so triples, escapes and leading zeros all occur.
            Bytes in;
            const std::size_t units = random() % 700;
            while (in.size() < units * unit) {
                std::uint32_t value = 0;
                switch (random() % 4) {
                case 0:
                    value = p.indicator;
                    break;
                case 1:
                    value = 0;
                    break;
                default:
                    value = static_cast<std::uint32_t>(random() % 5);
                    break;
                }
                // One run in three has up to 400 units, enough to overflow an 8-bit counter; the
                // others have 1 to 4 and so straddle the threshold.
                const std::size_t run = 1 + (random() % 3 == 0 ? random() % 400 : random() % 4);
                for (std::size_t r = 0; r < run && in.size() < units * unit; ++r) {
                    for (std::size_t b = 0; b < unit; ++b)
                        in.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
                }
            }
            // Returns up to five sorted offsets, possibly none, and both ends of the data may be
            // among them.
            auto cutsFor = [&](std::size_t size) {
                std::vector<std::size_t> cuts;
                if (size == 0) return cuts;
                const std::size_t n = random() % 6;
                for (std::size_t i = 0; i < n; ++i)
                    cuts.push_back(random() % (size + 1));
                std::sort(cuts.begin(), cuts.end());
                return cuts;
            };
            // The coding in one piece is the reference: splitting the input must not change a
            // single coded byte.
            const Bytes coded = Encode(in, p);
            EXPECT_EQ(Encode(in, p, cutsFor(in.size())), coded);
            EXPECT_EQ(Decode(coded, p), in);
            EXPECT_EQ(Decode(coded, p, cutsFor(coded.size())), in);
        }
    }
}

// Coded data far longer than the encoder's output portion, with plain units
// and triples meeting at every place of a portion's end.
TEST(RleCoder, LongInputsCrossManyPortions)
{
    std::mt19937 random(777);
    for (const Params p : {Params{16, 16, 0xAFFE}, Params{8, 8, 0xA5}, Params{32, 16, 0}}) {
        const std::size_t unit = p.dataBits / 8;
        Bytes in;
        while (in.size() < 800000) {
            // A third of the draws are the indicator, so triples keep interrupting the plain
            // units.
            const std::uint32_t value = random() % 3 == 0 ? p.indicator : static_cast<std::uint32_t>(random());
            const std::size_t run = random() % 5 == 0 ? 1 + random() % 40 : 1;
            for (std::size_t r = 0; r < run; ++r) {
                for (std::size_t b = 0; b < unit; ++b)
                    in.push_back(static_cast<std::uint8_t>(value >> (8 * b)));
            }
        }
        in.resize(in.size() / unit * unit);
        const Bytes coded = Encode(in, p);
        // Guards the test itself: with less coded data it would pass without crossing several
        // portions.
        EXPECT_GT(coded.size(), 65536u * 3); // several portions
        EXPECT_EQ(Decode(coded, p), in);
        // The offsets 1 and 70001 fall inside a unit when units have 2 or 4 bytes, and so does the
        // one a unit later; 600000 is a unit boundary for all three sets.
        EXPECT_EQ(Encode(in, p, {1, 70001, 70001 + unit, 600000}), coded);
    }
}

TEST(RleCoder, TheDecoderRefusesOutputPastItsLimitBeforeMakingIt)
{
    struct Case {
        const char* what;
        std::uint32_t counterBits;
        Bytes in;
        // Units are one byte here, so the limit in bytes equals a number of units. In the row of
        // two runs, 60 fits but 60 + 41 = 101 does not.
        std::uint64_t limit;
        bool refused;
    } cases[] = {
        {"a run of exactly the limit", 8, {0xA5, 100, 7}, 100, false},
        {"a run one past the limit", 8, {0xA5, 101, 7}, 100, true},
        {"plain units past the limit", 8, Bytes(101, 1), 100, true},
        {"runs that add up past it", 8, {0xA5, 60, 7, 0xA5, 41, 8}, 100, true},
        {"a count of 2^32 - 1 units", 32, {0xA5, 0xFF, 0xFF, 0xFF, 0xFF, 7}, 1u << 20, true},
    };
    for (const auto& c : cases) {
        auto out = MakeSmart<TMemoryStream>();
        RleCoder::TRleDecoder decoder(out, 8, c.counterBits, 0xA5);
        decoder.LimitOutput(c.limit);
        if (c.refused) {
            // The size check below is an upper bound because runs that still fitted may have been
            // written before the exception.
            EXPECT_THROW(decoder.Write(c.in.data(), c.in.size()), EReadError) << c.what;
            // Nothing past the limit reached the destination.
            EXPECT_LE(out->Size(), static_cast<std::int64_t>(c.limit)) << c.what;
        } else {
            decoder.Write(c.in.data(), c.in.size());
            EXPECT_EQ(out->Size(), static_cast<std::int64_t>(c.limit)) << c.what;
        }
    }
}

TEST(RleCoder, AStopRequestEndsTheDecodingWithinOnePortion)
{
    // One triple of 2^24 units: the stop comes after the first 64 KiB.
    const Bytes in{0xA5, 0, 0, 0, 1, 7};
    auto out = MakeSmart<TMemoryStream>();
    RleCoder::TRleDecoder decoder(out, 8, 32, 0xA5);
    // The callback says yes at its first call, so a count of 1 at the end also proves that the
    // decoder did not ask again after stopping.
    int asked = 0;
    decoder.StopWhen([&asked] { return ++asked == 1; });
    TMemoryStream source(in);
    decoder.CopyFrom(source, static_cast<std::int64_t>(in.size()));
    EXPECT_TRUE(decoder.Stopped());
    EXPECT_EQ(asked, 1);
    // One portion of 65536 bytes was written, out of the 16777216 the triple stands for.
    EXPECT_EQ(out->Size(), 65536);
}
