// The provisioning commands through the exports against the simulated pad:
// identity data written into flash sector 2 and checked against its file,
// the serial replaced in sector 0 with the restore after a failure, serial
// and keys in firmware and bootloader, the bootloader's clear, reset, start
// and validate, and firmware files flashed through the bootloader (each
// sector's SHA-256 computed by the openssl tool).

#include "PadCommandTest.h"

#include "../platform/qelpadcom/FeatureCommands.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kSector = 32768;

TBytes Random(std::size_t size, unsigned seed)
{
    TBytes out(size);
    std::uint32_t x = seed * 2654435761u + 7;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return out;
}

std::string Hex(const TBytes& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TBytes Bytes(const std::string& text, std::size_t size)
{
    TBytes out(size, 0);
    std::copy_n(text.begin(), std::min(size, text.size()), out.begin());
    return out;
}

class PadProvisionCommands : public PadScriptTest {
protected:
    PadProvisionCommands()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / "kestrun_pad_provision_e2e" / info->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~PadProvisionCommands() override { fs::remove_all(dir); }

    std::string Path(const std::string& name) const { return (dir / name).string(); }
    void PutHost(const std::string& name, const TBytes& bytes)
    {
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void PutText(const std::string& name, const std::string& text) { PutHost(name, TBytes(text.begin(), text.end())); }
    TBytes Flash(std::uint32_t address, std::uint32_t length)
    {
        TBytes out(length);
        EXPECT_EQ(sim.qelsim_memory_read(pad, QELSIM_MEMORY_FLASH, address, out.data(), length), 0);
        return out;
    }
    // The SHA-256 of the bytes, by the openssl tool.
    TBytes Sha256(const TBytes& bytes)
    {
        PutHost("sector.bin", bytes);
        const std::string command = "openssl dgst -sha256 -binary '" + Path("sector.bin") + "'";
        FILE* pipe = popen(command.c_str(), "r");
        TBytes digest(32);
        EXPECT_NE(pipe, nullptr);
        if (!pipe) return digest;
        EXPECT_EQ(std::fread(digest.data(), 1, 32, pipe), 32u);
        EXPECT_EQ(pclose(pipe), 0);
        return digest;
    }
    // A firmware text file of `sectors` sectors of `lines` data lines each;
    // `requests` receives the bootloader requests that flashing it sends.
    std::string Firmware(int sectors, int lines, std::vector<TBytes>& requests)
    {
        std::string text;
        requests.push_back(F(8));
        for (int s = 0; s < sectors; ++s) {
            TBytes staged;
            for (int l = 0; l < lines; ++l) {
                const TBytes data = Random(48, static_cast<unsigned>(s * 100 + l));
                staged.insert(staged.end(), data.begin(), data.end());
                text += std::string(1, static_cast<char>('A' + l % 26)) + Hex(data) + "\r\n";
                requests.push_back(F(21, 2, data));
            }
            const TBytes hash = Sha256(staged);
            text += "." + Hex(hash) + "\r\n";
            requests.push_back(F(22, 2, hash));
            requests.push_back(F(8));
        }
        requests.push_back(F(17));
        return text;
    }
    void Bootloader() { ASSERT_EQ(sim.qelsim_set_value(pad, "bootloader", 1), 0); }
    void Script(std::uint8_t command, int result, std::uint32_t times = 1)
    {
        qelsim_feature_script script{command, 0, 0, 0, 0, 0, 0, result, times};
        ASSERT_EQ(sim.qelsim_script_feature(pad, &script), 0);
    }
    std::size_t Count(std::uint8_t command)
    {
        const auto f = Features();
        return static_cast<std::size_t>(std::count(f.begin(), f.end(), command));
    }
    std::vector<std::uint8_t> Features()
    {
        std::vector<std::uint8_t> out;
        for (const auto& e : Received(QELSIM_LOG_FEATURE))
            out.push_back(e.data.size() > 1 ? e.data[1] : 0);
        return out;
    }

    fs::path dir;
};

// ---- serial, keys and the bootloader's short commands ----

TEST_F(PadProvisionCommands, SerialAndKeysInFirmwareAndBootloader)
{
    // Texts become one byte per character, cut and zero-filled.
    const std::string aes(40, 'a');
    EXPECT_EQ(PadCommandTest::Run("pad set serial and keys \"" + aes + "\" \"group\" \"SER1234567890\" \"\""), "0");
    // The firmware form writes the key block through the transfer RAM.
    TBytes block = Bytes(aes, 32);
    const TBytes serial = Bytes("SER1234567", 10), group = Bytes("group", 20);
    block.insert(block.end(), serial.begin(), serial.end());
    block.insert(block.end(), group.begin(), group.end());
    EXPECT_EQ(Flash(0, 62), block);

    // A failing step: the result text follows the named method.
    Script(qelsim::feature::kCopyRamToFlash, 8);
    EXPECT_EQ(PadCommandTest::Run("pad set serial and keys \"k\" \"g\" \"s\" \"\""), "1");
    EXPECT_TRUE(LogContains("DefaultPadCom.SetAesKey failed res = "));
}

TEST_F(PadProvisionCommands, SerialAndKeysInTheBootloader)
{
    // One request 23 with the three fields.
    Bootloader();
    const TBytes serial = Bytes("SER1234567", 10), group = Bytes("group", 20);
    TBytes request = F(23, 2, Bytes("K", 32));
    std::copy(serial.begin(), serial.end(), request.begin() + 34);
    std::copy(group.begin(), group.end(), request.begin() + 44);
    Run({
        {"pad bl set serial and keys \"K\" \"group\" \"SER1234567\"", "0", {request}},
        // The key is set now: the bootloader refuses a second one.
        {"pad bl set serial and keys \"K\" \"group\" \"SER1234567\"",
         "1",
         {request},
         {},
         {"DefaultPadCom.BlSetAesKey failed res = "}},
    });
    EXPECT_EQ(Flash(0, 1)[0], 'K');
    EXPECT_EQ(Flash(32, 10), serial);
}

TEST_F(PadProvisionCommands, BootloaderClearResetStartAndValidate)
{
    Bootloader();
    ASSERT_EQ(PadCommandTest::Run("pad bl set serial and keys \"key\" \"g\" \"s\""), "0");
    TBytes clear = F(4, {{2, 4}, {3, 6}});
    const TBytes key = Bytes("key", 32);
    std::copy(key.begin(), key.end(), clear.begin() + 5);
    TBytes protectedClear = F(4, {{2, 0}, {3, 1}});
    const TBytes wrong = Bytes("other", 32);
    std::copy(wrong.begin(), wrong.end(), protectedClear.begin() + 5);
    TBytes reversed = clear;
    reversed[2] = 6;
    reversed[3] = 4;
    Run({
        {"pad bl clear flash 4 6 \"key\"", "0", {clear}},
        // Sectors 0 to 3 take the stored key.
        {"pad bl clear flash 0 1 \"other\"", "1", {protectedClear}, {}, {"DefaultPadCom.BlClearFlash failed res = "}},
        {"pad bl clear flash 6 4 \"key\"", "1", {reversed}, {}, {"DefaultPadCom.BlClearFlash failed res = "}},
        // Nothing programmed since the start: validation fails, with its text as result.
        {"pad bl validate firmware", "1", {F(17)}, {}, {"DefaultPadCom.BlValidateFirmware failed res = "}},
        // The pad never sees the request.
        {"pad bl start firmware",
         "1",
         {},
         {},
         {"DefaultPadCom.BlStartFirmware failed res = "},
         [](PadSimulator& s, std::uint32_t device) {
             qelsim_feature_script script{6, 0, 1, 0, 0, 0, 0, -1, 1};
             ASSERT_EQ(s.qelsim_script_feature(device, &script), 0);
         }},
        {"pad bl reset", "0", {F(7)}},
    });
    EXPECT_EQ(sim.qelsim_set_value(pad, "firmware_valid", 1), 0);
    Run({
        {"pad bl validate firmware", "0", {F(17)}},
        {"pad bl start firmware", "0", {F(6)}},
    });
    EXPECT_EQ(SimValue("bootloader"), 0u);
}

// ---- serial replacement ----

TEST_F(PadProvisionCommands, ReplaceSerialKeepsTheRestOfSectorZero)
{
    const TBytes sector = Random(1024, 5);
    ASSERT_EQ(sim.qelsim_memory_write(pad, QELSIM_MEMORY_FLASH, 0, sector.data(), 1024), 0);
    EXPECT_EQ(PadCommandTest::Run("pad replace serial \"NEW\" \"\""), "0");
    TBytes want = sector;
    const TBytes serial = Bytes("NEW", 10);
    std::copy(serial.begin(), serial.end(), want.begin() + 32);
    EXPECT_EQ(Flash(0, 1024), want);
    EXPECT_TRUE(LogContains("replacing serial..."));
}

TEST_F(PadProvisionCommands, ReplaceSerialRestoresSectorZeroAfterAFailure)
{
    const TBytes sector = Random(1024, 6);
    ASSERT_EQ(sim.qelsim_memory_write(pad, QELSIM_MEMORY_FLASH, 0, sector.data(), 1024), 0);
    TBytes want = sector;
    const TBytes serial = Bytes("0123456789AB", 10);
    std::copy(serial.begin(), serial.end(), want.begin() + 32);

    // The copy back fails once after the erase: the admin key, unlock and
    // copy run again, and the sector holds the prepared bytes.
    Script(qelsim::feature::kCopyRamToFlash, 12);
    EXPECT_EQ(PadCommandTest::Run("pad replace serial \"0123456789AB\" \"\""), "0");
    EXPECT_EQ(Flash(0, 1024), want);
    EXPECT_EQ(Count(qelsim::feature::kSetAdminKey), 2u);
    EXPECT_EQ(Count(qelsim::feature::kCopyRamToFlash), 2u);
    EXPECT_TRUE(LogContains("DefaultPadCom.CopyRamToFlash failed: "));
    EXPECT_TRUE(LogContains("retrying the admin key, unlock and copy to flash sector 0..."));

    // Failing twice: one line says sector 0 may be left erased.
    ASSERT_EQ(sim.qelsim_memory_write(pad, QELSIM_MEMORY_FLASH, 0, sector.data(), 1024), 0);
    sim.qelsim_log_clear(pad);
    TLogCapture::Clear();
    Script(qelsim::feature::kSetAdminKey, 41, 2);
    EXPECT_EQ(PadCommandTest::Run("pad replace serial \"x\" \"\""), "1");
    EXPECT_EQ(Count(qelsim::feature::kSetAdminKey), 2u);
    EXPECT_TRUE(LogContains("DefaultPadCom.SetAdminKey failed res = "));
    EXPECT_TRUE(LogContains("writing flash sector 0 failed twice: sector 0 may be left erased"));
}

// ---- identity data ----

TEST_F(PadProvisionCommands, IdentityDataWrittenAndChecked)
{
    TBytes file = Random(2146 + 300, 9);
    file[2144] = 300 & 0xFF;
    file[2145] = 300 >> 8;
    PutHost("id.bin", file);
    EXPECT_EQ(PadCommandTest::Run("pad zaltrom \"" + Path("id.bin") + "\" write \"\""), "0");
    EXPECT_EQ(Flash(2 * kSector, static_cast<std::uint32_t>(file.size())), file);
    EXPECT_TRUE(LogContains("Writing Zaltrom: " + Path("id.bin")));
    EXPECT_EQ(Count(qelsim::feature::kCopyRamToFlash), 1u);

    TLogCapture::Clear();
    EXPECT_EQ(PadCommandTest::Run("pad zaltrom \"" + Path("id.bin") + "\" check"), "0");
    for (const char* line :
         {"checking notary info...success", "checking notary key...success", "checking certificate...success"})
        EXPECT_TRUE(LogContains(line));

    // One changed byte in each item of the file fails that item with dumps.
    struct TChange {
        std::size_t at;
        const char* failed;
        const char* read;
        const char* ref;
    };
    for (const TChange& c : {TChange{1944 + 7, "checking notary info...failed", "readNotaryInfo:", "refNotaryInfo:"},
                             TChange{1428, "checking notary key...failed", "readNotaryKey:", "refNotaryKey:"},
                             TChange{2146 + 299, "checking certificate...failed", "readCert:", "refCert:"}}) {
        SCOPED_TRACE(c.failed);
        TBytes changed = file;
        changed[c.at] ^= 0x5A;
        PutHost("changed.bin", changed);
        TLogCapture::Clear();
        EXPECT_EQ(PadCommandTest::Run("pad zaltrom \"" + Path("changed.bin") + "\" check"), "1");
        EXPECT_TRUE(LogContains(c.failed));
        EXPECT_TRUE(LogContains(c.read));
        EXPECT_TRUE(LogContains(c.ref));
        const std::vector<std::string> lines = TLogCapture::Lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.find("...failed") != std::string::npos; }),
                  1);
    }

    // A file too short for its fields, or for the certificate it announces.
    for (std::size_t size : {100u, 2145u, 2146u + 299u}) {
        SCOPED_TRACE(size);
        PutHost("short.bin", TBytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size)));
        TLogCapture::Clear();
        EXPECT_EQ(PadCommandTest::Run("pad zaltrom \"" + Path("short.bin") + "\" check"), "1");
        EXPECT_TRUE(LogContains("file too short: " + std::to_string(size) + " bytes"));
    }

    // An empty file writes nothing and says why.
    PutHost("empty.bin", {});
    TLogCapture::Clear();
    EXPECT_EQ(PadCommandTest::Run("pad zaltrom \"" + Path("empty.bin") + "\" write \"\""), "1");
    EXPECT_TRUE(LogContains("0 bytes read! last error = "));
}

TEST_F(PadProvisionCommands, IdentityDataWriteGoesInChunksAndStopsAtAFailure)
{
    const TBytes file = Random(9000, 11);
    PutHost("big.bin", file);
    EXPECT_EQ(PadCommandTest::Run("pad zaltrom \"" + Path("big.bin") + "\" write \"\""), "0");
    EXPECT_EQ(Flash(2 * kSector, 9000), file);
    EXPECT_EQ(Count(qelsim::feature::kCopyRamToFlash), 3u);
    EXPECT_EQ(Count(qelsim::feature::kUnlock), 4u);

    for (auto [command, line] :
         {std::pair{qelsim::feature::kClearTr, "DefaultPadCom.ClearTr failed res = "},
          std::pair{qelsim::feature::kEraseFlashSector, "DefaultPadCom.EraseFlashSector failed res = "},
          std::pair{qelsim::feature::kCopyRamToFlash, "CopyRamToFlash failed res = "}}) {
        SCOPED_TRACE(line);
        Script(command, 8);
        TLogCapture::Clear();
        EXPECT_EQ(PadCommandTest::Run("pad zaltrom \"" + Path("big.bin") + "\" write \"\""), "1");
        EXPECT_TRUE(LogContains(line));
        sim.qelsim_clear_scripts(pad);
    }
}

// ---- flashing firmware ----

TEST_F(PadProvisionCommands, FlashesAGeneratedFirmware)
{
    Bootloader();
    ASSERT_EQ(PadCommandTest::Run("pad bl set serial and keys \"key\" \"g\" \"s\""), "0");
    std::vector<TBytes> requests;
    PutText("fw.txt", "\xEF\xBB\xBF" + Firmware(2, 3, requests));
    Run({{"pad bl flash \"" + Path("fw.txt") + "\"",
          "0",
          requests,
          {{"result", "fwUlOk"}},
          {"Flashing Firmware: ", "Writing sector 0", "...:done", "Writing sector 2", "upload done validating...OK",
           "resString = fwUlOk"}}});
    EXPECT_EQ(SimValue("firmware_valid"), 1u);
    // Each sector holds its staged lines.
    EXPECT_EQ(Flash(4 * kSector, 48), Random(48, 0));
    EXPECT_EQ(Flash(5 * kSector + 48, 48), Random(48, 101));

    // Valid firmware now: the bootloader refuses to program over it.
    EXPECT_EQ(PadCommandTest::Run("pad bl flash \"" + Path("fw.txt") + "\""), "1");
    EXPECT_EQ(Var("result"), "fwUlFwAlreadyValid");
}

TEST_F(PadProvisionCommands, FlashingFailures)
{
    Bootloader();
    ASSERT_EQ(PadCommandTest::Run("pad bl set serial and keys \"key\" \"g\" \"s\""), "0");
    std::vector<TBytes> requests;
    const std::string firmware = Firmware(2, 2, requests);
    PutText("fw.txt", firmware);
    const std::string flash = "pad bl flash \"" + Path("fw.txt") + "\"";

    // Each case starts in a freshly restarted bootloader.
    const auto fresh = [&] {
        sim.qelsim_clear_scripts(pad);
        ASSERT_EQ(sim.qelsim_set_value(pad, "firmware_valid", 0), 0);
        ASSERT_EQ(sim.qelsim_set_value(pad, "bootloader", 1), 0);
        sim.qelsim_log_clear(pad);
        TLogCapture::Clear();
    };

    // The second sector's hash does not match: that sector (not the first)
    // is sent again three times, then fwUlFailed without validation.
    std::string badHash = firmware;
    const std::size_t second = badHash.find("\r\n.") + 2;
    const std::size_t last = badHash.rfind("\r\n.", badHash.size() - 3) + 3;
    ASSERT_LT(second, last);
    badHash[last] = badHash[last] == '0' ? '1' : '0';
    PutText("badhash.txt", badHash);
    fresh();
    EXPECT_EQ(PadCommandTest::Run("pad bl flash \"" + Path("badhash.txt") + "\""), "1");
    EXPECT_EQ(Var("result"), "fwUlFailed");
    EXPECT_EQ(Count(21), 2u + 4u * 2u);
    EXPECT_EQ(Count(22), 1u + 4u);
    EXPECT_EQ(Count(17), 0u);
    EXPECT_TRUE(LogContains("DefaultPadCom.BlProgFlashAES failed res = "));
    EXPECT_TRUE(LogContains("resString = fwUlFailed"));

    // No answer twice: the call is repeated. The scripted answers still
    // staged the line, so the first sector's hash fails once and the sector
    // goes again from its first line; then flashing ends well.
    fresh();
    Script(21, 255, 2);
    EXPECT_EQ(PadCommandTest::Run(flash), "0");
    EXPECT_EQ(Var("result"), "fwUlOk");
    EXPECT_EQ(Count(21), 2u + 2u + 2u + 2u);
    EXPECT_EQ(Count(22), 3u);
    EXPECT_TRUE(LogContains("DefaultPadCom.BlProgFlashAES failed res = "));

    // No answer five times: five calls, then fwUlFailed.
    fresh();
    Script(21, 255, 5);
    EXPECT_EQ(PadCommandTest::Run(flash), "1");
    EXPECT_EQ(Var("result"), "fwUlFailed");
    EXPECT_EQ(Count(21), 5u);
    EXPECT_TRUE(LogContains("DefaultPadCom.BlWriteToRamAES failed res = "));

    // No sector left.
    fresh();
    Script(21, 6, 1);
    EXPECT_EQ(PadCommandTest::Run(flash), "1");
    EXPECT_EQ(Var("result"), "fwUlSecNumError");
    EXPECT_EQ(Count(21), 1u);

    // Validation refused.
    fresh();
    Script(17, 3, 1);
    EXPECT_EQ(PadCommandTest::Run(flash), "1");
    EXPECT_EQ(Var("result"), "fwUlValidateFailed");
    fresh();

    // A bad hex pair in a "." line: the three lines and fwUlFailed.
    PutText("bad.txt", "A" + std::string(96, '0') + "\n.zz" + std::string(62, '0') + "\n");
    TLogCapture::Clear();
    EXPECT_EQ(PadCommandTest::Run("pad bl flash \"" + Path("bad.txt") + "\""), "1");
    EXPECT_EQ(Var("result"), "fwUlFailed");
    EXPECT_TRUE(LogContains("returning \"fwUlFailed\" cause: '$zz' is not a valid integer value"));
    EXPECT_TRUE(LogContains("Current src: \".zz" + std::string(62, '0') + "\" Position: 0"));
    EXPECT_TRUE(LogContains("convertSrc: \"$zz"));
    // A short data line.
    PutText("short.txt", "A0011\n");
    TLogCapture::Clear();
    EXPECT_EQ(PadCommandTest::Run("pad bl flash \"" + Path("short.txt") + "\""), "1");
    EXPECT_TRUE(LogContains("Current src: \"A0011\" Position: 2"));

    // An empty first line validates at once.
    PutText("empty.txt", "\n" + firmware);
    sim.qelsim_log_clear(pad);
    PadCommandTest::Run("pad bl flash \"" + Path("empty.txt") + "\"");
    EXPECT_EQ(Features(), (std::vector<std::uint8_t>{8, 17}));
}

} // namespace
} // namespace e2e
