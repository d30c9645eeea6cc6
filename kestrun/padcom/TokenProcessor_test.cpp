#include "padcom/TokenProcessor.h"

#include <gtest/gtest.h>

#include <random>

using namespace kestrun;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Stuffs all of `data` in one call with ample room; an escape still owed at
// the end stays owed.
Bytes Stuff(TTokenGenerator& g, const Bytes& data)
{
    Bytes out(data.size() * 2 + 4);
    std::uint32_t read = 0;
    const std::uint32_t n = g.Generate(data.data(), static_cast<std::uint32_t>(data.size()), out.data(),
                                       static_cast<std::uint32_t>(out.size()), read);
    EXPECT_EQ(read, data.size());
    out.resize(n);
    return out;
}

Bytes Action(TTokenGenerator& g, std::uint8_t id)
{
    Bytes out(8);
    out.resize(g.GenerateAction(id, out.data(), static_cast<std::uint32_t>(out.size())));
    return out;
}

struct ParseStep {
    Bytes out;
    std::uint32_t action;
    std::uint32_t read;
};

ParseStep Unstuff(TTokenParser& p, const Bytes& wire, std::size_t from = 0)
{
    ParseStep s;
    s.out.resize(wire.size() - from + 2);
    std::uint32_t written = 0;
    s.action = p.Parse(wire.data() + from, static_cast<std::uint32_t>(wire.size() - from), s.read, s.out.data(),
                       static_cast<std::uint32_t>(s.out.size()), written);
    s.out.resize(written);
    return s;
}

} // namespace

TEST(TokenGenerator, StuffsDataPairs)
{
    struct Case {
        Bytes data;
        Bytes want; // including an escape owed at the end
    };
    const Case cases[] = {
        {{0xAA, 0x55}, {0xAA, 0x55, 0x00}},
        {{0xAA, 0xAA, 0x55}, {0xAA, 0xAA, 0x55, 0x00}},
        {{0x55, 0xAA}, {0x55, 0xAA}},
        {{0xAA, 0x55, 0xAA, 0x55}, {0xAA, 0x55, 0x00, 0xAA, 0x55, 0x00}},
        {{0xAA, 0x55, 0x55}, {0xAA, 0x55, 0x00, 0x55}},
        {{0x01, 0xAA, 0x02, 0x55}, {0x01, 0xAA, 0x02, 0x55}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        TTokenGenerator g;
        Bytes out = Stuff(g, c.data);
        // An escape owed at the end is written by the next call: a marker here.
        if (g.EscapeOwed()) {
            const Bytes marker = Action(g, 1);
            ASSERT_EQ(marker, (Bytes{0x00, 0xAA, 0x55, 0x02}));
            out.push_back(0x00);
        }
        EXPECT_EQ(out, c.want);
    }
}

TEST(TokenGenerator, OwedEscapeComesFirstInTheNextDataCall)
{
    TTokenGenerator g;
    EXPECT_EQ(Stuff(g, {0x10, 0xAA, 0x55}), (Bytes{0x10, 0xAA, 0x55}));
    EXPECT_EQ(Stuff(g, {0x20}), (Bytes{0x00, 0x20}));
}

TEST(TokenGenerator, ActionMarkers)
{
    TTokenGenerator g;
    EXPECT_EQ(Action(g, 0), (Bytes{0xAA, 0x55, 0x01}));
    EXPECT_EQ(Action(g, 1), (Bytes{0xAA, 0x55, 0x02}));
    EXPECT_EQ(Action(g, 254), (Bytes{0xAA, 0x55, 0xFF}));
    EXPECT_EQ(Action(g, 255), Bytes{}); // $FF is "no action"

    // One byte at a time: the marker comes out whole over three calls, and
    // another action cannot start in between.
    std::uint8_t one = 0;
    Bytes got;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(g.GenerateAction(7, &one, 1), 1u);
        got.push_back(one);
        if (i < 2) {
            EXPECT_EQ(g.GenerateAction(8, &one, 1), 0u);
        }
    }
    EXPECT_EQ(got, (Bytes{0xAA, 0x55, 0x08}));

    // A marker cut short is finished by the next Generate before its data.
    Bytes two(2);
    EXPECT_EQ(g.GenerateAction(3, two.data(), 2), 2u);
    const Bytes data{0x33};
    Bytes out(4);
    std::uint32_t read = 0;
    out.resize(g.Generate(data.data(), 1, out.data(), 4, read));
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(out, (Bytes{0x04, 0x33}));

    // Empty source or target: nothing happens.
    EXPECT_EQ(g.Generate(data.data(), 0, out.data(), 4, read), 0u);
    EXPECT_EQ(g.Generate(data.data(), 1, out.data(), 0, read), 0u);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(g.GenerateAction(1, out.data(), 0), 0u);
}

TEST(TokenParser, UnstuffsAndStopsAfterAMarker)
{
    struct Case {
        Bytes wire;
        Bytes want;
        std::uint32_t action;
        std::uint32_t read;
    };
    const Case cases[] = {
        {{0xAA, 0x55, 0x00}, {0xAA, 0x55}, 255, 3},
        {{0xAA, 0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0x55}, 255, 4},
        {{0x55, 0xAA}, {0x55}, 255, 2}, // the lone $AA is held
        {{0xAA, 0x01}, {0xAA, 0x01}, 255, 2},
        {{0xAA, 0x55, 0x02, 0x77}, {}, 1, 3},
        {{0x10, 0xAA, 0x55, 0xFF, 0x77}, {0x10}, 254, 4},
        {{0xAA, 0x55, 0x01}, {}, 0, 3},
    };
    for (const Case& c : cases) {
        TTokenParser p;
        const ParseStep s = Unstuff(p, c.wire);
        EXPECT_EQ(s.out, c.want);
        EXPECT_EQ(s.action, c.action);
        EXPECT_EQ(s.read, c.read);
    }
}

TEST(TokenParser, HeldBytesSurviveChunkEnds)
{
    // A lone $AA at the end of a chunk is held until the next byte arrives.
    TTokenParser p;
    EXPECT_EQ(Unstuff(p, {0x01, 0xAA}).out, (Bytes{0x01}));
    EXPECT_TRUE(p.HoldsTokenPartA());
    EXPECT_EQ(Unstuff(p, {0x02}).out, (Bytes{0xAA, 0x02}));

    // An escaped pair split before its $00: the pair is written when the $00
    // arrives, in that same call.
    EXPECT_EQ(Unstuff(p, {0xAA, 0x55}).out, Bytes{});
    EXPECT_EQ(Unstuff(p, {0x00}).out, (Bytes{0xAA, 0x55}));
    EXPECT_EQ(p.State(), TPS_PROCESSING_DATA);

    // With a target too small for the pair, the $55 is written by the next call.
    const Bytes wire{0xAA, 0x55, 0x00};
    std::uint8_t out[1];
    std::uint32_t read = 0, written = 0;
    EXPECT_EQ(p.Parse(wire.data(), 3, read, out, 1, written), 255u);
    EXPECT_EQ(read, 3u);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(out[0], 0xAA);
    const std::uint8_t next = 0x42;
    std::uint8_t two[2];
    EXPECT_EQ(p.Parse(&next, 1, read, two, 2, written), 255u);
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(two[0], 0x55);
    EXPECT_EQ(two[1], 0x42);

    // Empty source or target.
    EXPECT_EQ(p.Parse(wire.data(), 0, read, two, 2, written), 255u);
    EXPECT_EQ(p.Parse(wire.data(), 3, read, two, 0, written), 255u);
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(written, 0u);
}

TEST(TokenCodec, RandomStreamsRoundTripInRandomChunks)
{
    std::mt19937 rng(4711);
    for (int round = 0; round < 300; ++round) {
        // Data rich in $AA and $55, with actions in between.
        struct Item {
            Bytes data;
            std::uint8_t action;
        };
        std::vector<Item> items;
        Bytes wire;
        TTokenGenerator g;
        const int count = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < count; ++i) {
            Item it;
            it.data.resize(rng() % 40);
            for (auto& b : it.data) {
                const unsigned r = rng() % 4;
                b = r == 0 ? 0xAA : r == 1 ? 0x55 : r == 2 ? 0x00 : static_cast<std::uint8_t>(rng());
            }
            it.action = static_cast<std::uint8_t>(rng() % 255);
            // Generate into small targets, to exercise resumption.
            std::size_t pos = 0;
            while (pos < it.data.size()) {
                std::uint8_t buf[5];
                const std::uint32_t room = 1 + rng() % 5;
                std::uint32_t read = 0;
                const std::uint32_t n =
                    g.Generate(it.data.data() + pos, static_cast<std::uint32_t>(it.data.size() - pos), buf, room, read);
                wire.insert(wire.end(), buf, buf + n);
                pos += read;
            }
            std::uint8_t one = 0;
            std::uint32_t n = 0;
            do {
                n = g.GenerateAction(it.action, &one, 1);
                if (n) wire.push_back(one);
            } while (n && (wire.size() < 3 || wire[wire.size() - 3] != 0xAA || wire[wire.size() - 2] != 0x55 ||
                           wire.back() != it.action + 1));
            items.push_back(std::move(it));
        }

        TTokenParser p;
        std::vector<Item> got(1);
        std::size_t pos = 0;
        while (pos < wire.size()) {
            const std::size_t chunk = std::min<std::size_t>(1 + rng() % 7, wire.size() - pos);
            std::size_t at = 0;
            while (at < chunk) {
                Bytes out(chunk - at + 2);
                std::uint32_t read = 0, written = 0;
                const std::uint32_t action = p.Parse(wire.data() + pos + at, static_cast<std::uint32_t>(chunk - at),
                                                     read, out.data(), static_cast<std::uint32_t>(out.size()), written);
                got.back().data.insert(got.back().data.end(), out.begin(), out.begin() + written);
                at += read;
                if (action != 255) {
                    got.back().action = static_cast<std::uint8_t>(action);
                    got.emplace_back();
                }
            }
            pos += chunk;
        }
        ASSERT_EQ(got.size(), items.size() + 1) << "round " << round;
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(got[i].data, items[i].data) << "round " << round << " item " << i;
            EXPECT_EQ(got[i].action, items[i].action);
        }
        EXPECT_TRUE(got.back().data.empty());
    }
}
