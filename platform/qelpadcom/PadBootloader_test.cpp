// Firmware invalidation and the simulated pad's bootloader.

#include "SimTestLibrary.h"

#include <openssl/sha.h>

#include <gtest/gtest.h>

namespace qelsim::test {
namespace {

// Drives a simulated pad through feature reports to check firmware invalidation and the commands
// of its bootloader. The fixture builds the requests; the tests then compare the result code at
// byte 2 of the answer, or look at the pad's values and flash. Order matters: EnterBootloader has
// to come first, SetKey before any sector is programmed, and a programmed sector must be cleared
// before new lines are taken for it.
class SimPadBootloader : public SimTest {
protected:
    using Report = std::array<uint8_t, 65>;

    static uint8_t Crc8(const uint8_t* data, std::size_t n)
    {
        uint8_t crc = 0;
        for (std::size_t i = 0; i < n; ++i) {
            crc ^= data[i];
            // Bits go in from the top with polynomial 7; the cast drops the bit shifted out. A
            // single byte 0x01 is shifted to 0x80 in seven steps and the eighth gives 0x07.
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ 7) : static_cast<uint8_t>(crc << 1);
        }
        return crc;
    }

    Report Invalidation(uint8_t guard)
    {
        Report r = Request(255);
        std::fill(r.begin() + 2, r.begin() + 52, guard);
        // The CRC runs over bytes 1 to 50, so the command byte counts as well as the guard.
        r[52] = Crc8(r.data() + 1, 50);
        return r;
    }

    void EnterBootloader()
    {
        ASSERT_EQ(Exchange(Invalidation(0xA5))[2], 0);
        // The same restart request leaves a pad with valid firmware in its firmware, so the
        // invalidation has to succeed first.
        WriteFeature(Request(252));
        ASSERT_EQ(Value("bootloader"), 1u);
    }

    // Lays out 32 key bytes at 2, ten 'S' at 34 and twenty 'G' at 44. The pad stores key and 'S'
    // in sequence, which is why a test finds 'S' at flash offset 32.
    uint8_t SetKey(uint8_t fill)
    {
        Report r = Request(23);
        std::fill(r.begin() + 2, r.begin() + 34, fill);
        std::fill(r.begin() + 34, r.begin() + 44, 'S');
        std::fill(r.begin() + 44, r.begin() + 64, 'G');
        return Exchange(r)[2];
    }
};

TEST_F(SimPadBootloader, InvalidationNeedsTheGuardFillAndItsCrc)
{
    EXPECT_EQ(Exchange(Invalidation(0x5A))[2], 41);
    Report badCrc = Invalidation(0xA5);
    // The guard is still right here, so only the CRC can cause the refusal.
    badCrc[52] ^= 1;
    EXPECT_EQ(Exchange(badCrc)[2], 41);
    EXPECT_EQ(Value("firmware_valid"), 1u);
    // A restart with valid firmware stays in the firmware.
    WriteFeature(Request(252));
    EXPECT_EQ(Value("bootloader"), 0u);
    EnterBootloader();
}

TEST_F(SimPadBootloader, BootloaderHasItsOwnCommandSet)
{
    EnterBootloader();
    EXPECT_EQ(Exchange(Request(39))[2], 42); // no state block here
    Report version = Exchange(Request(100));
    EXPECT_EQ(version[2], 0);
    EXPECT_EQ(version[5], 1);
    EXPECT_EQ(version[9], 3);
    EXPECT_EQ(version[21], 'B');
    // Output reports do not reach the bootloader.
    Report chunk = Request(25);
    chunk[5] = 1;
    chunk[7] = 9;
    uint32_t written = 0;
    ASSERT_EQ(Lib().WriteFile(pad, 0, chunk.data(), 65, &written), 0u);
    EXPECT_EQ(Value("transfer_ram_valid_bytes"), 0u);
    // Starting an invalid firmware is refused; a reset stays in the bootloader.
    EXPECT_EQ(Exchange(Request(6))[2], 5);
    WriteFeature(Request(7));
    EXPECT_EQ(Value("bootloader"), 1u);
}

TEST_F(SimPadBootloader, FlashingSectorsThenValidating)
{
    EnterBootloader();
    Report line = Request(21);
    std::fill(line.begin() + 2, line.begin() + 50, 0x3C);
    EXPECT_EQ(Exchange(line)[2], 11);       // no key yet
    EXPECT_EQ(Exchange(Request(17))[2], 3); // nothing programmed
    ASSERT_EQ(SetKey(0x11), 0);
    EXPECT_EQ(SetKey(0x12), 10);
    EXPECT_EQ(Memory(QELSIM_MEMORY_FLASH, 32, 1)[0], 'S');

    ASSERT_EQ(Exchange(line)[2], 0);
    ASSERT_EQ(Exchange(line)[2], 0);
    // A line carries 48 bytes, so two lines stage 96, and the hash must cover both together.
    std::vector<uint8_t> staged(96, 0x3C);
    Report prog = Request(22);
    EXPECT_EQ(Exchange(prog)[2], 1); // wrong hash drops the staged lines
    ASSERT_EQ(Exchange(line)[2], 0);
    ASSERT_EQ(Exchange(line)[2], 0);
    SHA256(staged.data(), staged.size(), prog.data() + 2);
    ASSERT_EQ(Exchange(prog)[2], 0);
    // Reads one byte more than was programmed, from offset 131072; the trailing 0xFF shows that
    // nothing was written past the 96 bytes.
    EXPECT_EQ(Memory(QELSIM_MEMORY_FLASH, 4 * 32768, 97), [&] {
        auto v = staged;
        v.push_back(0xFF);
        return v;
    }());
    EXPECT_EQ(Exchange(line)[2], 7); // not cleared after programming
    ASSERT_EQ(Exchange(Request(8))[2], 0);
    EXPECT_EQ(Exchange(line)[2], 0);
    EXPECT_EQ(Value("sectors_programmed"), 1u);

    ASSERT_EQ(Exchange(Request(17))[2], 0);
    EXPECT_EQ(Exchange(prog)[2], 12); // valid firmware is not overwritten
    WriteFeature(Request(6));
    EXPECT_EQ(Value("bootloader"), 0u);
    EXPECT_EQ(Exchange(Request(39))[2], 0);
}

TEST_F(SimPadBootloader, ClearFlashRangesAndTheKeySectors)
{
    EnterBootloader();
    ASSERT_EQ(SetKey(0x11), 0);
    // Both sector numbers are inclusive, so (0, 0) means sector 0 alone. A keyFill of 0 leaves the
    // key field as Request made it.
    auto clear = [&](uint8_t from, uint8_t to, uint8_t keyFill) {
        Report r = Request(4);
        r[2] = from;
        r[3] = to;
        if (keyFill) std::fill(r.begin() + 5, r.begin() + 37, keyFill);
        return Exchange(r)[2];
    };
    EXPECT_EQ(clear(5, 4, 0), 4);
    // Sector 15 is the last one accepted, as the next call shows; 16 is out of range.
    EXPECT_EQ(clear(4, 16, 0), 4);
    EXPECT_EQ(clear(4, 15, 0), 0);
    // Sector 0 holds the key and is cleared only when the request carries the key that was set,
    // here the 0x11 fill.
    EXPECT_EQ(clear(0, 0, 0), 5);
    EXPECT_EQ(clear(0, 0, 0x12), 5);
    EXPECT_EQ(clear(0, 0, 0x11), 0);
    EXPECT_EQ(Memory(QELSIM_MEMORY_FLASH, 0, 1)[0], 0xFF);
    ASSERT_EQ(SetKey(0x13), 0); // the key sector is free again
}

} // namespace
} // namespace qelsim::test
