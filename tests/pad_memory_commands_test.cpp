// The memory and transfer-RAM commands through the exports against the
// simulated pad: the RAM, CPU and GUI components' requests and answers (also
// scripted ones: missing, short, of the wrong id or with an error result),
// the frame buffer in 50-byte parts, and the transfer RAM written, sized,
// filled from data items and flash, read back and written to a host file.

#include "PadMessageTest.h"
#include "TestFiles.h"

#include "../platform/qelpadcom/FeatureCommands.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace e2e {
namespace {

namespace fs = std::filesystem;
namespace feature = qelsim::feature;

constexpr std::uint8_t kRam = 12;
constexpr std::uint8_t kCpu = 13;
constexpr std::uint8_t kGui = 7;
constexpr std::uint32_t kDebugRam = 0x20000000;
constexpr std::uint32_t kPadRam = 4 * 1024 * 1024;

TBytes Pattern(std::size_t size, unsigned seed)
{
    TBytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 7 + seed + (i >> 8));
    return bytes;
}

// A name padded with zeros to the GUI request's 40 bytes.
TBytes Name40(const std::string& name)
{
    TBytes bytes(40, 0);
    std::copy_n(name.begin(), std::min<std::size_t>(name.size(), 40), bytes.begin());
    return bytes;
}

class PadMemoryCommands : public PadMessageTest {
protected:
    std::string Path(const std::string& name) const { return m_dir.Path(name); }

    TBytes Memory(std::uint32_t area, std::uint32_t address, std::uint32_t length)
    {
        TBytes bytes(length);
        EXPECT_EQ(sim.qelsim_memory_read(pad, area, address, bytes.data(), length), 0);
        return bytes;
    }
    void PutMemory(std::uint32_t area, std::uint32_t address, const TBytes& bytes)
    {
        ASSERT_EQ(sim.qelsim_memory_write(pad, area, address, bytes.data(), static_cast<std::uint32_t>(bytes.size())),
                  0);
    }
    // A script expression of a stream holding the bytes.
    static std::string StreamOf(const TBytes& bytes) { return "(stream from byte string \"" + Hex(bytes) + "\")"; }

    TCaseDirectory m_dir{"kestrun_pad_memory_e2e"};
};

TEST_F(PadMemoryCommands, ComponentRequestsAndAnswers)
{
    // The debug RAM that the RAM component reads, written through the
    // special command.
    const TBytes debug = Pattern(16, 3);
    ASSERT_EQ(PadCommandTest::Run("pad special ram 536870928 write " + StreamOf(debug)), "0");
    const std::string name45 = "signature-dialog-with-a-name-of-45-characters";
    ASSERT_EQ(name45.size(), 45u);

    struct Case {
        std::string script;
        std::string cmdRes;
        std::vector<TBytes> messages;
        std::string result; // "-": not looked at
        std::vector<std::string> logged = {};
    };
    // clang-format off
    const Case cases[] = {
        // Without a granularity 10240 goes; the free 4 MiB in whole units.
        {"pad ram 12 current free space get", "0", {Ssp(kRam, Cat({{16}, Le32(10240)}))}, "4188160"},
        {"pad ram 12 current free space get 1000", "0", {Ssp(kRam, Cat({{16}, Le32(1000)}))}, "4194000"},
        {"pad ram get free space", "0", {}, std::to_string(kPadRam)},
        {"pad ram 12 read 536870928 16\n$simple $hex = (stream to byte string $result)", "0",
         {Ssp(kRam, Cat({{17}, Le32(kDebugRam + 16), Le32(16)}))}, "-"},
        // The write has no message of its own: nothing goes to the pad.
        {"pad ram 12 write 536870928 5", "1", {}, "-", {"[RamWrite] command not implemented!"}},
        {"pad cpu 13 current ticks per second get", "0", {Ssp(kCpu, {16})}, "120000000"},
        {"pad cpu 13 current ticks per second set 48000000", "0", {Ssp(kCpu, Cat({{17}, Le32(48000000), Le32(0)}))},
         "-"},
        {"pad cpu 13 current ticks per second get", "0", {Ssp(kCpu, {16})}, "48000000"},
        {"pad gui 7 dialog 2 \"signature\" id get", "0", {Ssp(kGui, Cat({{16, 2}, Name40("signature")}))}, "4",
         {"Gui[7] searching signature[2]", "signature[2] id = 4"}},
        // The type goes as its low byte.
        {"pad gui 7 dialog 257 \"docSign\" id get", "0", {Ssp(kGui, Cat({{16, 1}, Name40("docSign")}))}, "2"},
    };
    // clang-format on
    for (const Case& c : cases) {
        sim.qelsim_log_clear(pad);
        k.Exec("$simple $result = \"-\"");
        EXPECT_EQ(PadCommandTest::Run(c.script), c.cmdRes) << c.script;
        EXPECT_EQ(Messages(), c.messages) << c.script;
        if (c.result != "-") {
            EXPECT_EQ(Var("result"), c.result) << c.script;
        }
        for (const auto& line : c.logged)
            EXPECT_TRUE(LogContains(line)) << c.script;
    }
    EXPECT_EQ(Var("hex"), Hex(debug));
    EXPECT_EQ(SimValue("cpu_ticks_per_second"), 48000000u);

    // A name of 45 characters goes as its first 40; the pad knows no such
    // dialog.
    sim.qelsim_log_clear(pad);
    EXPECT_EQ(Raised("pad gui 7 dialog 1 \"" + name45 + "\" id get"),
              std::make_pair(std::string("Exception"), "GuiGetDialogId: dialog type: 1 name: \"" + name45 +
                                                           "\" not found component id: 7 error: "
                                                           "[0x10]GPR_DIALOG_NOT_FOUND"));
    EXPECT_EQ(Messages(), (std::vector<TBytes>{Ssp(kGui, Cat({{16, 1}, Name40(name45.substr(0, 40))}))}));
    // Values the simulated components refuse.
    EXPECT_EQ(Raised("pad cpu 13 current ticks per second set 0"),
              std::make_pair(std::string("Exception"),
                             std::string("[CpuCurrentTicksPerSecondSet] some error occured: [0x03]CPR_INVALID_VALUE")));
    EXPECT_EQ(Raised("pad ram 12 current free space get 0"),
              std::make_pair(std::string("Exception"),
                             std::string("[RamCurrentFreeSpaceGet] some error occured: [0x03]CPR_INVALID_VALUE")));
    // A component id the message cannot carry.
    EXPECT_EQ(Raised("pad ram 128 read 0 1").first, "Exception");
}

TEST_F(PadMemoryCommands, ScriptedAnswersRaiseTheirTexts)
{
    RunRaised({
        {"pad ram 12 current free space get", kRam, 16, {}, "[RamCurrentFreeSpaceGet] no result received"},
        {"pad ram 12 current free space get",
         kRam,
         16,
         {16, 3},
         "[RamCurrentFreeSpaceGet] some error occured: [0x03]CPR_INVALID_VALUE"},
        // The answer must be exactly 6 bytes long.
        {"pad ram 12 current free space get",
         kRam,
         16,
         {16, 1, 0, 0, 1},
         "[RamCurrentFreeSpaceGet] not enough bytes received: 5 should be: 6"},
        {"pad ram 12 current free space get",
         kRam,
         16,
         {16, 1, 0, 0, 1, 0, 0},
         "[RamCurrentFreeSpaceGet] not enough bytes received: 7 should be: 6"},
        {"pad ram 12 read 0 16", kRam, 17, {17, 2}, "[RamRead] some error occured: [0x02]CPR_MESSAGE_ID_UNKNOWN"},
        {"pad ram 12 read 0 16",
         kRam,
         17,
         {17, 1, 0, 0, 0, 0, 16, 0, 0},
         "[RamRead] not enough bytes received: 9 should be: 10"},
        // 16 bytes announced, 4 came.
        {"pad ram 12 read 0 16", kRam, 17, Cat({{17, 1}, Le32(0), Le32(16), {1, 2, 3, 4}}),
         "[RamRead] not enough bytes received: 14 should be: 26"},
        {"pad cpu 13 current ticks per second get", kCpu, 16, {}, "[CpuCurrentTicksPerSecondGet] no result received"},
        {"pad cpu 13 current ticks per second get",
         kCpu,
         16,
         {16, 1, 0x10, 0x27},
         "[CpuCurrentTicksPerSecondGet] not enough bytes received: 4 should be: 6"},
        {"pad cpu 13 current ticks per second set 5",
         kCpu,
         17,
         {17, 0},
         "[CpuCurrentTicksPerSecondSet] some error occured: [0x00]CPR_UNKNOWN_ERROR"},
        {"pad gui 7 dialog 0 \"start\" id get", kGui, 16, {}, "GuiGetDialogId: SspReceive failed!"},
        {"pad gui 7 dialog 0 \"start\" id get",
         kGui,
         16,
         {17, 1, 1, 0, 0, 0},
         "GuiGetDialogId: unknown message id received: 17"},
        {"pad gui 7 dialog 0 \"start\" id get",
         kGui,
         16,
         {16, 1, 1},
         "GuiGetDialogId: not enough bytes received: 3 should be: 6"},
        {"pad gui 7 dialog 0 \"start\" id get",
         kGui,
         16,
         {16, 3},
         "GuiGetDialogId: dialog type: 0 name: \"start\" not found component id: 7 error: [0x03]CPR_INVALID_VALUE"},
    });
    // A scripted answer of the right shape is taken as it comes.
    Answer(kRam, 17, Cat({{17, 1}, Le32(0), Le32(3), {9, 8, 7}}));
    EXPECT_EQ(PadCommandTest::Run("pad ram 12 read 0 3\n$simple $hex = (stream to byte string $result)"), "0");
    EXPECT_EQ(Var("hex"), "090807");
}

TEST_F(PadMemoryCommands, TheFrameBufferGoesInPartsOf50Bytes)
{
    const TBytes data = Pattern(120, 5);
    sim.qelsim_log_clear(pad);
    ASSERT_EQ(PadCommandTest::Run("pad frame buffer write 0 1000 " + StreamOf(data)), "0");
    EXPECT_EQ(Memory(QELSIM_MEMORY_FRAME_BUFFER, 1000, 120), data);
    // Each part: the address at 2, the count at 6, the flags at 7, the bytes
    // from 8.
    std::vector<TBytes> want;
    for (std::uint32_t at : {0u, 50u, 100u}) {
        const std::uint32_t n = std::min<std::uint32_t>(50, 120 - at);
        TBytes report = F(feature::kWriteFrameBufferData, 2, Le32(1000 + at));
        report[6] = static_cast<std::uint8_t>(n);
        std::copy_n(data.begin() + at, n, report.begin() + 8);
        want.push_back(report);
    }
    std::vector<TBytes> parts;
    for (const auto& entry : Received(QELSIM_LOG_FEATURE))
        if (entry.data[1] == feature::kWriteFrameBufferData) parts.push_back(entry.data);
    EXPECT_EQ(parts, want);
    EXPECT_TRUE(LogContains("[FrameBufferWrite] remaining bytes: 120"));
    EXPECT_TRUE(LogContains("[FrameBufferWrite] remaining bytes: 70"));
    EXPECT_TRUE(LogContains("[FrameBufferWrite] remaining bytes: 20"));

    // Flags 1 or-in the bits.
    ASSERT_EQ(PadCommandTest::Run("pad frame buffer write 1 0 (stream from byte string \"F0\")"), "0");
    ASSERT_EQ(PadCommandTest::Run("pad frame buffer write 1 0 (stream from byte string \"0F\")"), "0");
    EXPECT_EQ(Memory(QELSIM_MEMORY_FRAME_BUFFER, 0, 1), TBytes{0xFF});

    // A part the pad refuses ends the script; the parts before it stay.
    const TBytes more = Pattern(60, 9);
    EXPECT_EQ(Raised("pad frame buffer write 0 47950 " + StreamOf(more)),
              std::make_pair(std::string("Exception"),
                             std::string("[FrameBufferWrite] SetFeature failed retval = [28]RETVAL_INVALID_ADDRESS")));
    EXPECT_EQ(Memory(QELSIM_MEMORY_FRAME_BUFFER, 47950, 50), TBytes(more.begin(), more.begin() + 50));
}

TEST_F(PadMemoryCommands, TheTransferRamIsWrittenSizedFilledAndRead)
{
    // At most 4096 bytes of the stream are taken.
    const TBytes big = Pattern(5000, 1);
    PutMemory(QELSIM_MEMORY_TRANSFER_RAM, 4096, TBytes(16, 0xEE));
    EXPECT_EQ(Result("pad transfer ram write 0 " + StreamOf(big)), "4096");
    EXPECT_EQ(Memory(QELSIM_MEMORY_TRANSFER_RAM, 0, 4096), TBytes(big.begin(), big.begin() + 4096));
    EXPECT_EQ(Memory(QELSIM_MEMORY_TRANSFER_RAM, 4096, 16), TBytes(16, 0xEE));
    EXPECT_EQ(Result("pad transfer ram write 0 (stream from byte string \"414243\")"), "3");

    ASSERT_EQ(PadCommandTest::Run("pad transfer ram size set 100"), "0");
    EXPECT_EQ(SimValue("transfer_ram_valid_bytes"), 100u);
    ASSERT_EQ(PadCommandTest::Run("pad read transfer ram 0\n$simple $hex = (stream to byte string $result)"), "0");
    TBytes want = TBytes(big.begin(), big.begin() + 100);
    want[0] = 'A', want[1] = 'B', want[2] = 'C';
    EXPECT_EQ(Var("hex"), Hex(want));
    // A size the pad's 16-bit count cannot hold is refused.
    EXPECT_EQ(PadCommandTest::Run("pad transfer ram size set 65536"), "1");
    EXPECT_TRUE(LogContains("DefaultPadCom.TrSetValidBytes: size too large: 65536"));
    EXPECT_EQ(SimValue("transfer_ram_valid_bytes"), 100u);

    // More valid bytes than the 4096-byte buffer: the read fails.
    ASSERT_EQ(PadCommandTest::Run("pad transfer ram size set 5000"), "0");
    EXPECT_EQ(PadCommandTest::Run("pad read transfer ram 0"), "1");
    EXPECT_TRUE(LogContains("DefaultPadCom.ReadFromTr failed res = [255]"));

    // Data items by name in any case, or by number.
    const std::string info = "QEL simulated bootloader 1.3B.0.2";
    for (const char* id : {"\"BootLoader Info\"", "16", "\"bootloader info\""}) {
        ASSERT_EQ(PadCommandTest::Run("pad clear transfer ram"), "0");
        ASSERT_EQ(PadCommandTest::Run(std::string("pad copy data to transfer ram ") + id), "0") << id;
        EXPECT_EQ(Text(Memory(QELSIM_MEMORY_TRANSFER_RAM, 0, static_cast<std::uint32_t>(info.size()))), info) << id;
        EXPECT_EQ(SimValue("transfer_ram_valid_bytes"), info.size()) << id;
    }
    // An unknown id copies nothing and lists the known ones; a number shows
    // as an empty text.
    const std::pair<const char*, const char*> unknown[] = {{"5", ""}, {"\"bootloader\"", "bootloader"}};
    for (const auto& [id, text] : unknown) {
        ASSERT_EQ(PadCommandTest::Run("pad clear transfer ram"), "0");
        TLogCapture::Clear();
        EXPECT_EQ(PadCommandTest::Run(std::string("pad copy data to transfer ram ") + id), "1") << id;
        EXPECT_EQ(SimValue("transfer_ram_valid_bytes"), 0u);
        EXPECT_TRUE(LogContains("dataId: \"" + std::string(text) + "\" unknown possible dataIds are:")) << id;
        for (const char* line : {"  [0]aeskey", "  [1]signed doc hash", "  [2]public key1", "  [3]certificate",
                                 "  [4]notary info", "[$10]bootloader info"})
            EXPECT_TRUE(LogContains(line)) << id;
    }

    // A flash range: sector 3, from 100, 20 bytes.
    const TBytes flash = Pattern(20, 77);
    PutMemory(QELSIM_MEMORY_FLASH, 3 * 32768 + 100, flash);
    ASSERT_EQ(PadCommandTest::Run("pad copy flash to transfer ram 3 100 20"), "0");
    EXPECT_EQ(Memory(QELSIM_MEMORY_TRANSFER_RAM, 0, 20), flash);
    EXPECT_EQ(PadCommandTest::Run("pad copy flash to transfer ram 99 0 20"), "1");
    EXPECT_TRUE(LogContains("DefaultPadCom.CopyFlashToRam failed: res = [8]"));

    // Free file-system space as the pad counts it.
    EXPECT_EQ(Result("pad fs get free space"), std::to_string(SimValue("fs_free")));
}

TEST_F(PadMemoryCommands, RangesPastTheTransferRamAreRefusedBeforeTheyAreSent)
{
    // The pad tells its size (32768) when asked; the refused commands send
    // nothing after that question.
    const TBytes bytes = Pattern(100, 3);
    const TBytes ask = F(feature::kGetTransferRamSize);
    Run({
        {"pad transfer ram write 32740 " + StreamOf(bytes),
         "1",
         {ask},
         {},
         {"refused: address 32740 + 100 bytes lies outside the transfer RAM of 32768 bytes"}},
        {"pad transfer ram write 4294967295 " + StreamOf(bytes),
         "1",
         {ask},
         {},
         {"refused: address 4294967295 + 100 bytes lies outside the transfer RAM of 32768 bytes"}},
        {"pad read transfer ram 32769",
         "1",
         {ask},
         {},
         {"refused: start position 32769 lies outside the transfer RAM of 32768 bytes"}},
        {"pad read transfer ram -1",
         "1",
         {ask},
         {},
         {"refused: start position -1 lies outside the transfer RAM of 32768 bytes"}},
        {"pad transfer ram size set 32769", "1", {ask}, {}, {"DefaultPadCom.TrSetValidBytes: size too large: 32769"}},
        {"pad copy flash to transfer ram 3 0 32769",
         "1",
         {ask},
         {},
         {"refused: length 32769 lies outside the transfer RAM of 32768 bytes"}},
        // A pad that does not tell its size is held to the chunks' 16-bit
        // offsets.
        {"pad transfer ram write 65500 " + StreamOf(bytes),
         "1",
         {ask},
         {},
         {"refused: address 65500 + 100 bytes lies outside the transfer RAM of 65536 bytes"},
         PadScriptTest::Answer(27, 42)},
    });
    EXPECT_TRUE(Received(QELSIM_LOG_OUTPUT_REPORT).empty());
    EXPECT_EQ(Memory(QELSIM_MEMORY_TRANSFER_RAM, 32668, 100), TBytes(100, 0));

    // Up to the last byte: written whole and read back whole.
    EXPECT_EQ(Result("pad transfer ram write 32668 " + StreamOf(bytes)), "100");
    EXPECT_EQ(Memory(QELSIM_MEMORY_TRANSFER_RAM, 32668, 100), bytes);
    ASSERT_EQ(PadCommandTest::Run("pad read transfer ram 32668\n$simple $hex = (stream to byte string $result)"), "0");
    EXPECT_EQ(Var("hex"), Hex(bytes));
    EXPECT_EQ(PadCommandTest::Run("pad transfer ram size set 32768"), "0");
}

TEST_F(PadMemoryCommands, AReportThatTheLibraryRefusesFailsTheWrite)
{
    // The library raises on the first report: that chunk never reaches the
    // pad, so the write answers 1 however the other reports went.
    const TBytes bytes = Pattern(300, 5);
    ASSERT_EQ(sim.qelsim_fail_function(pad, "WriteFile", 8 /* QELPCEC_SIMULATED_FAILURE */, 1), 0);
    EXPECT_EQ(PadCommandTest::Run("pad transfer ram write 0 " + StreamOf(bytes)), "1");
    EXPECT_TRUE(LogContains("simulated failure of WriteFile"));
    EXPECT_TRUE(LogContains("DefaultPadCom.WriteToTr failed res = [255]"));
    // The next write goes through.
    EXPECT_EQ(Result("pad transfer ram write 0 " + StreamOf(bytes)), "300");
    EXPECT_EQ(Memory(QELSIM_MEMORY_TRANSFER_RAM, 0, 300), bytes);
}

TEST_F(PadMemoryCommands, TheTransferRamGoesToAHostFileAsAsciiText)
{
    const std::string text = "Transfer RAM text\r\nsecond line\t1234";
    ASSERT_EQ(PadCommandTest::Run("pad clear transfer ram"), "0");
    ASSERT_EQ(PadCommandTest::Run("pad transfer ram write 0 (stream from byte string \"" +
                                  Hex(TBytes(text.begin(), text.end())) + "\")"),
              "0");
    ASSERT_EQ(PadCommandTest::Run("pad transfer ram size set " + std::to_string(text.size())), "0");
    ASSERT_EQ(PadCommandTest::Run("pad write transfer ram to file \"" + Path("tr.txt") + "\""), "0");
    EXPECT_EQ(ReadFile(Path("tr.txt")), text);
    EXPECT_TRUE(LogContains("Writing Transfer RAM to file: " + Path("tr.txt")));

    // Bytes beyond ASCII come out as "?".
    ASSERT_EQ(PadCommandTest::Run("pad transfer ram write 0 (stream from byte string \"41E942\")"), "0");
    ASSERT_EQ(PadCommandTest::Run("pad transfer ram size set 3"), "0");
    ASSERT_EQ(PadCommandTest::Run("pad write transfer ram to file \"" + Path("tr.txt") + "\""), "0");
    EXPECT_EQ(ReadFile(Path("tr.txt")), "A?B");

    // A failed read leaves the file empty.
    ASSERT_EQ(PadCommandTest::Run("pad transfer ram size set 5000"), "0");
    EXPECT_EQ(PadCommandTest::Run("pad write transfer ram to file \"" + Path("fail.txt") + "\""), "1");
    EXPECT_TRUE(LogContains("DefaultPadCom.ReadFromTr failed: res = [255]"));
    EXPECT_TRUE(fs::exists(Path("fail.txt")));
    EXPECT_EQ(ReadFile(Path("fail.txt")), "");
}

TEST_F(PadMemoryCommands, AStopBeforeTheReadLeavesTheFileEmpty)
{
    ASSERT_EQ(PadCommandTest::Run("pad transfer ram write 0 (stream from byte string \"414243\")"), "0");
    // The file name comes from a nested command that the pad answers late;
    // the host stops the script meanwhile, so the outer command sees the
    // stop before it reads the transfer RAM.
    qelsim_feature_script slow{feature::kGetSerialNumber, 1500, 0, 0, 0, 0, 0, -1, 1};
    ASSERT_EQ(sim.qelsim_script_feature(pad, &slow), 0);
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        k.TerminateScriptProcessing();
    });
    EXPECT_EQ(k.Exec("pad write transfer ram to file (pad get serial)"), 0u);
    stopper.join();
    EXPECT_EQ(k.Variable("cmdRes").value.value_or("(none)"), "1");
    const std::string serial = "SIM" + std::string(5 - std::to_string(pad).size(), '0') + std::to_string(pad);
    EXPECT_TRUE(LogContains("Writing Transfer RAM to file: " + serial));
    EXPECT_TRUE(fs::exists(serial));
    EXPECT_EQ(ReadFile(serial), "");
    fs::remove(serial);
}

} // namespace
} // namespace e2e
