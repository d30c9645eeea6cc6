/*
 * Checks the parsing of hardware ids, the padded log line, the lock probe and the enumeration.
 * Parsing and formatting work on fixed strings, while the probe uses a pseudo-terminal in place of
 * a serial port. The enumeration runs against the real machine, so its checks are written to hold
 * for whatever number of ports is present.
 */
#include "serial/ComPortInformation.h"

#include "base/Text.h"
#include "testing/CaptureLogger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace kestrun;

TEST(ComPortInformation, HardwareIds)
{
    struct Case {
        std::u16string id, bus;
        std::uint32_t vid, pid;
    };
    // clang-format off
    const Case cases[] = {
        {u"USB\\VID_0403&PID_6001\\A10", u"USB", 0x0403, 0x6001},
        {u"FTDIBUS\\VID_0403+PID_6015+X\\0000", u"FTDIBUS", 0x0403, 0x6015},
        {u"ACPI\\PNP0501", u"ACPI", 0, 0},
        {u"no-backslash", u"", 0, 0},
        {u"USB\\VID_XYZW&PID_1234", u"USB", 0, 0x1234},  // a malformed id does not stop the rest
        {u"USB\\VID_12&P", u"USB", 0, 0},
        {u"USB\\VID_0403&PID_", u"USB", 0x0403, 0},
        {u"USB\\PID_0001&VID_0002", u"USB", 0x0002, 0}, // PID_ is looked for after VID_ only
        {u"USB\\VID_12", u"USB", 0x12, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Stale values in all three outputs show that ParseHardwareId resets them even when the id
        // lacks the part.
        std::u16string bus = u"old";
        std::uint32_t vid = 9, pid = 9;
        ParseHardwareId(c.id, bus, vid, pid);
        EXPECT_EQ(bus, c.bus) << Utf16ToUtf8(c.id);
        EXPECT_EQ(vid, c.vid) << Utf16ToUtf8(c.id);
        EXPECT_EQ(pid, c.pid) << Utf16ToUtf8(c.id);
    }
}

TEST(ComPortInformation, LogLine)
{
    TComPortInformation port;
    port.DeviceName = u"/dev/ttyS3";
    port.FriendlyName = u"ttyS3";
    port.IsUseable = true;
    // "ttyS3" has 5 characters, so 45 spaces fill its column of 50; the id with its angle brackets
    // has 14, which leaves 36.
    EXPECT_EQ(FormatComPortLine(port, u"NATIVE\\ttyS3"), u"  found: /dev/ttyS3: ttyS3" + std::u16string(45, u' ') +
                                                             u" <NATIVE\\ttyS3>" + std::u16string(50 - 14, u' ') +
                                                             u" Accessable: True");
    // At 13 characters this name passes the column of 10 and must come out uncut.
    port.DeviceName = u"/dev/ttyUSB10";
    port.IsUseable = false;
    EXPECT_TRUE(FormatComPortLine(port, u"x").starts_with(u"  found: /dev/ttyUSB10: ttyS3"));
    EXPECT_TRUE(FormatComPortLine(port, u"x").ends_with(u" Accessable: False"));
}

TEST(ComPortInformation, PortHeldByAnotherProgramIsNotUsable)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::u16string path = Utf8ToUtf16(::ptsname(master));
    EXPECT_TRUE(IsComPortUsable(path));
    // The holder is a separate open of the same device, so its flock conflicts with the probe's
    // although both belong to one process.
    const int holder = ::open(Utf16ToUtf8(path).c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_FALSE(IsComPortUsable(path));
    ::close(holder);
    EXPECT_TRUE(IsComPortUsable(path));
    ::close(master);
    EXPECT_FALSE(IsComPortUsable(u"/dev/no-such-port"));
}

TEST(ComPortInformation, EnumerationLogsWhatItFinds)
{
    auto log = MakeSmart<TCaptureLogger>();
    // Three blank records that must be gone afterwards; left in place, they would break the line
    // count and the path check below.
    TComPortInformationArray ports(3);
    EnumerateComPorts(log, ports);
    const auto lines = log->Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), u"searching for com ports...");
    EXPECT_EQ(lines.back(), UIntToStr(ports.size()) + u" com ports found");
    EXPECT_EQ(lines.size(), ports.size() + 2);
    for (const auto& port : ports)
        EXPECT_TRUE(port.DeviceName.starts_with(u"/dev/"));
}
