/*
 * Checks the message header, the whole message and the clipping byte routines against wire bytes
 * written out by hand. Headers are parsed and generated back to the same bytes, messages are
 * built, parsed at an offset and cut short, and limits are tried at the last allowed value and one
 * beyond. Exceptions are compared by their full text through MessageOf, so a changed wording fails
 * here too. Parse returns true on failure, so EXPECT_FALSE around it means success.
 */
#include "padcom/QelPadComTypes.h"

#include "base/Exceptions.h"
#include "base/Text.h"

#include <gtest/gtest.h>

using namespace kestrun;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Gives a fixed text when the action raises nothing, so a missing exception shows up as an
// ordinary text mismatch. Only Exception is caught; other types pass through to the test
// framework.
std::string MessageOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const Exception& e) {
        return Utf16ToUtf8(e.Message());
    }
    return "(nothing raised)";
}

} // namespace

// The rows sit at the ends of both length ranges. 0xBF has bit 7 set, bit 6 clear and 63 in the
// low six bits, so 64 bytes of plain data; the length bytes 0x34, 0x12 are 0x1234 low byte first,
// so 0x1235 bytes.
TEST(SspHeader, ParsesBothFormsFromTheFirstByte)
{
    struct Case {
        Bytes data;
        TSspMessageType type;
        TSspMessageCompatibilityType compatibilityType;
        // Compared in the SSP rows only, as compatibilityType is in the others; the unused column
        // holds a filler.
        std::int32_t componentId;
        std::uint32_t payloadLength;
    };
    // clang-format off
    const Case cases[] = {
        {{0x80}, SMT_COMPATIBILITY, SMCT_DATA, 0, 1},
        {{0xBF}, SMT_COMPATIBILITY, SMCT_DATA, 0, 64},
        {{0xC0}, SMT_COMPATIBILITY, SMCT_BIO_DATA, 0, 1},
        {{0xFF}, SMT_COMPATIBILITY, SMCT_BIO_DATA, 0, 64},
        {{0x05, 0xFF, 0xFF}, SMT_SSP, SMCT_DATA, 5, 65536},
        {{0x7F, 0x00, 0x00}, SMT_SSP, SMCT_DATA, 127, 1},
        {{0x00, 0x34, 0x12}, SMT_SSP, SMCT_DATA, 0, 0x1235},
    };
    // clang-format on
    for (const Case& c : cases) {
        TSspHeader h;
        // ASSERT, because the checks below mean nothing without a parsed header. The cast prints
        // the first byte as a number and not as a character.
        ASSERT_FALSE(h.Parse(c.data, 0)) << int(c.data[0]);
        EXPECT_TRUE(h.IsValid);
        EXPECT_EQ(h.MessageType, c.type);
        EXPECT_EQ(h.GetPayloadLength(), c.payloadLength);
        EXPECT_EQ(h.GetHeaderLength(), c.type == SMT_SSP ? 3u : 1u);
        EXPECT_EQ(h.GetMessageLength(), h.GetHeaderLength() + c.payloadLength);
        if (c.type == SMT_SSP) {
            EXPECT_EQ(h.SspHeader.ComponentId, c.componentId);
            EXPECT_EQ(h.CompatibilityHeader.Length, 0); // the other sub-header stays zero
        } else {
            EXPECT_EQ(h.CompatibilityHeader.MessageCompatibilityType, c.compatibilityType);
            EXPECT_EQ(h.SspHeader.Length, 0);
        }
        // Generating gives the same bytes back.
        EXPECT_EQ(h.Generate(), c.data);
    }
}

TEST(SspHeader, ShortInputFailsAndKeepsWhatItRead)
{
    TSspHeader h;
    EXPECT_TRUE(h.Parse(Bytes{}, 0));
    EXPECT_TRUE(h.Parse(Bytes{0x80}, 1));
    // Parse clears the header on entry, so the two checks below see this call only: one of the two
    // length bytes is missing, yet the component id is kept.
    EXPECT_TRUE(h.Parse(Bytes{0x05, 0x01}, 0));
    EXPECT_FALSE(h.IsValid);
    EXPECT_EQ(h.SspHeader.ComponentId, 5);
}

TEST(SspMessage, GeneratesTheWireBytes)
{
    TSspMessage m;
    std::uint8_t* p = m.InitialiseSspMessage(2, 3);
    p[0] = 0x10;
    p[1] = 0x20;
    // Component id 3, then 2 - 1 = 1 as a low-byte-first word, then the payload written through
    // the returned pointer.
    EXPECT_EQ(m.Generate(), (Bytes{0x03, 0x01, 0x00, 0x10, 0x20}));
    EXPECT_FALSE(m.IsValid()); // only parsing makes a message valid

    TSspMessage c;
    c.InitialiseCompatibilityMessage(3, SMCT_BIO_DATA);
    c.Payload = {1, 2, 3};
    // 0xC2 is bit 7 for the form, bit 6 for bio data and 3 - 1 = 2 in the low bits.
    EXPECT_EQ(c.Generate(), (Bytes{0xC2, 1, 2, 3}));

    // A payload longer than announced is cut, a shorter one padded with zeros.
    c.Payload = {9, 8, 7, 6, 5};
    EXPECT_EQ(c.Generate(), (Bytes{0xC2, 9, 8, 7}));
    c.Payload = {9};
    EXPECT_EQ(c.Generate(), (Bytes{0xC2, 9, 0, 0}));
}

TEST(SspMessage, ParsesAtAPositionAndIgnoresWhatFollows)
{
    const Bytes data{0xEE, 0xEE, 0x03, 0x01, 0x00, 0x10, 0x20, 0x99, 0x98};
    TSspMessage m;
    // The two bytes before position 2 would parse as a header of their own, so a parser that
    // ignored the position would fail here.
    ASSERT_FALSE(m.Parse(data, 2));
    EXPECT_TRUE(m.IsValid());
    EXPECT_EQ(m.Header.SspHeader.ComponentId, 3);
    EXPECT_EQ(m.Payload, (Bytes{0x10, 0x20}));
    // 3 header bytes and 2 of payload; added to position 2 this gives 7, the index of the first
    // byte after the message.
    EXPECT_EQ(m.Header.GetMessageLength(), 5u);

    // The span form reads the same from a read-only run of bytes.
    TSspMessage n;
    // The run is cut to exactly the 5 bytes of the message, so an exact fit has to be accepted.
    ASSERT_FALSE(n.Parse(std::span<const std::uint8_t>(data).subspan(2, 5), 0));
    EXPECT_EQ(n.Payload, m.Payload);
}

TEST(SspMessage, IncompletePayloadKeepsTheHeader)
{
    TSspMessage m;
    // Here the header itself is cut short; in the next call it is whole and announces 2 bytes, of
    // which one is there. The checks below belong to that second case.
    EXPECT_TRUE(m.Parse(Bytes{0x05, 0x01}, 0));
    EXPECT_TRUE(m.Parse(Bytes{0x05, 0x01, 0x00, 0xAA}, 0));
    EXPECT_TRUE(m.Header.IsValid);
    EXPECT_EQ(m.Header.SspHeader.Length, 2);
    EXPECT_TRUE(m.Payload.empty());
    EXPECT_FALSE(m.IsValid());
    EXPECT_TRUE(m.Parse(Bytes{0x80}, 5)); // position past the end
}

TEST(SspMessage, InitialiserLimits)
{
    TSspMessage m;
    // Both limits are inclusive, so the largest length and the highest component id pass together.
    EXPECT_NE(m.InitialiseSspMessage(65536, 127), nullptr);
    EXPECT_EQ(m.Payload.size(), 65536u);
    EXPECT_EQ(m.Generate().size(), 65539u);
    // Uses the same message again: the large SSP payload must be gone and the 64 bytes give 0x80 +
    // 63 = 0xBF as first byte.
    EXPECT_NE(m.InitialiseCompatibilityMessage(64, SMCT_DATA), nullptr);
    EXPECT_EQ(m.Generate()[0], 0xBF);

    struct Case {
        std::function<void(TSspMessage&)> init;
        std::string want;
    };
    // clang-format off
    const Case cases[] = {
        {[](TSspMessage& x) { x.InitialiseSspMessage(65537, 1); }, "Maximum message size = 65536 requested: 65537"},
        {[](TSspMessage& x) { x.InitialiseSspMessage(10, 128); }, "Maximum component id = 127 requested: 128"},
        {[](TSspMessage& x) { x.InitialiseCompatibilityMessage(65, SMCT_DATA); }, "Maximum message size = 64 requested: 65"},
        // A length of 0 would wrap the length field into the biggest message.
        {[](TSspMessage& x) { x.InitialiseSspMessage(0, 1); }, "Minimum message size = 1 requested: 0"},
        {[](TSspMessage& x) { x.InitialiseSspMessage(-5, 1); }, "Minimum message size = 1 requested: -5"},
        {[](TSspMessage& x) { x.InitialiseCompatibilityMessage(0, SMCT_DATA); }, "Minimum message size = 1 requested: 0"},
        {[](TSspMessage& x) { x.InitialiseSspMessage(4, -1); }, "Minimum component id = 0 requested: -1"},
    };
    // clang-format on
    for (const Case& c : cases) {
        TSspMessage x;
        // Starts from a filled message, so that finding it empty after the failure proves that it
        // was cleared.
        x.InitialiseSspMessage(3, 3);
        EXPECT_EQ(MessageOf([&] { c.init(x); }), c.want);
        // A failed initialisation leaves an empty message.
        EXPECT_TRUE(x.Payload.empty());
        EXPECT_EQ(x.Header.SspHeader.Length, 0);
    }
}

TEST(SspMessage, HeaderWithUnexpressibleLengthIsNotGenerated)
{
    // The header initialisers check nothing; generating must not wrap.
    TSspHeader h;
    h.InitialiseSspMessage(0, 1);
    EXPECT_EQ(MessageOf([&] { h.Generate(); }), "Payload length can not be expressed in an SSP header: 0");
    h.InitialiseSspMessage(65537, 1);
    EXPECT_THROW(h.Generate(), Exception);
    h.InitialiseCompatibilityMessage(65, SMCT_DATA);
    EXPECT_EQ(MessageOf([&] { h.Generate(); }), "Payload length can not be expressed in a compatibility header: 65");
    TSspMessage m;
    // Sets the header directly, past the limit checks of the message initialiser, so the exception
    // has to come from generating.
    m.Header.InitialiseCompatibilityMessage(0, SMCT_DATA);
    EXPECT_THROW(m.Generate(), Exception);
}

TEST(SspMessage, GenerateIntoBuffer)
{
    TSspMessage m;
    m.InitialiseSspMessage(1, 9)[0] = 0x42;
    Bytes three(3, 0xEE);
    // The message takes 3 + 1 = 4 bytes and the buffer has 3. An index equal to the size, as in
    // the next call, gets the shorter text without a count.
    EXPECT_EQ(MessageOf([&] { m.Generate(three, 0); }), "not enough space in buffer needed: 4");
    EXPECT_EQ(MessageOf([&] { m.Generate(three, 3); }), "not enough space in buffer");
    EXPECT_EQ(three, Bytes(3, 0xEE)); // nothing written on failure

    Bytes six(6, 0xEE);
    m.Generate(six, 1);
    // Indexes 1 to 4 are written and the 0xEE on both sides stays.
    EXPECT_EQ(six, (Bytes{0xEE, 0x09, 0x00, 0x00, 0x42, 0xEE}));
    m.Header.Generate(six, 3);
    // Only the three header bytes are written, over indexes 3 to 5; the rest is left from the call
    // before.
    EXPECT_EQ(six, (Bytes{0xEE, 0x09, 0x00, 0x09, 0x00, 0x00}));
    EXPECT_EQ(MessageOf([&] { m.Header.Generate(six, 4); }), "not enough space in buffer needed: 3");
}

TEST(SspMessage, ByteRoutinesClip)
{
    Bytes b{1, 2, 3};
    EXPECT_EQ(ReadByteAt(b, 3), 0);
    // The high byte lies past the end and reads as 0.
    EXPECT_EQ(ReadWordAt(b, 2), 0x0003);
    // Only the low byte 0xAA has room; 0xBB is dropped.
    WriteWordAt(b, 2, 0xBBAA);
    EXPECT_EQ(b, (Bytes{1, 2, 0xAA}));
    Bytes dst(4, 0);
    // Two source bytes remain from index 1 and two places from index 2, so 2 of the 10 requested
    // are copied.
    EXPECT_EQ(CopyByteRange(dst, 2, 10, b, 1), 2u);
    EXPECT_EQ(dst, (Bytes{0, 0, 2, 0xAA}));
    EXPECT_EQ(CopyByteRange(dst, 9, 1, b, 0), 0u);
    // An index equal to the source size means an empty tail, not an error.
    EXPECT_EQ(CopyByteTail(dst, 0, b, 3), 0u);
    EXPECT_EQ(CopyByteTail(dst, 0, b, 0), 3u);
}
