/*
 * Compares the payload of each request with its expected bytes and decodes a status answer built
 * by hand. Comparing whole payloads also fixes their lengths and the zeros behind the data. As
 * each call sends and receives at once, its answer is prepared first.
 */
#include "padcom/TiledGfxComponent.h"

#include "padcom/ComponentTestDevice.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace kestrun {
namespace {

using Bytes = std::vector<std::uint8_t>;

class TiledGfxComponentTest : public ::testing::Test {
protected:
    testutil::TAnsweringPad test;
    TTiledGfxComponent tiled{test.pad, 3};
};

// An update request of element 7 for tiles (1,2) size (3,4) from `source`,
// its data `data` from byte 11.
Bytes Update(std::uint8_t messageId, std::uint8_t source, const Bytes& data)
{
    Bytes b{messageId, 7, 1, 0, 2, 0, 3, 0, 4, 0, source};
    b.insert(b.end(), data.begin(), data.end());
    // resize fills up with zeros, so short data such as a colour still gives the full 43 bytes.
    b.resize(43);
    return b;
}

TEST_F(TiledGfxComponentTest, EachMessageSendsItsRequest)
{
    // Four different values, so that swapped fields would show.
    const TTiledGfxComponent::TTiles tiles{1, 2, 3, 4};
    const TTiledGfxComponent::TColor color{0x11, 0x22, 0x33, 0x44};
    Bytes background{20, 7, 0x11, 0x22, 0x33, 0x44};
    background.resize(43);
    struct Case {
        const char* what;
        std::function<void()> call;
        Bytes sent;
    };
    const Case cases[] = {
        {"initialize",
         [&] {
             // 0x101 is the one value that needs its high byte, and it appears in the request as
             // 1, 1.
             tiled.Initialize(7, {16, 16, 0x101, 2, 3, 4, 5, 6});
         },
         {17, 7, 16, 0, 16, 0, 1, 1, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0}},
        {"deinitialize", [&] { tiled.Deinitialize(7); }, {18, 7}},
        {"from buffer", [&] { tiled.UpdateFromBuffer(7, tiles, 0x100, 0x20304); },
         Update(19, 0, {0, 1, 0, 0, 4, 3, 2, 0})},
        {"from file", [&] { tiled.UpdateFromFile(7, tiles, u"t.png"); }, Update(19, 1, {'t', '.', 'p', 'n', 'g'})},
        {"from colour", [&] { tiled.UpdateFromColor(7, tiles, color); }, Update(19, 2, {0x11, 0x22, 0x33, 0x44})},
        {"background", [&] { tiled.BackgroundColorSet(7, color); }, background},
    };
    for (const Case& c : cases) {
        // These methods decode nothing from the answer, so one short success serves them all. Its
        // first byte is none of the message ids sent; the result in byte 1 is what counts.
        test.Answer({0, 1});
        c.call();
        EXPECT_EQ(test.Sent(), c.sent) << c.what;
    }
}

TEST_F(TiledGfxComponentTest, StatusIsDecoded)
{
    Bytes answer{16, 1, 7, 2, 0x44, 0x33, 0x22, 0x11};
    // Fourteen values of two bytes, low byte first, follow the eight bytes above and give the full
    // 36. They are seven points: three single ones and two for each range.
    for (std::int16_t v : {16, 17, 10, 11, -1, 2, 0, 0, 5, 6, 1, 1, 2, 2})
        answer.insert(answer.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
    test.Answer(answer);
    const TTiledGfxComponent::TStatus s = tiled.StatusGet(7);
    EXPECT_EQ(test.Sent(), (Bytes{16, 7}));
    EXPECT_EQ(s.elementId, 7);
    EXPECT_EQ(s.status, 2);
    EXPECT_EQ(s.backgroundColor, 0x11223344u);
    EXPECT_EQ(s.tileSize.x, 16);
    EXPECT_EQ(s.virtualTileCount.y, 11);
    EXPECT_EQ(s.visibleTileOffset.x, -1);
    EXPECT_EQ(s.tileBounds.size.x, 5);
    EXPECT_EQ(s.nextInvalidTiles.topLeft.y, 1);
    EXPECT_EQ(s.nextInvalidTiles.size.y, 2);

    // One byte less is the longest answer that is still too short.
    answer.pop_back();
    test.Answer(answer);
    EXPECT_EQ(testutil::FailureText([&] { tiled.StatusGet(7); }),
              "[TiledGfxElementHandlerStatusGet] not enough bytes received: 35 should be: 36");
    // The set-up of zeros is sent as it is; the refusal comes from the result 3 in the answer.
    test.Answer({17, 3});
    EXPECT_EQ(testutil::FailureText([&] { tiled.Initialize(7, {}); }),
              "[TiledGfxElementHandlerElementInitialize] some error occured: [0x03]CPR_INVALID_VALUE");
}

} // namespace
} // namespace kestrun
