/*
 * Checks the exact log text of both header forms and the layout of the printed CRC table. Each
 * test logs into a capture logger and compares its lines as UTF-8. The typed capture pointer is
 * kept beside the TLoggerPtr made from it, because the lines are read back through the former.
 */
#include "padcom/SspTools.h"

#include "base/Text.h"
#include "padcom/Crc8.h"
#include "testing/CaptureLogger.h"

#include <gtest/gtest.h>

using namespace kestrun;

namespace {

std::vector<std::string> Utf8Lines(const TCaptureLogger& logger)
{
    std::vector<std::string> lines;
    for (const std::u16string& line : logger.Lines())
        lines.push_back(Utf16ToUtf8(line));
    return lines;
}

} // namespace

TEST(SspTools, LogsAnSspMessage)
{
    auto capture = MakeSmart<TCaptureLogger>();
    TLoggerPtr logger(capture);
    TSspMessage m;
    std::uint8_t* p = m.InitialiseSspMessage(4, 11);
    // Bytes 1 and 2 are left alone, so the expected 41 00 00 FF also shows that a new payload
    // starts as zeros.
    p[0] = 'A';
    p[3] = 0xFF;
    LogSspMessage(logger, m);
    const auto lines = Utf8Lines(*capture);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Ssp.MessageType: [0x00]SMT_SSP");
    EXPECT_EQ(lines[1], "Ssp.SspHeader.ComponentId: 11");
    EXPECT_EQ(lines[2], "Ssp.SspHeader.Length: 4");
    // rfind from position 0 can match only at the start, which makes this a prefix test; the rest
    // of the dump line is free.
    EXPECT_EQ(lines[3].rfind("[0000] 41 00 00 FF", 0), 0u) << lines[3];
}

TEST(SspTools, LogsACompatibilityHeader)
{
    auto capture = MakeSmart<TCaptureLogger>();
    TLoggerPtr logger(capture);
    TSspMessage m;
    m.InitialiseCompatibilityMessage(20, SMCT_BIO_DATA);
    LogSspHeader(logger, m);
    const auto lines = Utf8Lines(*capture);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Ssp.MessageType: [0x01]SMT_COMPATIBILITY");
    EXPECT_EQ(lines[1], "Ssp.CompatibilityHeader.MessageCompatibilityType: [0x01]SMCT_BIO_DATA");
    EXPECT_EQ(lines[2], "Ssp.CompatibilityHeader.Length: 20");

    LogSspMessage(TLoggerPtr(), m); // a null logger writes nothing and does not fail
}

TEST(SspTools, Crc8PrintsItsTable)
{
    auto capture = MakeSmart<TCaptureLogger>();
    const TLoggerPtr logger(capture);
    TCrc8().PrintTable(logger);
    const auto lines = Utf8Lines(*capture);
    // 16 rows of 16 one-byte entries make the 256 of the table, so the last row starts at 15 * 16
    // = 0xF0.
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[0].rfind("[0000] 00 07 0E 09", 0), 0u) << lines[0];
    EXPECT_EQ(lines[15].rfind("[00F0] ", 0), 0u) << lines[15];
    EXPECT_NE(lines[15].find(" F3 "), std::string::npos) << lines[15];
}
