// The simulated pad's memories: transfer RAM, RAM buffer, flash, frame
// buffer and the memory hash.

#include "SimTestLibrary.h"

#include <gtest/gtest.h>

#include <numeric>

namespace qelsim::test {
namespace {

// Feature and output reports are 65 bytes here: the command sits in byte 1, and an answer carries
// its result code in byte 2, where 0 means success. Parameter positions differ from command to
// command, so each test places its own.
class SimPadMemory : public SimTest {
protected:
    using Report = std::array<uint8_t, 65>;

    // Stores the low bytes of v with the least significant first; Put(r, 3, 300, 2) sets r[3] to
    // 0x2C and r[4] to 0x01. Get reverses this.
    static void Put(Report& r, std::size_t at, uint32_t v, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i)
            r[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    static uint32_t Get(const Report& r, std::size_t at, std::size_t size)
    {
        uint32_t v = 0;
        for (std::size_t i = 0; i < size; ++i)
            v |= static_cast<uint32_t>(r[at + i]) << (8 * i);
        return v;
    }

    // Builds command 25: offset at byte 3, length at byte 5, data from byte 7. That leaves 65 - 7
    // = 58 data bytes, so n must not exceed 58 or the copy runs past the report.
    static Report TrChunk(uint16_t offset, const std::vector<uint8_t>& data, std::size_t from, std::size_t n)
    {
        Report r{};
        r[1] = 25;
        Put(r, 3, offset, 2);
        Put(r, 5, static_cast<uint32_t>(n), 2);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from), n, r.begin() + 7);
        return r;
    }

    // Reads the transfer RAM through command 24 as a host would.
    std::vector<uint8_t> ReadTr(uint16_t address, std::vector<uint16_t>* positions = nullptr)
    {
        // The request sets only the start address; each ReadFeature after it returns the next
        // chunk, until one has length 0.
        Report request = Request(24);
        Put(request, 3, address, 2);
        WriteFeature(request);
        std::vector<uint8_t> out;
        // The bound keeps a read that never ends from hanging the test. A full transfer RAM needs
        // 565 chunks of 58 bytes and an empty one, well below 2000.
        for (int guard = 0; guard < 2000; ++guard) {
            Report a = ReadFeature();
            EXPECT_EQ(a[1], 24);
            EXPECT_EQ(a[2], 0);
            std::size_t n = Get(a, 5, 2);
            if (positions) positions->push_back(static_cast<uint16_t>(Get(a, 3, 2)));
            if (n == 0) break;
            EXPECT_LE(n, 58u);
            out.insert(out.end(), a.begin() + 7, a.begin() + 7 + static_cast<std::ptrdiff_t>(n));
        }
        return out;
    }
};

TEST_F(SimPadMemory, TransferRamTakesChunksFromAnyEndpointInAnyOrder)
{
    std::vector<uint8_t> data(300);
    // The values wrap after 255, so data[255] is 0 and data[299] is 44.
    std::iota(data.begin(), data.end(), uint8_t{1});
    // Chunks backwards, alternating endpoints; one of them as a feature report.
    uint32_t written = 0;
    // The chunk for k = 5 goes first and holds only the 10 bytes from 290.
    for (int k = 5; k >= 0; --k) {
        std::size_t from = static_cast<std::size_t>(k) * 58;
        std::size_t n = std::min<std::size_t>(58, data.size() - from);
        Report chunk = TrChunk(static_cast<uint16_t>(from), data, from, n);
        if (k == 2) WriteFeature(chunk);
        else ASSERT_EQ(Lib().WriteFile(pad, static_cast<uint32_t>(k % 2), chunk.data(), 65, &written), 0u);
    }
    // The first chunk already ends at 300 and the last one sent ends at 58, so the count has to
    // keep the highest end reached, not the latest.
    EXPECT_EQ(Value("transfer_ram_valid_bytes"), 300u);
    EXPECT_EQ(Memory(QELSIM_MEMORY_TRANSFER_RAM, 0, 300), data);

    std::vector<uint16_t> positions;
    EXPECT_EQ(ReadTr(0, &positions), data);
    EXPECT_EQ(positions, (std::vector<uint16_t>{0, 58, 116, 174, 232, 290, 300}));
    // The last, empty chunk ends the read. From an address, positions count
    // from there.
    positions.clear();
    EXPECT_EQ(ReadTr(250, &positions), std::vector<uint8_t>(data.begin() + 250, data.end()));
    EXPECT_EQ(positions, (std::vector<uint16_t>{0, 50}));

    // Valid bytes may be set and cleared.
    Report valid = Request(26);
    Put(valid, 3, 10, 2);
    ASSERT_EQ(Exchange(valid)[2], 0);
    EXPECT_EQ(ReadTr(0).size(), 10u);
    // 40000 is more than the 32768 bytes of transfer RAM, so the count is refused.
    Put(valid, 3, 40000, 2);
    EXPECT_EQ(Exchange(valid)[2], 41);
    // Command 36 resets the count and also zeroes the content, which the direct memory read below
    // confirms.
    ASSERT_EQ(Exchange(Request(36))[2], 0);
    EXPECT_TRUE(ReadTr(0).empty());
    EXPECT_EQ(Memory(QELSIM_MEMORY_TRANSFER_RAM, 0, 3), (std::vector<uint8_t>{0, 0, 0}));
}

TEST_F(SimPadMemory, ChunksOutsideTheTransferRamAreDropped)
{
    std::vector<uint8_t> data(58, 7);
    // The chunk would cover 32758 to 32815, and the RAM ends at 32767. The write itself still
    // succeeds with all 65 bytes; only the unchanged valid count shows the drop.
    Report chunk = TrChunk(32768 - 10, data, 0, 58);
    uint32_t written = 0;
    ASSERT_EQ(Lib().WriteFile(pad, 0, chunk.data(), 65, &written), 0u);
    EXPECT_EQ(written, 65u);
    EXPECT_EQ(Value("transfer_ram_valid_bytes"), 0u);
    Report tooLong = TrChunk(0, data, 0, 58);
    // A length of 59 is one more than the report can carry after its 7 leading bytes.
    Put(tooLong, 5, 59, 2);
    ASSERT_EQ(Lib().WriteFile(pad, 0, tooLong.data(), 65, &written), 0u);
    EXPECT_EQ(Value("transfer_ram_valid_bytes"), 0u);
}

TEST_F(SimPadMemory, RamBufferThroughBufferReportsAndBitmapReload)
{
    Report make = Request(54);
    Put(make, 3, 100, 4);
    ASSERT_EQ(Exchange(make)[2], 0);
    EXPECT_EQ(Get(Exchange(Request(80)), 3, 4), 4u * 1024 * 1024 - 100);

    // Two buffer reports in one buffer write over both endpoints.
    std::vector<uint8_t> buffer(130, 0);
    auto report = [&](std::size_t k, uint32_t address, uint8_t n, uint8_t fill) {
        uint8_t* r = buffer.data() + k * 65;
        r[1] = 55;
        // Address in the low 24 bits, length in the top 8: address 10 with length 59 gives
        // 0x3B00000A, sent as 0A 00 00 3B. Data starts at byte 6, so 59 bytes is the most one
        // report holds.
        uint32_t header = (address & 0xFFFFFF) | (static_cast<uint32_t>(n) << 24);
        for (int i = 0; i < 4; ++i)
            r[2 + i] = static_cast<uint8_t>(header >> (8 * i));
        std::fill_n(r + 6, n, fill);
    };
    // The first report fills 10 to 68 and the second 69 to 99, so together they end exactly at the
    // end of the 100-byte buffer.
    report(0, 10, 59, 0x11);
    report(1, 69, 31, 0x22);
    uint32_t written = 0;
    ASSERT_EQ(Lib().WriteFileBuffer(pad, 3, buffer.data(), 130, &written), 0u);
    std::vector<uint8_t> want(100, 0);
    std::fill_n(want.begin() + 10, 59, 0x11);
    std::fill_n(want.begin() + 69, 31, 0x22);
    EXPECT_EQ(Memory(QELSIM_MEMORY_RAM_BUFFER, 0, 100), want);

    Report reload = Request(100);
    Put(reload, 2, 10, 4);
    // 10 + 90 reaches the buffer's end exactly and is accepted; 91 below goes one byte past it and
    // gives result 2.
    Put(reload, 6, 90, 4);
    reload[10] = 'l';
    reload[11] = 'o';
    reload[30] = 1;
    EXPECT_EQ(Exchange(reload)[2], 0);
    Put(reload, 6, 91, 4);
    EXPECT_EQ(Exchange(reload)[2], 2);

    // 3 MiB exceeds the 2 MiB limit of the RAM buffer. With byte 2 set to 1 as well, the answer
    // changes to 41, so that byte is checked before the size.
    Put(make, 3, 3u * 1024 * 1024, 4);
    EXPECT_EQ(Exchange(make)[2], 37);
    make[2] = 1;
    EXPECT_EQ(Exchange(make)[2], 41);
}

TEST_F(SimPadMemory, FlashSectorsCopyEraseAndProtection)
{
    std::vector<uint8_t> data{1, 2, 3, 4, 5};
    ASSERT_EQ(Lib().qelsim_memory_write(pad, QELSIM_MEMORY_TRANSFER_RAM, 0, data.data(), 5), 0);
    // Command 51 copies from the start of the transfer RAM into a sector, command 50 copies from a
    // sector back to it. The address counts from the start of the sector.
    auto flashCommand = [&](uint8_t command, uint8_t sector, uint32_t address, uint32_t length) {
        Report r = Request(command);
        r[2] = sector;
        Put(r, 3, address, 4);
        Put(r, 7, length, 4);
        return Exchange(r)[2];
    };
    EXPECT_EQ(flashCommand(51, 2, 100, 5), 0);
    // Reading one byte more on each side shows that the neighbours stayed erased.
    EXPECT_EQ(Memory(QELSIM_MEMORY_FLASH, 2 * 32768 + 99, 7), (std::vector<uint8_t>{0xFF, 1, 2, 3, 4, 5, 0xFF}));
    // Starts one byte into the copied data, so 2, 3, 4 arrive at transfer RAM address 0 and the
    // valid count becomes the copied length.
    EXPECT_EQ(flashCommand(50, 2, 101, 3), 0);
    EXPECT_EQ(Memory(QELSIM_MEMORY_TRANSFER_RAM, 0, 3), (std::vector<uint8_t>{2, 3, 4}));
    EXPECT_EQ(Value("transfer_ram_valid_bytes"), 3u);

    EXPECT_EQ(flashCommand(51, 4, 0, 5), 10);     // firmware sector
    EXPECT_EQ(flashCommand(51, 16, 0, 5), 8);     // no such sector
    EXPECT_EQ(flashCommand(51, 2, 32766, 5), 12); // past the sector
    EXPECT_EQ(flashCommand(50, 2, 32766, 5), 13);
    EXPECT_EQ(flashCommand(51, 2, 0, 32769), 12);
    EXPECT_EQ(flashCommand(50, 15, 0, 32768), 0); // a whole sector fits the transfer RAM

    Report erase = Request(52);
    erase[2] = 2;
    EXPECT_EQ(Exchange(erase)[2], 0);
    // This byte held 1 from the copy above, so 0xFF proves the erase.
    EXPECT_EQ(Memory(QELSIM_MEMORY_FLASH, 2 * 32768 + 100, 1), (std::vector<uint8_t>{0xFF}));
    erase[2] = 5;
    EXPECT_EQ(Exchange(erase)[2], 10);
}

TEST_F(SimPadMemory, MemoryHashIsTheSha256OfAFlashRange)
{
    const std::vector<uint8_t> abc{'a', 'b', 'c'};
    // Here the address counts from the start of the whole flash: 40000 lies in sector 1, at 40000
    // - 32768 = 7232.
    ASSERT_EQ(Lib().qelsim_memory_write(pad, QELSIM_MEMORY_FLASH, 40000, abc.data(), 3), 0);
    Report r = Request(124);
    Put(r, 2, 40000, 4);
    Put(r, 6, 3, 4);
    Report a = Exchange(r);
    ASSERT_EQ(a[2], 0);
    EXPECT_EQ(Get(a, 3, 2), 32u);
    // The first 8 bytes of the well-known SHA-256 digest of "abc". The answer gives the digest
    // length at byte 3 and the digest from byte 5.
    const uint8_t want[] = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea};
    EXPECT_TRUE(std::equal(std::begin(want), std::end(want), a.begin() + 5));
    // The length is still 3, so the range ends one byte past the flash.
    Put(r, 2, 16 * 32768 - 2, 4);
    EXPECT_EQ(Exchange(r)[2], 28);
}

TEST_F(SimPadMemory, FrameBufferOverwritesOrAdds)
{
    // Address at byte 2, count at byte 6, mode at byte 7, data from byte 8. Mode 0 overwrites;
    // mode 1 combines with what is there: 0x0F and 0xF0 give 0xFF, 0x01 and 0x02 give 0x03.
    Report r = Request(211);
    Put(r, 2, 1000, 4);
    r[6] = 2;
    r[7] = 0;
    r[8] = 0x0F;
    r[9] = 0x01;
    ASSERT_EQ(Exchange(r)[2], 0);
    r[7] = 1;
    r[8] = 0xF0;
    r[9] = 0x02;
    ASSERT_EQ(Exchange(r)[2], 0);
    EXPECT_EQ(Memory(QELSIM_MEMORY_FRAME_BUFFER, 1000, 2), (std::vector<uint8_t>{0xFF, 0x03}));
    // 51 is refused although the report has room for 57 data bytes, so the limit is the command's
    // own.
    r[6] = 51;
    EXPECT_EQ(Exchange(r)[2], 41);
    r[6] = 2;
    r[7] = 2;
    EXPECT_EQ(Exchange(r)[2], 41);
    r[7] = 0;
    // Two bytes from 47999 end one past the 48000-byte frame buffer.
    Put(r, 2, 48000 - 1, 4);
    EXPECT_EQ(Exchange(r)[2], 28);
}

TEST_F(SimPadMemory, DataItemsComeFromTheKeyAndIdentitySectors)
{
    std::vector<uint8_t> key(32, 0x42);
    ASSERT_EQ(Lib().qelsim_memory_write(pad, QELSIM_MEMORY_FLASH, 0, key.data(), 32), 0);
    // The items lie back to back in sector 2: 516 bytes from 1428 to 1943, 200 bytes from 1944 to
    // 2143, then a length at 2144 and that many bytes from 2146.
    std::vector<uint8_t> identity(2146 + 3, 0);
    std::fill_n(identity.begin() + 1428, 516, 0x21);
    std::fill_n(identity.begin() + 1944, 200, 0x31);
    identity[2144] = 3;
    identity[2146] = 'c';
    ASSERT_EQ(Lib().qelsim_memory_write(pad, QELSIM_MEMORY_FLASH, 2 * 32768, identity.data(),
                                        static_cast<uint32_t>(identity.size())),
              0);
    struct Case {
        uint8_t id;
        uint8_t result;
        uint32_t size;
        uint8_t first;
    };
    const Case cases[] = {{0, 0, 32, 0x42},  {1, 20, 0, 0},    {2, 0, 516, 0x21}, {3, 0, 3, 'c'},
                          {4, 0, 200, 0x31}, {16, 0, 33, 'Q'}, {5, 41, 0, 0}};
    for (const auto& c : cases) {
        // Clearing first makes the size check meaningful for failing items, which must leave the
        // count at 0 rather than at the previous item's size.
        ASSERT_EQ(Exchange(Request(36))[2], 0);
        Report r = Request(56);
        r[2] = c.id;
        EXPECT_EQ(Exchange(r)[2], c.result) << int(c.id);
        EXPECT_EQ(Value("transfer_ram_valid_bytes"), c.size) << int(c.id);
        if (c.size > 0) {
            EXPECT_EQ(Memory(QELSIM_MEMORY_TRANSFER_RAM, 0, 1)[0], c.first) << int(c.id);
        }
    }
}

} // namespace
} // namespace qelsim::test
