/*
 * Feeds small HEX texts to TFlashImage and compares the image, the address base and the log with
 * what the records say. Most tests call LoadHex directly, each with a fresh image, and none needs
 * a file. At copies a range of the image for comparison, and Has searches the captured log for a
 * piece of text. The tests cover accepted records, refused ones, malformed digits and what is kept
 * from one load to the next.
 */
#include "archive/FlashImage.h"

#include "base/Exceptions.h"
#include "testing/CaptureLogger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrun {
namespace {

// A match anywhere within a line counts, so callers give only the part of the message they care
// about.
bool Has(const TCaptureLogger& log, const std::u16string& text)
{
    for (const auto& line : log.Lines())
        if (line.find(text) != std::u16string::npos) return true;
    return false;
}

std::vector<std::uint8_t> At(const TFlashImage& image, std::size_t offset, std::size_t count)
{
    const auto& b = image.FirmwareBuffer();
    return {b.begin() + static_cast<std::ptrdiff_t>(offset), b.begin() + static_cast<std::ptrdiff_t>(offset + count)};
}

TEST(FlashImage, DataAndExtendedAddressRecords)
{
    TCaptureLogger log;
    TFlashImage image;
    // Before any load the image already shows its full size, in zeros.
    ASSERT_EQ(image.FirmwareBuffer().size(), 0x80000u);
    EXPECT_EQ(image.LoadHex(":0400100001020304E2\r\n"
                            ":020000040001F9\r\n"
                            ":02000000AABB99\r\n"
                            ":00000001FF\r\n",
                            log),
              0);
    EXPECT_EQ(At(image, 0x10, 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    // The second record carries $0001, which becomes the base $10000. The third has address 0 and
    // so lands at $10000, while offset 0 stays zero.
    EXPECT_EQ(image.FlashBaseAddress(), 0x10000u);
    EXPECT_EQ(At(image, 0x10000, 2), (std::vector<std::uint8_t>{0xAA, 0xBB}));
    EXPECT_EQ(At(image, 0, 2), (std::vector<std::uint8_t>{0, 0}));
    EXPECT_TRUE(Has(log, u"done"));
}

TEST(FlashImage, TheEndOfFileRecordEndsTheLoadAndStartAddressesAreSkipped)
{
    TCaptureLogger log;
    TFlashImage image;
    // Types 3 and 5 come first and must not stop the data record after them. The last line is no
    // record and would fail the load if it were parsed.
    EXPECT_EQ(image.LoadHex(":0400000300001234B3\n"
                            ":04000005000000CD2A\n"
                            ":0100000011EE\n"
                            ":00000001FF\n"
                            "anything after the end\n",
                            log),
              0);
    EXPECT_EQ(At(image, 0, 1), (std::vector<std::uint8_t>{0x11}));
    EXPECT_FALSE(Has(log, u"RecordType unknown"));
}

TEST(FlashImage, RefusedRecordsWriteNothingAndEndTheLoad)
{
    struct Case {
        std::string line;
        std::u16string logged;
    };
    // In the two range cases a type 4 record sets the base first: $70000 + $FFFF = $7FFFF leaves
    // room for one byte but two are given, and $80000 is already past the end.
    const Case cases[] = {
        {"", u"empty line"},
        {":0100", u"line too short: :0100"},
        {":04000000010203", u"line too short for 4 data bytes: :04000000010203"},
        {":020000020000FC", u"RecordType unknown: 2"},
        {":020000040007F3\n:02FFFF00AABB9B", u"record outside the flash image: $7FFFF, 2 bytes"},
        {":020000040008F2\n:0100000011EE", u"record outside the flash image: $80000, 1 bytes"},
        // Line 2 of the file: the data record before it counts as line 1.
        {":0100030055A6", u"wrong checksum in line 2: $A6, the record needs $A7"},
        {":020000040001FA", u"wrong checksum in line 2: $FA, the record needs $F9"},
        {":0100030055", u"no checksum in line 2: :0100030055"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TCaptureLogger log;
        TFlashImage image;
        // The earlier record stays in the image.
        EXPECT_EQ(image.LoadHex(":010001007787\n" + c.line + "\n:010002006697\n", log), 1);
        EXPECT_TRUE(Has(log, c.logged));
        EXPECT_TRUE(Has(log, u"[LoadHexFileCommand] ParseHexLine failed"));
        EXPECT_FALSE(Has(log, u"done"));
        EXPECT_EQ(At(image, 0, 3), (std::vector<std::uint8_t>{0, 0x77, 0}));
        // The record with two bytes at $7FFFF must not write even the first, which would have
        // fitted.
        EXPECT_EQ(At(image, 0x7FFFE, 2), (std::vector<std::uint8_t>{0, 0}));
    }
}

TEST(FlashImage, AFieldThatIsNoHexNumberRaises)
{
    TCaptureLogger log;
    TFlashImage image;
    // The first text breaks in the count field, the second in a data byte. Both raise while the
    // fields are read, before the checksum is compared.
    EXPECT_THROW(image.LoadHex(":0G00000000\n", log), EConvertError);
    EXPECT_THROW(image.LoadHex(":01000000ZZ00\n", log), EConvertError);
}

TEST(FlashImage, TheImageKeepsItsContentBetweenLoads)
{
    TCaptureLogger log;
    TFlashImage image;
    EXPECT_EQ(image.LoadHex(":020000000102FB\n", log), 0);
    EXPECT_EQ(image.LoadHex(":0100010009F5\n", log), 0);
    // The second load replaces only the byte at address 1, from 2 to 9.
    EXPECT_EQ(At(image, 0, 2), (std::vector<std::uint8_t>{1, 9}));
}

TEST(FlashImage, EachLoadStartsAtAddressBaseZero)
{
    TCaptureLogger log;
    TFlashImage image;
    EXPECT_EQ(image.LoadHex(":020000040007F3\n:01000000AA55\n", log), 0);
    EXPECT_EQ(At(image, 0x70000, 1), (std::vector<std::uint8_t>{0xAA}));
    // Address 0 without a type 4 record: if the base $70000 were still in force, $11 would
    // overwrite the $AA there.
    EXPECT_EQ(image.LoadHex(":0100000011EE\n", log), 0);
    EXPECT_EQ(image.FlashBaseAddress(), 0u);
    EXPECT_EQ(At(image, 0, 1), (std::vector<std::uint8_t>{0x11}));
    EXPECT_EQ(At(image, 0x70000, 1), (std::vector<std::uint8_t>{0xAA}));
}

} // namespace
} // namespace kestrun
