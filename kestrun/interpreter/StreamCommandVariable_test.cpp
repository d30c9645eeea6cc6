/*
 * Checks the stream kind through its three views: text in the code page, little-endian number, and
 * the shared stream itself. Several checks look at the stream position, because reading a value
 * moves it for all holders.
 */
#include "interpreter/SimpleCommandVariable.h"
#include "interpreter/StreamCommandVariable.h"

#include <gtest/gtest.h>

using namespace kestrun;

TEST(StreamCommandVariable, TextFormInTheCodePage)
{
    TStreamCommandVariable fromText(u"ab\u00e4");
    EXPECT_EQ(fromText.ValueToString(), u"ab\u00e4");
    // The text comes straight from the text stream, so nothing advances the position.
    EXPECT_EQ(fromText.Stream()->Position(), 0);

    // Byte 0x80 becomes the euro sign while 0x81 becomes U+0081, which tells this code page apart
    // from a plain widening of each byte.
    TStreamCommandVariable fromBytes(std::vector<std::uint8_t>{0x41, 0x80, 0x81});
    EXPECT_EQ(fromBytes.ValueToString(), u"A\u20ac\u0081");
    EXPECT_EQ(fromBytes.Stream()->Position(), 3); // a byte stream is read through to its end

    EXPECT_EQ(TStreamCommandVariable().ValueToString(), u"");
    const std::uint8_t raw[] = {0x68, 0x69};
    EXPECT_EQ(TStreamCommandVariable(raw, 2).ValueToString(), u"hi");
    EXPECT_EQ(TStreamCommandVariable(nullptr, 0).ValueToString(), u"");
}

TEST(StreamCommandVariable, NumbersAreTheFirstBytesLittleEndian)
{
    // 0x01 + 0x02 * 256 = 513, and the byte form keeps only the low 0x01.
    TStreamCommandVariable two(std::vector<std::uint8_t>{0x01, 0x02});
    EXPECT_EQ(two.GetValueAsInteger(), 513);
    EXPECT_EQ(two.GetValueAsByte(), 1);
    // The ninth byte lies past the eight that are read, so the 9 shows up in no result.
    TStreamCommandVariable nine(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9});
    EXPECT_EQ(nine.GetValueAsUInt64(), 0x0807060504030201u);
    EXPECT_EQ(nine.GetValueAsCardinal(), 0x04030201u);
    EXPECT_EQ(nine.GetValueAsWord(), 0x0201u);
    EXPECT_EQ(TStreamCommandVariable().GetValueAsUInt64(), 0u);

    // Comparisons read the first eight bytes.
    TStreamCommandVariable x(u"abcdefghX"), y(u"abcdefghY");
    EXPECT_TRUE(x.EqualThan(y));
    EXPECT_FALSE(x.LessThan(y));
    // With five bytes the last one is the most significant, so X (0x58) against Y (0x59) decides
    // the order.
    TStreamCommandVariable z(u"abcdX"), w(u"abcdY");
    EXPECT_TRUE(z.LessThan(w));
}

TEST(StreamCommandVariable, SharesItsStream)
{
    TSmartPointer<TStream> stream = MakeSmart<TMemoryStream>(std::vector<std::uint8_t>{1, 2, 3});
    // Starts away from 0 so that the later position check proves the rewind.
    stream->SetPosition(2);
    TStreamCommandVariable v(stream);
    EXPECT_EQ(v.GetValueAsStream().Get(), stream.Get());
    EXPECT_EQ(stream->Position(), 0);
    const auto copy = v.Copy();
    EXPECT_EQ(copy->GetValueAsStream().Get(), stream.Get());
    v.Parse(u"new"); // a new text stream; the copy keeps the old one
    EXPECT_NE(v.GetValueAsStream().Get(), stream.Get());
    EXPECT_EQ(copy->GetValueAsUInt64(), 0x030201u);
    // A null pointer must still leave a usable stream behind.
    EXPECT_FALSE(TStreamCommandVariable(TSmartPointer<TStream>()).Stream().IsNull());
    try {
        v.GetMember(u"m");
        FAIL();
    } catch (const EMemberUnknownException& e) {
        EXPECT_EQ(e.Message(), u"[TSimpleCommandVariable] this class has no member called: m");
    }
    try {
        TSimpleCommandVariable(u"s").GetMember(u"m");
        FAIL();
    } catch (const EMemberUnknownException& e) {
        EXPECT_EQ(e.Message(), u"[TSimpleCommandVariable] this class has no member called: m");
    }
}
