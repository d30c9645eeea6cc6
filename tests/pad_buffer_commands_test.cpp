// The pad buffer, RAM transfer and bitmap flash commands through the exports
// against the simulated pad: the buffer reports and their addresses, the
// transfer-RAM chunks each followed by the buffer reservation, the resource
// flash with its unlocks and sector-3 offsets, a refused file, a stop during
// the flash, and the two commands that only log.

#include "PadCommandTest.h"

#include "../platform/qelpadcom/FeatureCommands.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace e2e {
namespace {

namespace fs = std::filesystem;
namespace feature = qelsim::feature;

// Bytes in one flash sector: sector 3 starts at 3 * 32768 = 98304. A resource file may have at
// most one byte less than this.
constexpr std::uint32_t kSector = 32768;

// Not random at all: the same size and seed give the same bytes, so a failure repeats. The tests
// use a different seed for each new block, so data left by an earlier transfer cannot pass for the
// new one. The arithmetic is meant to wrap at 32 bits.
TBytes Random(std::size_t size, unsigned seed)
{
    TBytes out(size);
    std::uint32_t x = seed * 2654435761u + 7;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after a short
        // period.
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

std::uint32_t U32(const TBytes& bytes, std::size_t at)
{
    // Lowest byte first: 10 27 00 00 gives 10000. The last byte is cast before its shift, since as
    // an int a value of 128 or more would reach the sign bit. Nothing checks the range, so at + 3
    // must lie inside bytes.
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// A test runs a pad command and then looks at the simulator from two sides: the log of what the
// pad received, and the memory it was left with. Features and Sequence read the log from the last
// qelsim_log_clear on, so a test clears it before a command whose requests it wants to see alone.
// Commands that take a stream get one from Stream, those that take a path get it from Put.
class PadBufferCommands : public PadScriptTest {
protected:
    PadBufferCommands()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / "kestrun_pad_buffer_e2e" / info->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~PadBufferCommands() override { fs::remove_all(dir); }

    std::string Put(const std::string& name, const TBytes& bytes)
    {
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before its path is handed out.
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return (dir / name).string();
    }
    std::string Stream(const std::string& name, const TBytes& bytes)
    {
        // Gives a script expression in parentheses whose result, the file's content as a stream,
        // becomes the argument of the command around it.
        return "(fs file \"" + Put(name, bytes) + "\" read)";
    }
    TBytes Memory(std::uint32_t area, std::uint32_t address, std::uint32_t length)
    {
        // Reads the simulator directly, without going through the commands under test. A refused
        // read fails the test but still returns length bytes.
        TBytes out(length);
        EXPECT_EQ(sim.qelsim_memory_read(pad, area, address, out.data(), length), 0);
        return out;
    }
    // The feature requests of one command, in order.
    std::vector<TBytes> Features(std::uint8_t command)
    {
        // Byte 1 of a request is its command, so the size is checked before it is read.
        std::vector<TBytes> out;
        for (auto& e : Received(QELSIM_LOG_FEATURE))
            if (e.data.size() > 1 && e.data[1] == command) out.push_back(e.data);
        return out;
    }
    // The commands of the feature requests among `commands`, in order.
    std::vector<std::uint8_t> Sequence(std::initializer_list<std::uint8_t> commands)
    {
        // Shows how different commands follow one another, which Features cannot. Commands that
        // are not asked for are left out and do not disturb the comparison.
        std::vector<std::uint8_t> out;
        for (auto& e : Received(QELSIM_LOG_FEATURE))
            if (e.data.size() > 1 && std::find(commands.begin(), commands.end(), e.data[1]) != commands.end())
                out.push_back(e.data[1]);
        return out;
    }

    fs::path dir;
};

TEST_F(PadBufferCommands, BufferTransfersWriteReportsAtTheirAddresses)
{
    const TBytes bytes = Random(150, 1);
    EXPECT_EQ(Result("pad transfer file to ram " + Stream("a.bin", bytes)), "150");
    // The reservation comes once for the whole transfer, with its length from byte 3 on.
    EXPECT_EQ(Features(feature::kCopyRamToBuffer), (std::vector<TBytes>{F(54, {{3, 150}})}));
    const auto reports = Received(QELSIM_LOG_BUFFER_REPORT);
    ASSERT_EQ(reports.size(), 3u);
    // The low 24 bits hold the address and the top byte the number of data bytes. A report carries
    // up to 59, so 150 bytes go out as 59 at 0, 59 at 59 and 32 at 118.
    const std::uint32_t headers[] = {0 | 59u << 24, 59 | 59u << 24, 118 | 32u << 24};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reports[i].data[1], feature::kWriteBuffer);
        EXPECT_EQ(U32(reports[i].data, 2), headers[i]) << i;
    }
    EXPECT_EQ(Memory(QELSIM_MEMORY_RAM_BUFFER, 0, 150), bytes);
    EXPECT_TRUE(LogContains("Transfering 150 Bytes..."));
    EXPECT_TRUE(LogContains("150 Bytes Transfered in "));

    // With a hid count, and "buffer write" at an address without reserving.
    EXPECT_EQ(Result("pad transfer file to ram " + Stream("a.bin", bytes) + " 1"), "150");
    // Otherwise the reservations of the two transfers above would still be in the log and the
    // check for none would fail.
    sim.qelsim_log_clear(pad);
    const TBytes ten = Random(10, 2);
    EXPECT_EQ(Result("pad buffer write 100 " + Stream("b.bin", ten)), "10");
    EXPECT_TRUE(Features(feature::kCopyRamToBuffer).empty());
    ASSERT_EQ(Received(QELSIM_LOG_BUFFER_REPORT).size(), 1u);
    // Ten bytes fit into one report, which starts at the address given in the script.
    EXPECT_EQ(U32(Received(QELSIM_LOG_BUFFER_REPORT)[0].data, 2), 100 | 10u << 24);
    EXPECT_EQ(Memory(QELSIM_MEMORY_RAM_BUFFER, 100, 10), ten);

    // An empty stream: the log line and no pad method.
    sim.qelsim_log_clear(pad);
    // The host's log texts are kept apart from the pad's log and need their own clearing.
    TLogCapture::Clear();
    EXPECT_EQ(Result("pad transfer file to ram " + Stream("e.bin", {})), "0");
    EXPECT_TRUE(LogContains("Transfering 0 Bytes..."));
    EXPECT_TRUE(sim.Log(pad).empty());
}

TEST_F(PadBufferCommands, BufferCreateFreeAndLoadBitmap)
{
    // The rows build on each other on one pad. The first load finds the 64 bytes written before
    // it; then the buffer is freed and the next create fails, so the second load has no buffer to
    // read. Sizes go lowest byte first from byte 3: 4096 is 0 and 16, and 3000000 is C0 C6 2D. The
    // write row expects no feature request, because data travels in buffer reports.
    PadScriptTest::Run({
        {"pad buffer create 4096", "0", {F(54, {{3, 0}, {4, 16}})}},
        {"pad buffer write 0 " + Stream("c.bin", Random(64, 3)), "0", {}},
        {"pad load bitmap from ram \"logo\" 0 64",
         "0",
         {F(100, {{2, 0}, {6, 64}, {10, 'l'}, {11, 'o'}, {12, 'g'}, {13, 'o'}, {30, 1}})}},
        {"pad ram free", "0", {F(54)}, {}, {"Freeing RAM..."}},
        {"pad buffer create 3000000",
         "1",
         {F(54, {{3, 0xC0}, {4, 0xC6}, {5, 0x2D}})},
         {},
         {"CopyRamToBuffer failed res = [37]"}},
        {"pad load bitmap from ram \"logo\" 0 64",
         "1",
         {F(100, {{6, 64}, {10, 'l'}, {11, 'o'}, {12, 'g'}, {13, 'o'}, {30, 1}})},
         {},
         {"DefaultPadCom.ReloadBitmapFromBuffer failed: res = ["}},
    });
}

TEST_F(PadBufferCommands, TransferRamChunksEachFollowedByTheReservation)
{
    const TBytes bytes = Random(10000, 4);
    EXPECT_EQ(Result("pad transfer file to ram using transfer ram " + Stream("t.bin", bytes)), "10000");
    const auto reservations = Features(feature::kCopyRamToBuffer);
    ASSERT_EQ(reservations.size(), 3u);
    // Each reservation names the full 10000 bytes (0x2710, sent as 10 27), not the length of its
    // chunk.
    for (const auto& r : reservations)
        EXPECT_EQ(r, F(54, {{3, 0x10}, {4, 0x27}}));
    // The last chunk of 1808 bytes stays in the transfer RAM at 0.
    EXPECT_EQ(Memory(QELSIM_MEMORY_TRANSFER_RAM, 0, 1808), TBytes(bytes.begin() + 8192, bytes.end()));
    // The chunks of 4096, 4096 and 1808 bytes, each before its reservation.
    std::vector<std::size_t> chunks;
    // Counts the write reports since the last reservation. Walking the log in order, each
    // reservation closes a chunk and starts the count again, so a chunk sent after its reservation
    // would be counted with the wrong one.
    std::size_t running = 0;
    for (auto& e : sim.Log(pad)) {
        if (e.kind == QELSIM_LOG_OUTPUT_REPORT && e.data.size() > 1 && e.data[1] == feature::kWriteTransferRam)
            ++running;
        if (e.kind == QELSIM_LOG_FEATURE && e.data[1] == feature::kCopyRamToBuffer) {
            chunks.push_back(running);
            running = 0;
        }
    }
    ASSERT_EQ(chunks.size(), 3u);
    // Two full chunks need the same number of reports and the shorter third one fewer. The numbers
    // themselves are left open.
    EXPECT_EQ(chunks[0], chunks[1]);
    EXPECT_LT(chunks[2], chunks[0]);
    EXPECT_GT(chunks[2], 0u);
    EXPECT_EQ(Result("pad transfer file to ram using transfer ram " + Stream("t.bin", bytes) + " 1"), "10000");
}

TEST_F(PadBufferCommands, TheResourceFlashUnlocksAndWritesSectorThree)
{
    const TBytes bytes = Random(9000, 5);
    const std::string path = Put("r.bin", bytes);
    // The class is named because PadScriptTest has a Run of its own that takes a table; this one
    // takes a single script and returns its cmdRes.
    EXPECT_EQ(PadCommandTest::Run("pad flash bitmap ressource \"\" \"" + path + "\""), "0");
    // An unlock (40) precedes the erase (52) and each of the three copies (51), so one unlock is
    // not relied on for two flash operations.
    EXPECT_EQ(Sequence({feature::kUnlock, feature::kEraseFlashSector, feature::kCopyRamToFlash}),
              (std::vector<std::uint8_t>{40, 52, 40, 51, 40, 51, 40, 51}));
    EXPECT_EQ(Features(feature::kEraseFlashSector)[0], F(52, {{2, 3}}));
    // Byte 2 of a copy request is the sector, bytes 3 to 6 the offset inside it and bytes 7 to 10
    // the length. The 9000 bytes make 4096 + 4096 + 808.
    const auto copies = Features(feature::kCopyRamToFlash);
    ASSERT_EQ(copies.size(), 3u);
    const std::uint32_t offsets[] = {0, 4096, 8192};
    const std::uint32_t lengths[] = {4096, 4096, 808};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(copies[i][2], 3);
        EXPECT_EQ(U32(copies[i], 3), offsets[i]);
        EXPECT_EQ(U32(copies[i], 7), lengths[i]);
    }
    // The simulator is asked by absolute flash address, while the requests count from the start of
    // the sector.
    EXPECT_EQ(Memory(QELSIM_MEMORY_FLASH, 3 * kSector, 9000), bytes);
    EXPECT_TRUE(LogContains("Flashing Bitmaps..."));
    EXPECT_TRUE(LogContains("% 9000 bytes sent: "));

    // 32767 bytes are taken; one more is refused before any request.
    const TBytes largest = Random(32767, 6);
    EXPECT_EQ(PadCommandTest::Run("pad flash bitmap ressource \"\" \"" + Put("l.bin", largest) + "\""), "0");
    EXPECT_EQ(Memory(QELSIM_MEMORY_FLASH, 3 * kSector, 32767), largest);
    sim.qelsim_log_clear(pad);
    // Here the script itself fails, unlike the refusals by the pad below, which end it with cmdRes
    // 1.
    EXPECT_NE(k.Exec("pad flash bitmap ressource \"\" \"" + Put("big.bin", Random(32768, 7)) + "\""), 0u);
    // The size has to be checked before the erase: a refusal after it would leave the sector
    // empty.
    EXPECT_TRUE(sim.Log(pad).empty());
    EXPECT_TRUE(LogContains("FlashBitmapRessource: ressource file is too large: 32768"));

    // A refused unlock and erase.
    PadScriptTest::Run({
        {"pad flash bitmap ressource \"\" \"" + path + "\"",
         "1",
         {F(40)},
         {},
         {"DefaultPadCom.Unlock failed res = [17]"},
         Answer(40, 17)},
        {"pad flash bitmap ressource \"\" \"" + path + "\"",
         "1",
         {F(40), F(52, {{2, 3}})},
         {},
         {"DefaultPadCom.EraseFlashSector failed res = ["},
         Answer(52, 8)},
    });
}

TEST_F(PadBufferCommands, AStopDuringTheFlashEndsItBeforeTheNextChunk)
{
    // 20000 bytes make five chunks, four of 4096 and one of 3616, enough for a stop to fall
    // between two of them.
    const std::string path = Put("s.bin", Random(20000, 8));
    qelsim_feature_script slow{feature::kCopyRamToFlash, 300, 0, 0, 0, 0, 0, -1, 0};
    ASSERT_EQ(sim.qelsim_script_feature(pad, &slow), 0);
    // Exec holds this thread until the script ends, so the stop has to come from another one.
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        k.TerminateScriptProcessing();
    });
    k.Exec("pad flash bitmap ressource \"\" \"" + path + "\"\n$simple $code = $cmdRes\n");
    // Joined before anything is checked, since destroying a thread that is still joinable ends the
    // program.
    stopper.join();
    EXPECT_EQ(k.Variable("cmdRes").value.value_or(""), "1");
    const std::size_t copies = Features(feature::kCopyRamToFlash).size();
    // Bounds and not an exact count, because how far the flash gets depends on the machine. At
    // least one copy shows that it had begun, fewer than five that it was cut short.
    EXPECT_GE(copies, 1u);
    EXPECT_LT(copies, 5u);
}

TEST_F(PadBufferCommands, SectorClearAndTheCommandsThatOnlyLog)
{
    // Byte 2 of the erase request is the sector. The extra argument in the second row is accepted
    // and changes nothing in the request. The last two rows expect an empty request list together
    // with their log line, and differ in the cmdRes they leave.
    PadScriptTest::Run({
        {"pad flash clear sector 3", "0", {F(52, {{2, 3}})}},
        {"pad flash clear sector 1 \"anything\"", "0", {F(52, {{2, 1}})}},
        {"pad flash clear sector 3",
         "1",
         {F(52, {{2, 3}})},
         {},
         {"DefaultPadCom.EraseFlashSector failed res = ["},
         Answer(52, 8)},
        {"pad flash bitmaps \"\" \"1, 2\"", "1", {}, {}, {"Flashing Bitmaps..."}},
        {"pad quarn update customer logo \"x\"", "0", {}, {}, {"Updating CustomerLogo..."}},
    });
}

} // namespace
} // namespace e2e
