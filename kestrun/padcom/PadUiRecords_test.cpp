/*
 * Checks the byte layouts of the pad's user-interface records against hand-written bytes. Small
 * builders put caches together from parts (a header, sizes, events and additional data), so that a
 * case can leave out or cut short just one of them. Expected gives the record that matches the
 * bytes from Event, and the tables compare parsed results or exception texts with it.
 */
#include "padcom/PadUiRecords.h"

#include "base/Exceptions.h"
#include "base/Text.h"
#include "padcom/QelPadComTexts.h"

#include <gtest/gtest.h>

using namespace kestrun;

namespace {

using TBytes = std::vector<std::uint8_t>;

// The exception text of `body`, or "(none)".
template <class TBody>
std::string Raised(TBody body)
{
    // Returns the text as UTF-8 so that it compares with plain string literals. An exception of
    // another type is not caught and fails the test.
    try {
        body();
    } catch (const Exception& e) {
        return Utf16ToUtf8(e.Message());
    }
    return "(none)";
}

// Low byte first, as the parser reads it: 14 becomes 0x0E, 0x00.
void Append16(TBytes& bytes, std::uint16_t value)
{
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void Append32(TBytes& bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// An event's 9 bytes: type, second, minute, hour, day of week, day, month,
// year - 2000, detector.
TBytes Event(std::uint8_t type, std::uint8_t detector)
{
    // Fixed date and time, 24.12. 15:03:05 with year byte 26; only type and detector vary between
    // cases.
    return {type, 5, 3, 15, 2, 24, 12, 26, detector};
}

// Starts with the valid header 1 and joins the parts unchecked, so truncated or surplus bytes can
// be passed on purpose.
TBytes Cache(std::initializer_list<TBytes> parts)
{
    TBytes bytes;
    Append32(bytes, 1);
    for (const TBytes& part : parts)
        bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

TBytes Size(std::uint16_t size)
{
    TBytes bytes;
    Append16(bytes, size);
    return bytes;
}

TBytes U32(std::uint32_t value)
{
    TBytes bytes;
    Append32(bytes, value);
    return bytes;
}

// Seconds 5, minutes 3, hours 15, day of the year 1.
constexpr std::uint32_t kPackedTime = 5 | 3 << 6 | 15 << 12 | 1 << 17;

// Must stay in step with the bytes in Event, whose year byte 26 is 2026 here. additionalData stays
// unset, and the clock cases add it.
TOpenEvent Expected(std::uint8_t type, std::uint8_t detector)
{
    TOpenEvent e;
    e.type = type;
    e.second = 5;
    e.minute = 3;
    e.hour = 15;
    e.dayOfWeek = 2;
    e.day = 24;
    e.month = 12;
    e.year = 2026;
    e.detector = detector;
    return e;
}

} // namespace

TEST(PadUiRecords, ColorBytesAndCardinal)
{
    struct Case {
        TPadColor color;
        std::array<std::uint8_t, 4> bytes;
        std::uint32_t cardinal;
    };
    // The colours are written in member order a, b, g, r, so {255, 3, 2, 1} has r = 1 in the top
    // byte of 0x010203FF. The 0x80 case covers the highest bit.
    const Case cases[] = {
        {{255, 3, 2, 1}, {0xFF, 0x03, 0x02, 0x01}, 0x010203FF},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, 0},
        {{1, 0, 0, 0x80}, {1, 0, 0, 0x80}, 0x80000001},
        {{255, 255, 255, 255}, {255, 255, 255, 255}, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.color.Bytes(), c.bytes);
        EXPECT_EQ(c.color.Cardinal(), c.cardinal);
        EXPECT_EQ(TPadColor::FromCardinal(c.cardinal), c.color);
    }
}

TEST(PadUiRecords, ButtonStateBothWays)
{
    struct Case {
        TButtonState state;
        std::array<std::uint8_t, 8> bytes;
    };
    // Each row is checked in both directions, so building and parsing cannot drift apart together
    // unnoticed.
    const Case cases[] = {
        {{false, true, {1, 2, 3, 4}}, {2, 0, 0, 0, 1, 2, 3, 4}},
        {{true, false, {0, 0, 0, 0}}, {1, 0, 0, 0, 0, 0, 0, 0}},
        {{true, true, {0xFF, 0x10, 0x20, 0x30}}, {3, 0, 0, 0, 0xFF, 0x10, 0x20, 0x30}},
        {{false, false, {9, 8, 7, 6}}, {0, 0, 0, 0, 9, 8, 7, 6}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BuildButtonState(c.state), c.bytes);
        EXPECT_EQ(ParseButtonState(c.bytes), c.state);
    }
    // Further flag bits and bytes past the eighth are ignored.
    const TBytes longer{0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 99};
    EXPECT_EQ(ParseButtonState(longer), (TButtonState{true, true, {1, 2, 3, 4}}));
    // 0xFC sets the flag bits 2 to 7 but neither visible nor enabled, so the result equals a
    // default state.
    const TBytes flagsOnly{0xFC, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(ParseButtonState(flagsOnly), TButtonState{});
}

TEST(PadUiRecords, ButtonStateTooShort)
{
    // 0 is empty, 4 has the flags but no colour, and 7 is one byte short.
    for (std::size_t n : {0u, 1u, 4u, 7u}) {
        const TBytes bytes(n, 3);
        EXPECT_EQ(Raised([&] { ParseButtonState(bytes); }), "ButtonStateParse: Not enough bytes to read from stream.")
            << n;
    }
}

TEST(PadUiRecords, OpenEventCaches)
{
    // Detectors 1 and 255 carry no additional data. The two clock events differ in kind: kind 1
    // brings a time, kind 2 does not.
    TOpenEvent button = Expected(1, 1);
    TOpenEvent clockTime = Expected(2, 0);
    clockTime.additionalData = TOpenEvent::TAdditionalData{1, TLpc178xClockTime{5, 3, 15, 1}};
    TOpenEvent batteryRemoved = Expected(0, 0);
    batteryRemoved.additionalData = TOpenEvent::TAdditionalData{2, std::nullopt};
    TOpenEvent unknownDetector = Expected(7, 255);

    struct Case {
        const char* what;
        TBytes bytes;
        std::vector<TOpenEvent> events;
    };
    // Sizes 14 and 10 are the true lengths, 9 + 1 + 4 and 9 + 1. The last case shows that they are
    // not relied on: 200 and 9 both lead to one event, the clock event reads its 5 extra bytes
    // despite size 9, and size 3 ends the cache before 0xEE is looked at.
    const Case cases[] = {
        {"size 0: empty", Cache({Size(0)}), {}},
        {"size 8: no event", Cache({Size(8), Event(1, 1)}), {}},
        {"one event, closed by size 0", Cache({Size(9), Event(1, 1), Size(0)}), {button}},
        {"one event, no closing size", Cache({Size(9), Event(1, 1)}), {button}},
        {"one byte after the event is no size", Cache({Size(9), Event(1, 1), {7}}), {button}},
        {"clock event with its time", Cache({Size(14), Event(2, 0), {1}, U32(kPackedTime), Size(0)}), {clockTime}},
        {"clock event without time", Cache({Size(10), Event(0, 0), {2}, Size(0)}), {batteryRemoved}},
        {"the size only decides whether an event follows",
         Cache({Size(200),
                Event(1, 1),
                Size(9),
                Event(2, 0),
                {1},
                U32(kPackedTime),
                Size(9),
                Event(7, 255),
                Size(3),
                {0xEE}}),
         {button, clockTime, unknownDetector}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseOpenEventCache(c.bytes), c.events) << c.what;
}

TEST(PadUiRecords, OpenEventCacheErrors)
{
    struct Case {
        TBytes bytes;
        std::string text;
    };
    // The inputs break off at successive points: in the header, in the first size, in an event,
    // before the additional data and inside its time. The case with two whole events and a third
    // size raises too, so the events already parsed are not returned.
    const Case cases[] = {
        {{}, "[OpenEventCacheParse] Could not read _openEventCacheHeader"},
        {{1, 0, 0}, "[OpenEventCacheParse] Could not read _openEventCacheHeader"},
        {U32(2), "[OpenEventCacheParse] _openEventCacheHeader unknown: 2"},
        {U32(0xFFFFFFFF), "[OpenEventCacheParse] _openEventCacheHeader unknown: 4294967295"},
        {U32(1), "[OpenEventCacheParse] Could not read _openEventSize"},
        {Cache({{9}}), "[OpenEventCacheParse] Could not read _openEventSize"},
        {Cache({Size(9), {1, 2, 3, 4, 5, 6, 7, 8}}), "[OpenEventCacheParse] Could not read _openEvent"},
        {Cache({Size(9), Event(1, 1), Size(9), Event(1, 1), Size(9)}),
         "[OpenEventCacheParse] Could not read _openEvent"},
        {Cache({Size(9), Event(1, 0)}),
         "[OpenEventCacheParse] Could not read _openEventAdditionalDataLPC178xInternalClockHeader"},
        {Cache({Size(9), Event(1, 0), {1, 0, 0, 0}}),
         "[OpenEventCacheParse] Could not read _openEventAdditionalDataLPC178xInternalClockTime"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Raised([&] { ParseOpenEventCache(c.bytes); }), c.text) << c.text;
}

TEST(PadUiRecords, ClockTimeText)
{
    // The packed value is 5 + 3 * 64 + 15 * 4096 + 131072 = 192709, which decodes back to its four
    // parts.
    EXPECT_EQ(Lpc178xClockTimeText(DecodeLpc178xClockTime(kPackedTime)), u"15.3.5 doy: 1");
    EXPECT_EQ(Lpc178xClockTimeText({0, 0, 0, 0}), u"0.0.0 doy: 0");
    // With every bit set each field shows its largest value: 6 bits for seconds and minutes, 5 for
    // hours, 10 for the day. Values beyond a real clock's range are printed as they are.
    EXPECT_EQ(Lpc178xClockTimeText(DecodeLpc178xClockTime(0xFFFFFFFF)), u"31.63.63 doy: 1023");
}
