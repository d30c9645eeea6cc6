/*
 * Checks the byte helpers against small literal buffers: numbers and 8-bit texts in report
 * buffers, copying and comparing, stream reads, packed decimal, hex text and hex dumps. Inputs
 * from Seq count upward, so a byte's value tells which index it came from and a wrong offset shows
 * at once. Dump lines are read back from a capturing logger. The tests share no state, but within
 * a test a buffer may carry its content from one check to the next, so the order of those lines
 * matters.
 */
#include "base/ByteTools.h"

#include "base/Exceptions.h"
#include "base/Stream.h"
#include "base/StringList.h"
#include "testing/CaptureLogger.h"

#include <gtest/gtest.h>

using namespace kestrun;

namespace {
// Byte i is first + i modulo 256: Seq(5, 1) gives 1 2 3 4 5.
TBytes Seq(std::size_t n, std::uint8_t first = 0)
{
    TBytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}
} // namespace

TEST(ByteTools, BufferNumbersClipAtTheEnd)
{
    const TBytes buf = {0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(GetBufferU8(buf, 4), 0x55);
    EXPECT_EQ(GetBufferU8(buf, 5), 0);
    EXPECT_EQ(GetBufferU8(buf, -1), 0);
    EXPECT_EQ(GetBufferU16(buf, 0), 0x2211);
    // Index 1 is the last at which four bytes fit into five: 22 33 44 55, lowest first.
    EXPECT_EQ(GetBufferU32(buf, 1), 0x55443322u);
    // At High - 1 the two bytes beyond count as 0.
    EXPECT_EQ(GetBufferU32(buf, 3), 0x00005544u);

    TBytes out(4, 0);
    SetBufferU16(out, 3, 0xBBAA); // only the low byte fits
    EXPECT_EQ(out, (TBytes{0, 0, 0, 0xAA}));
    // SetBufferU8 returns the byte it wrote, so with the value 7 a result of 0 can only mean that
    // the index was refused.
    EXPECT_EQ(SetBufferU8(out, 4, 7), 0);
    EXPECT_EQ(SetBufferU8(out, -1, 7), 0);
    // Four bytes from index 0 fit exactly and also replace the 0xAA left by the 16-bit write.
    SetBufferU32(out, 0, 0x11223344);
    EXPECT_EQ(out, (TBytes{0x44, 0x33, 0x22, 0x11}));
}

TEST(ByteTools, AnsiStringsInBuffers)
{
    TBytes buf = {'a', 'b', 0, 'c', 'd'};
    EXPECT_EQ(GetBufferAnsiString(buf, 0), u"ab");
    EXPECT_EQ(GetBufferAnsiString(buf, 3), u"cd");
    EXPECT_EQ(GetBufferAnsiString(buf, 3, 1), u"c");
    EXPECT_EQ(GetBufferAnsiString(buf, 5, 3), u"");
    // A negative index is not moved up to 0: positions -2 to 0 would include the 'a', yet the text
    // is empty.
    EXPECT_EQ(GetBufferAnsiString(buf, -2, 3), u"");

    TBytes out(6, 'x');
    SetBufferAnsiString(out, 4, u"hello", 10); // clipped at the end, no zero
    EXPECT_EQ(out, (TBytes{'x', 'x', 'x', 'x', 'h', 'e'}));
    SetBufferAnsiString(out, 0, u"ab", 1);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(out[1], 'x');

    TBytes key(4, 0);
    // The first 1 is the buffer index, the second the start character. Four characters remain from
    // 'b' on, but there is room for three bytes, so 'e' is dropped.
    EXPECT_EQ(CopyStringToBuffer(key, 1, 1, u"\u0141bcde"), 3);
    EXPECT_EQ(key, (TBytes{0, 'b', 'c', 'd'}));
    EXPECT_EQ(CopyStringToBuffer(key, 0, 2, 0, u"\u0141b"), 2); // low byte of U+0141
    EXPECT_EQ(key[0], 0x41);
}

TEST(ByteTools, CopyAndCompareClip)
{
    const TBytes src = Seq(5, 1);
    TBytes dst(4, 0);
    struct Case {
        int dstIndex, count, srcIndex, want;
    };
    // The source has 5 bytes and the destination 4, so the result is min(count, 5 - srcIndex, 4 -
    // dstIndex). Room limits the first two cases, the source the third (5 - 3 = 2). The others
    // copy nothing: a negative count, an index at the end of either buffer, or a negative index.
    for (const Case c : {Case{0, 10, 0, 4}, Case{2, 10, 0, 2}, Case{0, 10, 3, 2}, Case{0, -1, 0, 0}, Case{4, 1, 0, 0},
                         Case{0, 1, 5, 0}, Case{-1, 2, 0, 0}, Case{0, 2, -1, 0}}) {
        EXPECT_EQ(CopyBytes(dst, c.dstIndex, c.count, c.srcIndex, src), c.want)
            << c.dstIndex << " " << c.count << " " << c.srcIndex;
    }
    // The loop left bytes in dst; clearing it lets the check below show that byte 0 is not
    // touched.
    dst.assign(4, 0);
    // Without a count the smaller rest decides: room 4 - 1 = 3, source 5 - 2 = 3.
    EXPECT_EQ(CopyBytes(dst, 1, 2, src), 3);
    EXPECT_EQ(dst, (TBytes{0, 3, 4, 5}));

    std::uint8_t a[32] = {}, b[32] = {};
    EXPECT_EQ(CompareBuffers(a, b, 32), 0);
    b[10] = 1;
    a[10] = 2;
    EXPECT_EQ(CompareBuffers(a, b, 32), 0xFF); // 1 - 2 as 8 bits
    EXPECT_EQ(CopyBuffer(a, 3, b, 20), 3);

    EXPECT_TRUE(BytesEqual(TBytes{}, TBytes{}));
    EXPECT_FALSE(BytesEqual(TBytes{1}, TBytes{1, 2}));
    EXPECT_TRUE(BytesTailEqual(TBytes{9, 1, 2}, 1, TBytes{1, 2}, 0));
    // From offset 0 the tails are 3 and 2 bytes long, and different lengths are never equal.
    EXPECT_FALSE(BytesTailEqual(TBytes{9, 1, 2}, 0, TBytes{1, 2}, 0));
    // The count stands before the second offset. Two empty buffers are equal even for a count of
    // 5, while a single empty one gives false even for a count of 0.
    EXPECT_TRUE(BytesRangeEqual(TBytes{}, 0, TBytes{}, 5, 0));
    EXPECT_FALSE(BytesRangeEqual(TBytes{1}, 0, TBytes{}, 0, 0));
    EXPECT_TRUE(BytesRangeEqual(TBytes{0, 1, 2}, 1, TBytes{1, 2, 3}, 2, 0));
    EXPECT_FALSE(BytesRangeEqual(TBytes{0, 1, 2}, 1, TBytes{1, 2, 3}, 3, 0));

    EXPECT_EQ(ConcatBytes(TBytes{1}, TBytes{2, 3}), (TBytes{1, 2, 3}));
    EXPECT_EQ(StringToWideBytes(u"A\u0142"), (TBytes{0x41, 0, 0x42, 0x01, 0, 0}));
    EXPECT_EQ(CreateByteArray(3, 7), (TBytes{7, 7, 7}));
}

TEST(ByteTools, StreamsToBytes)
{
    TSmartPointer<TStream> s = MakeSmart<TMemoryStream>(Seq(40));
    s->SetPosition(30);
    // From offset 5 the array has room for 15 bytes, more than the stream has left, so the stream
    // sets the limit and out[15] must keep its filling.
    TBytes out(20, 0xEE);
    EXPECT_EQ(ReadStreamToBytes(s, out, 5, 100), 10); // the stream holds 10 more
    EXPECT_EQ(out[5], 30);
    EXPECT_EQ(out[14], 39);
    EXPECT_EQ(out[15], 0xEE);
    // The read above left the stream at its end; all 40 bytes still come back, since the position
    // is not used.
    EXPECT_EQ(StreamToBytes(s), Seq(40));
}

TEST(ByteTools, Bcd)
{
    struct Case {
        std::int32_t value, bcd;
    };
    // 99999999 is the largest value whose digits fit into eight nibbles. Its packed form has the
    // top bit set and is a negative int32, which BcdToInt must still decode.
    for (const Case c : {Case{1234, 0x1234}, Case{0, 0}, Case{-5, 0},
                         Case{99999999, static_cast<std::int32_t>(0x99999999u)}, Case{7, 7}}) {
        EXPECT_EQ(IntToBcd(c.value), c.bcd) << c.value;
        // -5 packs to 0 and cannot come back, so it is left out of the way back.
        if (c.value >= 0) {
            EXPECT_EQ(BcdToInt(c.bcd), c.value) << c.value;
        }
    }
}

TEST(ByteTools, HexText)
{
    struct Case {
        std::u16string text;
        TBytes want;
    };
    for (const Case& c : {Case{u"ABC", {0x0A, 0xBC}}, Case{u"", {}}, Case{u"00ff7F", {0x00, 0xFF, 0x7F}}}) {
        EXPECT_EQ(HexToBytes(c.text), c.want);
    }
    EXPECT_THROW(HexToBytes(u"0G"), EConvertError);
    // Blanks are not skipped here: "1 2" is padded to "01 2", and its second pair, " 2", is no hex
    // number.
    EXPECT_THROW(HexToBytes(u"1 2"), EConvertError);
    EXPECT_EQ(SpacedHexToBytes(u"0A 1"), (TBytes{0x0A}));
    EXPECT_EQ(SpacedHexToBytes(u" 0A  ff 10"), (TBytes{0x0A, 0xFF, 0x10}));
    EXPECT_EQ(HexToText(u"414243"), u"ABC");
    // Five characters make two pairs and one left over, here a blank, which is dropped without an
    // error.
    EXPECT_EQ(HexToText(u"4142 "), u"AB");

    const TBytes b = {0x01, 0xAB, 0xFF};
    EXPECT_EQ(BytesToHex(b), u"01 AB FF");
    EXPECT_EQ(BytesToHex(b, false), u"01ABFF");
    EXPECT_EQ(BytesToHexPlain(b), u"01ABFF");
    EXPECT_EQ(BytesToHex(b.data(), 2, true), u"01 AB");
    std::u16string text = u">";
    // A count of 9 from index 1 is clipped to two bytes, and no blank goes between the old text
    // and the first pair.
    BytesToHex(b, 1, 9, text, true);
    EXPECT_EQ(text, u">AB FF");

    const auto lines = BytesToHexLines(Seq(20), 48);
    ASSERT_EQ(lines->Count(), 2);
    EXPECT_EQ((*lines)[0], u"00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
    EXPECT_EQ((*lines)[1], u"10 11 12 13");
    // Width 24 holds 24 / 3 = 8 bytes, so the ninth starts a second line.
    EXPECT_EQ(BytesToHexLines(Seq(9), 24)->Count(), 2);
    EXPECT_EQ(BytesToHexLines(Seq(9), 2)->Count(), 0);
    EXPECT_EQ(BytesToHexLines(TBytes{}, 24)->Count(), 0);
}

TEST(ByteTools, HexDumpLines)
{
    struct Case {
        TBytes bytes;
        std::vector<std::u16string> want;
    };
    // The values 0x0E to 0x1D lie on both sides of 16: two dots, then the characters themselves.
    TBytes ascii = Seq(17, 0x0E);
    // The 17th byte opens the line at offset 0x10 and shows that a code above 127 appears as the
    // character of that code.
    ascii[16] = 0xE9;
    // clang-format off
    const std::vector<Case> cases = {
        {{}, {}},
        {Seq(16, 0x41),
         {u"[0000] 41 42 43 44 45 46 47 48  49 4A 4B 4C 4D 4E 4F 50 ABCDEFGH IJKLMNOP"}},
        {ascii,
         {u"[0000] 0E 0F 10 11 12 13 14 15  16 17 18 19 1A 1B 1C 1D ..\u0010\u0011\u0012\u0013\u0014\u0015 "
          u"\u0016\u0017\u0018\u0019\u001A\u001B\u001C\u001D",
          u"[0010] E9" + std::u16string(55 - 9, u' ') + u" \u00E9"}},
        {TBytes{0x30, 0x31},
         {u"[0000] 30 31" + std::u16string(55 - 12, u' ') + u" 01"}},
    };
    // clang-format on
    for (const auto& c : cases) {
        auto log = MakeSmart<TCaptureLogger>();
        LogHexDump(log, c.bytes);
        EXPECT_EQ(log->Lines(), c.want);
        for (const auto& line : log->Lines()) {
            // The offset takes 7 characters, the digits 32 and the blanks 16 (one is doubled in
            // the middle), so column 55 is the blank before the ASCII part.
            EXPECT_EQ(line.find(u' ', 55), 55u); // the hex part is always 55 wide
        }
    }
    // Hex only: no filling, no ASCII column; the count is clipped.
    auto log = MakeSmart<TCaptureLogger>();
    LogHexDump(log, Seq(18), 100);
    EXPECT_EQ(log->Lines(), (std::vector<std::u16string>{u"[0000] 00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F",
                                                         u"[0010] 10 11"}));
    // Null logger: nothing happens.
    EXPECT_NO_THROW(LogHexDump(TLoggerPtr(), Seq(4)));
    // A logger that reaches no destination gets no dump made.
    struct TDeafLogger : TCaptureLogger {
        bool Receives() const override { return false; }
    };
    auto deaf = MakeSmart<TDeafLogger>();
    // The forms with and without the ASCII column are separate overloads, so both are tried.
    LogHexDump(TLoggerPtr(deaf), Seq(40));
    LogHexDump(TLoggerPtr(deaf), Seq(40), 40);
    EXPECT_TRUE(deaf->Lines().empty());
}
