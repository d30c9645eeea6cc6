// The simulated pad's file system, driven as the pad object drives it.

#include "SimTestLibrary.h"

#include <gtest/gtest.h>

#include <string>

namespace qelsim::test {
namespace {

// The fixture builds the raw 65-byte requests of the file commands by hand. Byte 1 of a listing
// answer repeats the command and byte 2 carries the result, which the helpers return, so the tests
// compare plain result numbers.
class SimPadFiles : public SimTest {
protected:
    using Report = std::array<uint8_t, 65>;

    // The name fills bytes 2 to 21 and the mode letter sits at 22. Cutting the name at 20
    // characters keeps a longer one off the mode byte; a shorter one leaves the rest of the field
    // as Request set it.
    uint8_t Open(const std::string& name, char mode)
    {
        Report r = Request(58);
        std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 20), r.begin() + 2);
        r[22] = static_cast<uint8_t>(mode);
        return Exchange(r)[2];
    }
    // The length goes in little-endian from byte 2: 4096 (0x1000) becomes 00 10 00 00.
    uint8_t WithLength(uint8_t command, uint32_t length)
    {
        Report r = Request(command);
        for (int i = 0; i < 4; ++i)
            r[2 + i] = static_cast<uint8_t>(length >> (8 * i));
        return Exchange(r)[2];
    }
    uint8_t Named(uint8_t command, const std::string& name)
    {
        Report r = Request(command);
        std::copy(name.begin(), name.end(), r.begin() + 2);
        return Exchange(r)[2];
    }

    struct Entry {
        std::string name;
        uint32_t id;
        uint32_t size;
    };
    // A listing (63) or a file info (64): entries until the end result.
    std::vector<Entry> List(uint8_t command, const std::string& pattern = "")
    {
        Report r = Request(command);
        std::copy(pattern.begin(), pattern.end(), r.begin() + 2);
        WriteFeature(r);
        std::vector<Entry> entries;
        // The bound ends the loop even when the end result never comes; 300 is well above the 128
        // files a pad can hold.
        for (int guard = 0; guard < 300; ++guard) {
            Report a = ReadFeature();
            EXPECT_EQ(a[1], command);
            if (a[2] != 0) {
                EXPECT_EQ(a[2], 35);
                // The end result repeats.
                EXPECT_EQ(ReadFeature()[2], 35);
                break;
            }
            std::string name(reinterpret_cast<const char*>(a.data() + 11));
            // substr limits the name to its 20-byte field. The cast before the shift by 24 keeps a
            // high top byte out of the sign bit of an int.
            entries.push_back({name.substr(0, 20), a[7] | (a[8] << 8) | (a[9] << 16) | (uint32_t(a[10]) << 24),
                               a[3] | (a[4] << 8) | (a[5] << 16) | (uint32_t(a[6]) << 24)});
        }
        return entries;
    }
};

TEST_F(SimPadFiles, WriteReadAndListThroughTheTransferRam)
{
    std::vector<uint8_t> data(5000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(Open("notes.txt", 'w'), 0);
    EXPECT_EQ(Open("other", 'w'), 29); // one open file at a time
    ASSERT_EQ(Lib().qelsim_memory_write(pad, QELSIM_MEMORY_TRANSFER_RAM, 0, data.data(), 4096), 0);
    ASSERT_EQ(WithLength(61, 4096), 0);
    // Each write command takes its bytes from the start of the transfer RAM, so the second part
    // goes to address 0 again; 4096 + 904 makes the 5000 bytes.
    ASSERT_EQ(Lib().qelsim_memory_write(pad, QELSIM_MEMORY_TRANSFER_RAM, 0, data.data() + 4096, 904), 0);
    ASSERT_EQ(WithLength(61, 904), 0);
    EXPECT_EQ(WithLength(62, 4096), 40); // reading a file open for writing
    ASSERT_EQ(Exchange(Request(59))[2], 0);
    EXPECT_EQ(Exchange(Request(59))[2], 31);
    EXPECT_EQ(WithLength(61, 10), 31);

    auto listing = List(63);
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(listing[0].name, "notes.txt");
    EXPECT_EQ(listing[0].size, 5000u);
    EXPECT_EQ(listing[0].id, 1u);

    ASSERT_EQ(Open("NOTES.TXT", 'r'), 0); // names ignore letter case
    EXPECT_EQ(WithLength(61, 10), 40);    // writing a file open for reading
    std::vector<uint8_t> back;
    for (;;) {
        uint8_t r = WithLength(62, 4096);
        if (r == 34) break;
        ASSERT_EQ(r, 0);
        // The last part is short, so the valid byte count says how much to take: the reads bring
        // 4096, then 904, then the end result 34.
        uint32_t n = Value("transfer_ram_valid_bytes");
        auto part = Memory(QELSIM_MEMORY_TRANSFER_RAM, 0, n);
        back.insert(back.end(), part.begin(), part.end());
    }
    EXPECT_EQ(back, data);
    EXPECT_EQ(WithLength(62, 4096), 34);
    ASSERT_EQ(Exchange(Request(59))[2], 0);
}

TEST_F(SimPadFiles, OpenDeleteFormatResults)
{
    EXPECT_EQ(Open("missing", 'r'), 30);
    EXPECT_EQ(Open("", 'w'), 30);
    EXPECT_EQ(Open("a", 'x'), 41);
    EXPECT_EQ(WithLength(62, 10), 31);
    EXPECT_EQ(Named(60, "missing"), 33);

    const uint8_t bytes[] = {1, 2, 3};
    ASSERT_EQ(Lib().qelsim_file_write(pad, "a.bin", bytes, 3), 0);
    ASSERT_EQ(Lib().qelsim_file_write(pad, "b.bin", bytes, 2), 0);
    ASSERT_EQ(Open("a.bin", 'r'), 0);
    EXPECT_EQ(Named(60, "a.bin"), 40); // the open file stays
    EXPECT_EQ(WithLength(62, 0), 41);
    ASSERT_EQ(Exchange(Request(59))[2], 0);
    EXPECT_EQ(Named(60, "a.bin"), 0);
    ASSERT_EQ(List(63).size(), 1u);

    uint32_t before = Value("fs_free");
    // Only b.bin with its 2 bytes is left, so 1048576 - 2 = 1048574 bytes are free.
    EXPECT_EQ(before, 1024u * 1024 - 2);
    Report free = Exchange(Request(67));
    EXPECT_EQ(free[3] | (free[4] << 8) | (free[5] << 16) | (uint32_t(free[6]) << 24), before);

    ASSERT_EQ(Open("b.bin", 'r'), 0);
    ASSERT_EQ(Exchange(Request(66))[2], 0);
    EXPECT_TRUE(List(63).empty());
    EXPECT_EQ(Exchange(Request(59))[2], 31); // the format closed the file
}

TEST_F(SimPadFiles, FileInfoMatchesNamesAndPatterns)
{
    const uint8_t bytes[] = {9};
    for (const char* name : {"logo.png", "LOGO2.PNG", "font.bin", "readme"})
        ASSERT_EQ(Lib().qelsim_file_write(pad, name, bytes, 1), 0);
    struct Case {
        const char* pattern;
        std::vector<std::string> want;
    };
    // Matches come in creation order. The question mark stands for exactly one character, so
    // logo?.png takes LOGO2.PNG but not logo.png, and an empty pattern matches nothing.
    const Case cases[] = {
        {"*", {"logo.png", "LOGO2.PNG", "font.bin", "readme"}},
        {"*.png", {"logo.png", "LOGO2.PNG"}},
        {"logo?.png", {"LOGO2.PNG"}},
        {"font.bin", {"font.bin"}},
        {"none", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        for (const auto& e : List(64, c.pattern))
            names.push_back(e.name);
        EXPECT_EQ(names, c.want) << c.pattern;
    }
}

TEST_F(SimPadFiles, ListingIsASnapshotAndWrongEchoesDoNotAdvanceIt)
{
    const uint8_t bytes[] = {9};
    ASSERT_EQ(Lib().qelsim_file_write(pad, "one", bytes, 1), 0);
    ASSERT_EQ(Lib().qelsim_file_write(pad, "two", bytes, 1), 0);
    // With this script the first read is not ready and the second echoes 77; neither uses up an
    // entry, so the third still brings the first file.
    qelsim_feature_script script{63, 0, 0, 0, 1, 1, 77, -1, 1};
    ASSERT_EQ(Lib().qelsim_script_feature(pad, &script), 0);
    WriteFeature(Request(63));
    // Stored after the request, this file must not show up in the listing already begun.
    ASSERT_EQ(Lib().qelsim_file_write(pad, "three", bytes, 1), 0);
    EXPECT_EQ(ReadFeature()[1], 0);  // not ready
    EXPECT_EQ(ReadFeature()[1], 77); // wrong echo
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ReadFeature().data() + 11)), "one");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ReadFeature().data() + 11)), "two");
    EXPECT_EQ(ReadFeature()[2], 35);
}

TEST_F(SimPadFiles, CapacityIsEnforced)
{
    // This leaves 10 bytes free: writing 11 is refused with 37 and adds nothing, then 10 fit
    // exactly.
    std::vector<uint8_t> big(1024 * 1024 - 10, 1);
    ASSERT_EQ(Lib().qelsim_file_write(pad, "big", big.data(), static_cast<uint32_t>(big.size())), 0);
    ASSERT_EQ(Open("small", 'w'), 0);
    EXPECT_EQ(WithLength(61, 11), 37);
    EXPECT_EQ(WithLength(61, 10), 0);
    // No space is left here, yet the result is 2 and not 37, so the length is judged before the
    // free space.
    EXPECT_EQ(WithLength(61, 40000), 2);
    ASSERT_EQ(Exchange(Request(59))[2], 0);
    std::vector<uint8_t> back(20);
    uint32_t length = 0;
    ASSERT_EQ(Lib().qelsim_file_read(pad, "small", back.data(), 20, &length), 0);
    EXPECT_EQ(length, 10u);
}

} // namespace
} // namespace qelsim::test
