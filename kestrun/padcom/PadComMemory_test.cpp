// TPadCom's memory, file, firmware and bootloader commands against the pad
// simulator.

#include "padcom/PadCom.h"

#include "base/Text.h"
#include "testing/SimPadCom.h"

#include <openssl/sha.h>

#include <gtest/gtest.h>

#include <functional>

using namespace kestrun;
using kestrun::testing::SimPadComTest;

namespace {

// The base fixture supplies the pad, its simulator handle and the capture logger. The two helpers
// follow the file protocol: open, move the data step by step through the transfer RAM, close. That
// order is needed because the copy commands carry no file name and work on the file that is open.
class PadComMemory : public SimPadComTest {
protected:
    // A file written as the file commands write one: 4096 bytes a step
    // through the transfer RAM.
    void WriteFile(const std::u16string& name, const std::vector<std::uint8_t>& data, std::int32_t hidCount = 0)
    {
        ASSERT_EQ(pad->FileOpen(name, u'w'), 0);
        // 10000 bytes go in three steps of 4096, 4096 and 1808. The transfer RAM is filled from 0
        // each time, and exactly those n bytes are then added to the file.
        for (std::size_t at = 0; at < data.size(); at += 4096) {
            std::int32_t n = static_cast<std::int32_t>(std::min<std::size_t>(4096, data.size() - at));
            std::int32_t count = n;
            ASSERT_EQ(pad->WriteToTr(0, TByteView(data).subspan(at, n), count, hidCount), 0);
            ASSERT_EQ(pad->CopyTrToFile(static_cast<std::uint32_t>(n)), 0);
        }
        ASSERT_EQ(pad->FileClose(), 0);
    }
    // Reads until CopyFileToTr stops returning 0, which has to happen with 34, the end of the
    // file. EXPECT is used instead of ASSERT because the method returns a value, which ASSERT does
    // not allow.
    std::vector<std::uint8_t> ReadFile(const std::u16string& name)
    {
        std::vector<std::uint8_t> out;
        EXPECT_EQ(pad->FileOpen(name, u'r'), 0);
        std::vector<std::uint8_t> buffer(4097);
        std::uint8_t r;
        while ((r = pad->CopyFileToTr(4096)) == 0) {
            std::int32_t count = 0;
            EXPECT_EQ(pad->ReadFromTr(0, buffer, count), 0);
            out.insert(out.end(), buffer.begin(), buffer.begin() + count);
        }
        EXPECT_EQ(r, 34);
        EXPECT_EQ(pad->FileClose(), 0);
        return out;
    }
};

TEST_F(PadComMemory, A10000ByteFileWrittenIn4096ByteStepsListsAndReadsBack)
{
    std::vector<std::uint8_t> data(10000);
    // i * 13 alone repeats every 256 bytes, so two steps of 4096 would look alike. The added i >>
    // 7 grows by 32 from step to step: byte 0 is 0 and byte 4096 is 32, so swapped or repeated
    // steps show up.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 13 + (i >> 7));
    WriteFile(u"data.bin", data);
    TFileDescriptionArray list;
    ASSERT_EQ(pad->GetDirectoryListing(list), 0);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Name, u"data.bin");
    EXPECT_EQ(list[0].Size, 10000);
    EXPECT_EQ(list[0].ID, 1);
    EXPECT_EQ(ReadFile(u"data.bin"), data);
    EXPECT_TRUE(Logged(u"reading: data.bin..."));
    EXPECT_TRUE(Logged(u"all done: [35]RETVAL_NO_DIRECTORY_ENTRY"));

    // Written by a single writer thread, the same file.
    WriteFile(u"single.bin", data, 1);
    EXPECT_EQ(ReadFile(u"single.bin"), data);
}

// Calls the methods with known arguments and compares the whole 65-byte report, so a byte written
// outside the listed places fails as well.
TEST_F(PadComMemory, RequestBytes)
{
    struct Case {
        const char* name;
        std::function<std::uint8_t(TPadCom&)> call;
        // Position and value of the bytes expected to differ from 0; byte 1 is the command.
        // Numbers stand low byte first, so 0x0102 is 2 and then 1.
        std::vector<std::pair<std::size_t, std::uint8_t>> bytes;
    };
    // clang-format off
    const Case cases[] = {
        {"ClearTr", [](TPadCom& p) { return p.ClearTr(); }, {{1, 36}}},
        {"TrSetValidBytes", [](TPadCom& p) { return p.TrSetValidBytes(0x0102); }, {{1, 26}, {3, 2}, {4, 1}}},
        {"CopyDataToRam", [](TPadCom& p) { return p.CopyDataToRam(16); }, {{1, 56}, {2, 16}}},
        {"CopyRamToBuffer", [](TPadCom& p) { return p.CopyRamToBuffer(0, 0x010203); },
         {{1, 54}, {3, 3}, {4, 2}, {5, 1}}},
        {"WriteFrameBufferData",
         [](TPadCom& p) { std::vector<std::uint8_t> d(60, 0x55); return p.WriteFrameBufferData(1, 0x0203, d); },
         [] {
             // 60 bytes are given but 50 are sent: the count in byte 6 says 50, the data fills
             // bytes 8 to 57 and the rest stays 0.
             std::vector<std::pair<std::size_t, std::uint8_t>> b{{1, 211}, {2, 3}, {3, 2}, {6, 50}, {7, 1}};
             for (std::size_t i = 0; i < 50; ++i)
                 b.push_back({8 + i, 0x55});
             return b;
         }()},
        {"EraseFlashSector", [](TPadCom& p) { return p.EraseFlashSector(2); }, {{1, 52}, {2, 2}}},
        {"ClearFlash", [](TPadCom& p) { return p.ClearFlash(3); }, {{1, 52}, {2, 3}}},
        {"CopyFlashToRam", [](TPadCom& p) { return p.CopyFlashToRam(1, 0x0102, 0x0304); },
         {{1, 50}, {2, 1}, {3, 2}, {4, 1}, {7, 4}, {8, 3}}},
        {"ClearMemory", [](TPadCom& p) { return p.ClearMemory(); }, {{1, 112}}},
        {"UpdateCustomerLogo", [](TPadCom& p) { return p.UpdateCustomerLogo(0x01020304, 0x0506); },
         {{1, 53}, {2, 4}, {3, 3}, {4, 2}, {5, 1}, {6, 6}, {7, 5}}},
        {"FileOpen", [](TPadCom& p) { return p.FileOpen(u"abcdefghijklmnopqrst", u'w'); },
         [] {
             // A name of full length fills bytes 2 to 21 and meets the mode in byte 22 without a
             // zero between.
             std::vector<std::pair<std::size_t, std::uint8_t>> b{{1, 58}, {22, 'w'}};
             for (std::size_t i = 0; i < 20; ++i)
                 b.push_back({2 + i, static_cast<std::uint8_t>('a' + i)});
             return b;
         }()},
        {"CopyTrToFile", [](TPadCom& p) { return p.CopyTrToFile(0); }, {{1, 61}}},
        {"FileClose", [](TPadCom& p) { return p.FileClose(); }, {{1, 59}}},
        {"GetFreeFsSpace", [](TPadCom& p) { std::uint32_t b; return p.GetFreeFsSpace(b); }, {{1, 67}}},
        {"GetTransferRamSize", [](TPadCom& p) { std::uint32_t b; return p.GetTransferRamSize(b); }, {{1, 27}}},
        {"GetFileInfo", [](TPadCom& p) { TFileDescriptionArray l; return p.GetFileInfo(u"*.png", l); },
         {{1, 64}, {2, '*'}, {3, '.'}, {4, 'p'}, {5, 'n'}, {6, 'g'}}},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The rows share one pad and have to run in table order: FileClose returns 0 because the
        // FileOpen row before it left a file open, and would return 31 otherwise.
        EXPECT_EQ(c.call(*pad), 0) << c.name;
        std::vector<std::uint8_t> want(65, 0);
        for (auto [at, value] : c.bytes)
            want[at] = value;
        EXPECT_EQ(LastFeature(), want) << c.name;
    }
}

TEST_F(PadComMemory, FileResultsAndTheirLogLines)
{
    // The line count is taken before a call that must log nothing and compared after it.
    std::size_t lines = logger->Lines().size();
    EXPECT_EQ(pad->FileClose(), 31);
    EXPECT_EQ(logger->Lines().size(), lines); // 31 is no failure to log
    EXPECT_EQ(pad->FileOpen(u"missing", u'r'), 30);
    EXPECT_EQ(LastLine(), std::u16string(kPrefix) + u"SetFeature failed retval = [30]RETVAL_FOPEN_FAILED");
    const std::uint8_t one[] = {1};
    ASSERT_EQ(sim.qelsim_file_write(handle, "empty", one, 0), 0);
    ASSERT_EQ(pad->FileOpen(u"empty", u'r'), 0);
    lines = logger->Lines().size();
    EXPECT_EQ(pad->CopyFileToTr(4096), 34);
    EXPECT_EQ(logger->Lines().size(), lines);
    // The pad refuses to delete a file that is open; after FileClose the same call works.
    EXPECT_EQ(pad->DeleteFile(u"empty"), 40);
    EXPECT_EQ(LastLine(),
              std::u16string(kPrefix) + u"[DeleteFile] SetFeature failed retval = [40]RETVAL_ACTION_NOT_ALLOWED");
    ASSERT_EQ(pad->FileClose(), 0);
    EXPECT_EQ(pad->DeleteFile(u"empty"), 0);

    std::uint32_t free = 0;
    ASSERT_EQ(pad->GetFreeFsSpace(free), 0);
    EXPECT_EQ(free, 1024u * 1024);
}

TEST_F(PadComMemory, NamesThatThePadsFieldCannotHoldAreRefusedUnsent)
{
    // 21 bytes; a character whose low byte the pad would keep alone; one
    // beyond U+FFFF, shown whole.
    const std::pair<std::u16string, std::u16string> names[] = {
        {u"abcdefghijklmnopqrstu", u"the pad file name \"abcdefghijklmnopqrstu\" is longer than 20 bytes"},
        {u"\u4e2d.txt", u"the pad file name \"\u4e2d.txt\" holds \"\u4e2d\", a character above U+00FF"},
        {u"a\U0001F600b", u"the pad file name \"a\U0001F600b\" holds \"\U0001F600\", a character above U+00FF"},
    };
    for (const auto& entry : names) {
        // Plain references rather than a structured binding, because the lambdas below capture the
        // name and a lambda cannot capture a structured binding before C++20.
        const std::u16string& name = entry.first;
        const std::u16string& text = entry.second;
        TFileDescriptionArray list;
        const std::pair<std::u16string, std::function<std::uint8_t()>> calls[] = {
            {u"[FileOpen] ", [&] { return pad->FileOpen(name, u'w'); }},
            {u"[DeleteFile] ", [&] { return pad->DeleteFile(name); }},
            {u"[GetFileInfo] ", [&] { return pad->GetFileInfo(name, list); }},
        };
        for (const auto& [prefix, call] : calls) {
            // Cleared before the call, so an empty feature log afterwards proves that the name was
            // refused before a report went out.
            sim.qelsim_log_clear(handle);
            EXPECT_EQ(call(), kPadResultInvalidValue) << Utf16ToUtf8(prefix);
            EXPECT_TRUE(Entries(QELSIM_LOG_FEATURE).empty()) << Utf16ToUtf8(prefix);
            EXPECT_EQ(LastLine(), std::u16string(kPrefix) + prefix + text);
        }
        EXPECT_TRUE(list.empty());
    }
    // Latin-1 is the pad's own: one byte per character.
    EXPECT_TRUE(TPadCom::FileNameFits(u"\u00e4\u00ff.txt"));
    // 20 characters is the longest name that fits; the first refused name above has 21.
    EXPECT_TRUE(TPadCom::FileNameFits(u"abcdefghijklmnopqrst"));
}

TEST_F(PadComMemory, RoomForAFileAndTheTransferRamSize)
{
    std::uint32_t size = 0;
    ASSERT_EQ(pad->GetTransferRamSize(size), 0);
    EXPECT_EQ(size, 32768u);

    // The room counts what the file of that very name holds, in any case,
    // and no other file the name matches as a pattern.
    const std::vector<std::uint8_t> data(3000, 7);
    ASSERT_EQ(sim.qelsim_file_write(handle, "a.bin", data.data(), 3000), 0);
    ASSERT_EQ(sim.qelsim_file_write(handle, "ab.bin", data.data(), 1000), 0);
    // 3000 bytes of a.bin and 1000 of ab.bin are taken, which leaves 1048576 - 4000 = 1044576. The
    // room for a.bin is then 1047576. The pattern a* matches both files but is the name of
    // neither, so it adds nothing, and neither does a new name.
    const std::uint64_t free = 1024u * 1024 - 4000;
    const std::pair<std::u16string, std::uint64_t> cases[] = {
        {u"a.bin", free + 3000}, {u"A.BIN", free + 3000}, {u"a*", free}, {u"new.bin", free}};
    for (const auto& [name, room] : cases) {
        std::uint64_t bytes = 0;
        ASSERT_EQ(pad->GetRoomForFile(name, bytes), 0) << Utf16ToUtf8(name);
        EXPECT_EQ(bytes, room) << Utf16ToUtf8(name);
    }
}

TEST_F(PadComMemory, Listings)
{
    TFileDescriptionArray list;
    // An entry put in beforehand shows that a listing appends and does not clear the list.
    list.emplace_back(7, u"kept", 1);
    ASSERT_EQ(pad->GetDirectoryListing(list), 0);
    ASSERT_EQ(list.size(), 1u); // empty file system: the list stays as it was
    const std::uint8_t bytes[] = {1, 2, 3};
    ASSERT_EQ(sim.qelsim_file_write(handle, "a.png", bytes, 3), 0);
    ASSERT_EQ(sim.qelsim_file_write(handle, "b.txt", bytes, 2), 0);
    // The pattern lets a.png through and leaves b.txt out, so the list grows from one entry to
    // two.
    ASSERT_EQ(pad->GetFileInfo(u"*.png", list), 0);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].Name, u"a.png");
    EXPECT_EQ(list[1].Size, 3);

    // Makes the pad answer the listing, command 63, with 64 in the echo. Listing takes that for no
    // answer and returns 255, the value of kPadResultNoExchange.
    qelsim_feature_script wrongEcho{63, 0, 0, 0, 0, 1, 64, -1, 1};
    ScriptFeature(wrongEcho);
    EXPECT_EQ(pad->GetDirectoryListing(list), 255);
    EXPECT_EQ(LastLine(), std::u16string(kPrefix) + u"get feature returned false");
    // Here the send fails, so Listing stops before it reads an answer and logs the other text.
    qelsim_feature_script writeFails{64, 0, 1, 0, 0, 0, 0, -1, 1};
    ScriptFeature(writeFails);
    EXPECT_EQ(pad->GetFileInfo(u"a.png", list), 255);
    EXPECT_EQ(LastLine(), std::u16string(kPrefix) + u"set feature returned false");
    // A code other than the end of the directory is handed to the caller as it is.
    ScriptResult(63, 43);
    EXPECT_EQ(pad->GetDirectoryListing(list), 43);
}

TEST_F(PadComMemory, FormatWaitsForTheAnswerAndReportsAFailedSend)
{
    const std::uint8_t bytes[] = {1};
    ASSERT_EQ(sim.qelsim_file_write(handle, "x", bytes, 1), 0);
    // The first two reads get no answer and the third does, so FormatFs pauses twice, by 100 each
    // time.
    qelsim_feature_script busy{66, 0, 0, 0, 2, 0, 0, -1, 1};
    ScriptFeature(busy);
    EXPECT_EQ(pad->FormatFs(60000), 0);
    EXPECT_EQ(pad->Pauses(), (std::vector<std::uint32_t>{100, 100}));
    TFileDescriptionArray list;
    ASSERT_EQ(pad->GetDirectoryListing(list), 0);
    EXPECT_TRUE(list.empty());

    ScriptResult(66, 38);
    EXPECT_EQ(pad->FormatFs(1000), 38);
    qelsim_feature_script writeFails{66, 0, 1, 0, 0, 0, 0, -1, 1};
    ScriptFeature(writeFails);
    EXPECT_EQ(pad->FormatFs(1000), 255);
    // No answer within the time-out: taken as done.
    qelsim_feature_script silent{66, 0, 0, 0, 1000000, 0, 0, -1, 1};
    ScriptFeature(silent);
    // The deadline has already passed after the first read, so the call returns without a pause.
    EXPECT_EQ(pad->FormatFs(0), 0);
    EXPECT_EQ(LastLine(), std::u16string(kPrefix) + u"[FormatFs] no answer within 0 ms");

    // The raw sends have no result of the pad to pass on; a send that fails gives 255 itself.
    ScriptFeature(qelsim_feature_script{252, 0, 1, 0, 0, 0, 0, -1, 1});
    EXPECT_EQ(pad->ResetFirmWare(), 255);
    ScriptFeature(qelsim_feature_script{7, 0, 1, 0, 0, 0, 0, -1, 1});
    EXPECT_EQ(pad->BlReset(), 255);
    EXPECT_EQ(LastLine(), std::u16string(kPrefix) + u"set feature returned false");
}

TEST_F(PadComMemory, MemoryHashStream)
{
    // The SHA-256 of abc is well known and begins with 0xBA, which the first byte read from the
    // stream has to show.
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    ASSERT_EQ(sim.qelsim_memory_write(handle, QELSIM_MEMORY_FLASH, 100, abc, 3), 0);
    TSmartPointer<TStream> stream;
    ASSERT_EQ(pad->GetMemoryHash(100, 3, stream), 0);
    ASSERT_FALSE(stream.IsNull());
    EXPECT_EQ(stream->Position(), 0);
    EXPECT_EQ(stream->GetSize(), 32);
    std::uint8_t first = 0;
    stream->Read(&first, 1);
    EXPECT_EQ(first, 0xBA);
    EXPECT_TRUE(Logged(u"AAddress: 100"));
    EXPECT_TRUE(Logged(u"ASize: 3"));

    // stream still holds the hash from above, so the null check proves that a failing call clears
    // it.
    EXPECT_EQ(pad->GetMemoryHash(0xFFFFFF00, 3, stream), 28);
    EXPECT_TRUE(stream.IsNull());
    EXPECT_EQ(LastLine(), std::u16string(kPrefix) + u"GetMemoryHash failed retval = [28]RETVAL_INVALID_ADDRESS");
}

TEST_F(PadComMemory, FlashAndDataItemsThroughTheTransferRam)
{
    const auto key = std::vector<std::uint8_t>(62, 0x5C);
    std::int32_t count = 62;
    // The 62 bytes travel from the transfer RAM to sector 2, address 1428, and come back through
    // CopyDataToRam(2), whose item of 516 bytes begins at that place. Byte 61 is the last one
    // written; byte 62 still shows the 0xFF of erased flash.
    ASSERT_EQ(pad->WriteToTr(0, key, count), 0);
    ASSERT_EQ(pad->CopyRamToFlash(2, 1428, 62), 0);
    ASSERT_EQ(pad->CopyDataToRam(2), 0);
    std::vector<std::uint8_t> back(4096);
    ASSERT_EQ(pad->ReadFromTr(0, back, count), 0);
    EXPECT_EQ(count, 516);
    EXPECT_EQ(back[61], 0x5C);
    EXPECT_EQ(back[62], 0xFF);
    EXPECT_EQ(pad->CopyRamToFlash(9, 0, 62), 10);
    EXPECT_EQ(LastLine(), std::u16string(kPrefix) +
                              u"[CopyRamToFlash] SetFeature failed retval = [10]RETVAL_SECTOR_WRITE_PROTECTED");
    EXPECT_EQ(pad->CopyDataToRam(5), 41);
    EXPECT_EQ(LastLine(),
              std::u16string(kPrefix) + u"[CopyRataToRam] SetFeature failed retval = [41]RETVAL_INVALID_VALUE");
    // Cuts the valid part of the transfer RAM from 516 bytes to 10, and ReadFromTr then returns
    // that many.
    ASSERT_EQ(pad->TrSetValidBytes(10), 0);
    ASSERT_EQ(pad->ReadFromTr(0, back, count), 0);
    EXPECT_EQ(count, 10);
    // The pad holds back its answer to this request, which TrSetValidBytes reports as 255 together
    // with a dump of the report.
    ScriptFeature(qelsim_feature_script{26, 0, 0, 0, 3, 0, 0, -1, 1});
    EXPECT_EQ(pad->TrSetValidBytes(10), 255);
    EXPECT_TRUE(Logged(u"get feature failed: "));
    EXPECT_EQ(pad->WriteFrameBufferData(0, 48000, std::vector<std::uint8_t>(1)), 28);
}

TEST_F(PadComMemory, InvalidationBootloaderAndFlashing)
{
    // The guard fill and its CRC are what the pad checks.
    ASSERT_EQ(pad->InvalidateFirmWare(), 0);
    auto request = LastFeature();
    EXPECT_EQ(request[1], 255);
    EXPECT_EQ(std::count(request.begin() + 2, request.begin() + 52, TPadCom::kInvalidationGuard), 50);
    // The CRC is byte 52, so byte 53 is the first one that must still be 0.
    EXPECT_EQ(request[53], 0);
    // With the firmware invalidated, the reset ends in the bootloader; the Bl calls below depend
    // on that.
    ASSERT_EQ(pad->ResetFirmWare(), 0);
    EXPECT_EQ(Value("bootloader"), 1u);

    std::uint32_t n[4];
    std::u16string text;
    ASSERT_EQ(pad->BlGetVersion(n[0], n[1], n[2], n[3], text), 0);
    EXPECT_EQ(n[1], 3u);
    EXPECT_EQ(text, u"B");

    std::vector<std::uint8_t> line(48, 0x3C);
    EXPECT_EQ(pad->BlWriteToRamAES(line), 11);
    EXPECT_EQ(LastLine(), std::u16string(kPrefix) + u"[BlWriteToRamAES]SetFeature failed retval = [11]FU_KEY_NOT_SET");
    // The serial has one character for a field of 10; the group key is still found at byte 44, so
    // a short value does not shift the next field.
    std::vector<std::uint8_t> aes(32, 0x11), serial{'S'}, group(20, 0x22);
    ASSERT_EQ(pad->BlSetAesKey(aes, serial, group), 0);
    auto keyRequest = LastFeature();
    EXPECT_EQ(keyRequest[2], 0x11);
    EXPECT_EQ(keyRequest[34], 'S');
    EXPECT_EQ(keyRequest[44], 0x22);
    ASSERT_EQ(pad->BlClearTr(), 0);
    ASSERT_EQ(pad->BlWriteToRamAES(line), 0);
    // These 32 bytes are not the hash of the line, so programming fails with 1. The line is
    // written again before the second try, which passes its SHA-256.
    std::vector<std::uint8_t> digest(32);
    EXPECT_EQ(pad->BlProgFlashAES(digest), 1);
    EXPECT_TRUE(Logged(u"[BlProgFlashAES]SetFeature failed retval = [01]FU_HASH_NOT_EQUAL"));
    ASSERT_EQ(pad->BlWriteToRamAES(line), 0);
    SHA256(line.data(), line.size(), digest.data());
    ASSERT_EQ(pad->BlProgFlashAES(digest), 0);
    ASSERT_EQ(pad->BlClearTr(), 0);
    ASSERT_EQ(pad->BlValidateFirmware(), 0);
    // The range 4 to 5 without a key is refused with 12, and the line programmed before must
    // survive that: it is read back at the end.
    EXPECT_EQ(pad->BlClearFlash(4, 5), 12);
    EXPECT_EQ(pad->BlClearFlash(0, 0, aes), 0);
    ASSERT_EQ(pad->BlStartFirmware(), 0);
    EXPECT_EQ(Value("bootloader"), 0u);
    // The programmed line stands at the start of sector 4: with sectors of 32768 bytes that is
    // address 131072.
    EXPECT_EQ(Memory(QELSIM_MEMORY_FLASH, 4 * 32768, 48), line);
}

} // namespace

namespace {

class PadComRequests : public SimPadComTest {};

// Requests of the methods the other tables leave out, and their failure
// lines when the pad answers a failure.
TEST_F(PadComRequests, RemainingRequestsAndFailureTexts)
{
    struct Case {
        const char* name;
        std::function<std::uint8_t(TPadCom&)> call;
        // Empty: the request is not compared, and run falls back on a fixed command number.
        std::vector<std::pair<std::size_t, std::uint8_t>> bytes;
        std::u16string failure; // empty: the table's call is not run for failures
        bool bootloader = false;
    };
    // Adds the characters of t, from position at on, to the expected bytes in b. For "x.bin" at 2
    // with {1, 60}, byte 1 must be 60 and bytes 2 to 6 the five characters.
    auto text = [](std::size_t at, const std::string& t, std::vector<std::pair<std::size_t, std::uint8_t>> b) {
        for (std::size_t i = 0; i < t.size(); ++i)
            b.push_back({at + i, static_cast<std::uint8_t>(t[i])});
        return b;
    };
    std::uint32_t n[4];
    std::u16string version;
    std::array<std::uint8_t, 65> block{};
    // 40 bytes are more than the key fields take, so the BlClearFlash row with it also shows that
    // a key is cut.
    const std::vector<std::uint8_t> key(40, 0x4B);
    // clang-format off
    const Case firmware[] = {
        {"GetVersion", [&](TPadCom& p) { return p.GetVersion(n[0], n[1], n[2], n[3], version); }, {{1, 17}},
         u"SetFeature failed retval = "},
        {"GetState", [&](TPadCom& p) { return p.GetState(TByteSpan(block)); }, {{1, 39}},
         u"SetFeature failed retval = "},
        {"SetRotated", [&](TPadCom& p) { return p.SetRotated(1, 0); }, {{1, 4}, {2, 1}}, u""},
        {"SetAdminKey", [&](TPadCom& p) { return p.SetAdminKey(u"adm"); }, text(7, "adm", {{1, 22}}), u""},
        {"Unlock", [&](TPadCom& p) { return p.Unlock(u"adm"); }, text(7, "adm", {{1, 40}}), u""},
        {"CopyRamToFlash", [&](TPadCom& p) { return p.CopyRamToFlash(2, 0x0102, 3); },
         {{1, 51}, {2, 2}, {3, 2}, {4, 1}, {7, 3}}, u"[CopyRamToFlash] SetFeature failed retval = "},
        {"DeleteFile", [&](TPadCom& p) { return p.DeleteFile(u"x.bin"); }, text(2, "x.bin", {{1, 60}}),
         u"[DeleteFile] SetFeature failed retval = "},
        {"ReloadBitmapFromBuffer", [&](TPadCom& p) { return p.ReloadBitmapFromBuffer(u"logo", 2, 3); },
         text(10, "logo", {{1, 100}, {2, 2}, {6, 3}, {30, 1}}), u"SetFeature failed retval = "},
        {"GetMemoryHash", [&](TPadCom& p) { TSmartPointer<TStream> s; return p.GetMemoryHash(0x0102, 3, s); },
         {{1, 124}, {2, 2}, {3, 1}, {6, 3}}, u"GetMemoryHash failed retval = "},
        {"CopyFileToTr", [&](TPadCom& p) { return p.CopyFileToTr(0x1000); }, {{1, 62}, {3, 0x10}},
         u"SetFeature failed retval = "},
        {"ClearTr", [&](TPadCom& p) { return p.ClearTr(); }, {{1, 36}}, u"[ClearTr] SetFeature failed retval = "},
        {"EraseFlashSector", [&](TPadCom& p) { return p.EraseFlashSector(1); }, {{1, 52}, {2, 1}},
         u"[EraseFlashSector] SetFeature failed retval = "},
        {"ClearFlash", [&](TPadCom& p) { return p.ClearFlash(1); }, {{1, 52}, {2, 1}},
         u"[ClearFlash] SetFeature failed retval = "},
        {"CopyFlashToRam", [&](TPadCom& p) { return p.CopyFlashToRam(1, 0, 1); }, {{1, 50}, {2, 1}, {7, 1}},
         u"[CopyFlashToRam] SetFeature failed retval = "},
        {"ClearMemory", [&](TPadCom& p) { return p.ClearMemory(); }, {{1, 112}},
         u"[ClearMemory] SetFeature failed retval = "},
        {"UpdateCustomerLogo", [&](TPadCom& p) { return p.UpdateCustomerLogo(1, 2); }, {{1, 53}, {2, 1}, {6, 2}},
         u"[UpdateCustomerLogo] SetFeature failed retval = "},
        {"WriteFrameBufferData", [&](TPadCom& p) { return p.WriteFrameBufferData(0, 0, {}); }, {{1, 211}},
         u"[WriteFrameBufferData] SetFeature failed retval = "},
        {"CopyRamToBuffer", [&](TPadCom& p) { return p.CopyRamToBuffer(0, 1); }, {{1, 54}, {3, 1}},
         u"SetFeature failed retval = "},
        {"CopyTrToFile", [&](TPadCom& p) { return p.CopyTrToFile(0); }, {{1, 61}}, u"SetFeature failed retval = "},
        {"FileOpen", [&](TPadCom& p) { return p.FileOpen(u"f", u'r'); }, text(2, "f", {{1, 58}, {22, 'r'}}), u""},
        {"GetFreeFsSpace", [&](TPadCom& p) { std::uint32_t b; return p.GetFreeFsSpace(b); }, {{1, 67}},
         u"SetFeature failed retval = "},
        {"InvalidateFirmWare", [&](TPadCom& p) { return p.InvalidateFirmWare(); }, {},
         u"[InvalidateFirmWare] SetFeature failed retval = "},
    };
    // clang-format on
    // clang-format off
    const Case bootloader[] = {
        {"BlGetVersion", [&](TPadCom& p) { return p.BlGetVersion(n[0], n[1], n[2], n[3], version); }, {{1, 100}},
         u"SetFeature failed retval = ", true},
        {"BlClearTr", [&](TPadCom& p) { return p.BlClearTr(); }, {{1, 8}}, u"[BlClearTr] SetFeature failed retval = ",
         true},
        {"BlClearFlash", [&](TPadCom& p) { return p.BlClearFlash(4, 6); }, {{1, 4}, {2, 4}, {3, 6}},
         u"[BlClearFlash]SetFeature failed retval = ", true},
        {"BlClearFlash with key", [&](TPadCom& p) { return p.BlClearFlash(4, 4, key); },
         [] {
             // 32 of the 40 key bytes arrive, in bytes 5 to 36; byte 37 has to be 0.
             std::vector<std::pair<std::size_t, std::uint8_t>> b{{1, 4}, {2, 4}, {3, 4}};
             for (std::size_t i = 0; i < 32; ++i)
                 b.push_back({5 + i, 0x4B});
             return b;
         }(),
         u"", true},
        {"BlWriteToRamAES", [&](TPadCom& p) { return p.BlWriteToRamAES(std::vector<std::uint8_t>(50, 1)); },
         [] {
             std::vector<std::pair<std::size_t, std::uint8_t>> b{{1, 21}};
             for (std::size_t i = 0; i < 48; ++i)
                 b.push_back({2 + i, 1});
             return b;
         }(),
         u"[BlWriteToRamAES]SetFeature failed retval = ", true},
        {"BlValidateFirmware", [&](TPadCom& p) { return p.BlValidateFirmware(); }, {{1, 17}},
         u"[BlValidateFirmware]SetFeature failed retval = ", true},
        {"BlSetAesKey", [&](TPadCom& p) { return p.BlSetAesKey(key, key, key); }, {},
         u"[BlSetAesKey]SetFeature failed retval = ", true},
    };
    // clang-format on

    auto run = [&](const Case& c) {
        if (!c.bytes.empty()) {
            // The log is emptied so that its first entry is the request of this call. The result
            // of the call is not checked here, just what was sent, so a row passes even if the pad
            // refuses the request in its present state.
            ASSERT_EQ(sim.qelsim_log_clear(handle), 0);
            c.call(*pad);
            std::vector<std::uint8_t> want(65, 0);
            for (auto [at, value] : c.bytes)
                want[at] = value;
            auto features = Entries(QELSIM_LOG_FEATURE);
            ASSERT_FALSE(features.empty()) << c.name;
            EXPECT_EQ(features.front().data, want) << c.name;
        }
        if (!c.failure.empty()) {
            // The rows without bytes are InvalidateFirmWare, command 255, and BlSetAesKey, command
            // 23; the others give their number in the first pair.
            std::uint8_t command = c.bytes.empty() ? (c.bootloader ? 23 : 255) : c.bytes[0].second;
            // The pad now answers the command with 9, and the method has to return it and log its
            // own text with it.
            ScriptResult(command, 9);
            EXPECT_EQ(c.call(*pad), 9) << c.name;
            // One code, two meanings: the bootloader has its own names for results, and its
            // numbers are written with two digits.
            std::u16string result = c.bootloader ? u"[09]FU_OUT_OF_SECTOR" : u"[9]RETVAL_SECTOR_READ_PROTECTED";
            EXPECT_TRUE(Logged(std::u16string(kPrefix) + c.failure + result)) << c.name;
        }
    };
    for (const auto& c : firmware)
        run(c);
    // The bootloader rows have to come after this switch: numbers such as 4, 17 and 100 occur in
    // both tables, for different commands.
    ASSERT_EQ(sim.qelsim_set_value(handle, "bootloader", 1), 0);
    for (const auto& c : bootloader)
        run(c);
    // A raw send of the bootloader: sent once, not polled.
    ASSERT_EQ(sim.qelsim_log_clear(handle), 0);
    EXPECT_EQ(pad->BlStartFirmware(), 0);
    auto features = Entries(QELSIM_LOG_FEATURE);
    ASSERT_EQ(features.size(), 1u);
    EXPECT_EQ(features[0].data[1], 6);
}

} // namespace
