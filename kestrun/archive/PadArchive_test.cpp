// The pad file-system archive against the pad simulator: listing, reads and
// write-backs in 4096-byte blocks, the unlock steps of an admin key, and the
// failures of each step.

#include "archive/PadArchive.h"

#include "base/MyTools.h"
#include "base/Text.h"
#include "padcom/FeatureCommands.h"
#include "testing/SimPadCom.h"

#include <gtest/gtest.h>

using namespace kestrun;
using kestrun::testing::SimPadComTest;

namespace {

// Each byte depends only on its index, so a shorter pattern is a prefix of a longer one. The i /
// 251 term makes the 4096-byte blocks differ: i * 7 alone repeats every 256 bytes, so a swapped or
// repeated block would go unnoticed. Byte 0 is 0, while byte 4096 is 28672 + 16, which is 16
// modulo 256.
std::vector<std::uint8_t> Pattern(std::size_t size)
{
    std::vector<std::uint8_t> out(size);
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return out;
}

// Files are put and checked through the simulator's own calls, past the archive, so an error in
// the archive's reading cannot hide one in its writing.
class PadArchiveTest : public SimPadComTest {
protected:
    void PutFile(const char* name, const std::vector<std::uint8_t>& data)
    {
        ASSERT_EQ(sim.qelsim_file_write(handle, name, data.data(), static_cast<std::uint32_t>(data.size())), 0);
    }
    // The result is empty both for an empty file and when the simulator's read fails.
    std::vector<std::uint8_t> PadFile(const char* name)
    {
        std::vector<std::uint8_t> data(1 << 20);
        std::uint32_t length = 0;
        if (sim.qelsim_file_read(handle, name, data.data(), static_cast<std::uint32_t>(data.size()), &length) != 0)
            return {};
        data.resize(length);
        return data;
    }
    // The feature commands the pad received since the last clear, in order.
    std::vector<std::uint8_t> Commands()
    {
        std::vector<std::uint8_t> commands;
        for (std::uint32_t i = 0; i < sim.qelsim_log_count(handle); ++i) {
            qelsim_log_entry entry{};
            std::uint8_t data[80] = {};
            sim.qelsim_log_read(handle, i, &entry, data, sizeof data);
            // The second byte of a feature entry is the command, comparable with the feature
            // constants; log entries of other kinds are skipped.
            if (entry.kind == QELSIM_LOG_FEATURE) commands.push_back(data[1]);
        }
        return commands;
    }
    // Counts over the whole log, so a test clears the log just before the step it measures.
    std::size_t CountOf(std::uint8_t command)
    {
        const auto commands = Commands();
        return static_cast<std::size_t>(std::count(commands.begin(), commands.end(), command));
    }
    // The caller owns the archive alone and can destroy it while streams it handed out still live.
    std::unique_ptr<TPadArchive> Archive(const std::u16string& adminKey = {})
    {
        return std::make_unique<TPadArchive>(logger, adminKey, pad);
    }
};

TEST_F(PadArchiveTest, ListsAndReadsFilesOfAnySize)
{
    PutFile("empty.bin", {});
    PutFile("block.bin", Pattern(4096));
    PutFile("big.bin", Pattern(10000));
    auto archive = Archive();
    ASSERT_EQ(archive->ItemCount(), 3);
    // The listing keeps the order in which the files were put; sorted by name, index 2 would be
    // empty.bin.
    EXPECT_EQ(archive->ItemsRead(2).Name, u"big.bin");
    EXPECT_EQ(archive->ItemsRead(2).Size, 10000);
    EXPECT_EQ(archive->ItemsRead(u"BLOCK.BIN").Size, 4096);
    EXPECT_THROW(archive->ItemsRead(u"missing"), EArchiveException);
    EXPECT_EQ(archive->OpenItem(u"empty.bin", omRead)->ReadAll(), std::vector<std::uint8_t>{});
    sim.qelsim_log_clear(handle);
    EXPECT_EQ(archive->OpenItem(u"block.bin", omRead)->ReadAll(), Pattern(4096));
    EXPECT_EQ(CountOf(feature::kCopyFileToTr), 2u); // the block, then the end (34)
    EXPECT_EQ(archive->OpenItem(2, omRead)->ReadAll(), Pattern(10000));
    EXPECT_TRUE(Logged(u"Reading file: big.bin..."));
}

TEST_F(PadArchiveTest, WritesBackInBlocksWithUnlocksAroundEachStep)
{
    ASSERT_EQ(pad->SetAdminKey(u"secret"), 0);
    auto archive = Archive(u"secret");
    // A progress line is logged only once the clock has moved: each copy
    // into the file takes the pad 2 ms, so every block shows its line
    // however fast the machine is.
    qelsim_feature_script slowCopy{feature::kCopyTrToFile, 2, 0, 0, 0, 0, 0, -1, 0};
    ASSERT_EQ(sim.qelsim_script_feature(handle, &slowCopy), 0);
    // Drops the commands of setting the key and listing the files, so that the counts below cover
    // the write alone.
    sim.qelsim_log_clear(handle);
    {
        // The write-back happens when this scope releases the stream; the checks must stand after
        // it.
        TSmartPointer<TStream> stream = archive->OpenItem(u"new.bin", omCreate);
        stream->WriteBuffer(Pattern(10000));
    }
    EXPECT_EQ(PadFile("new.bin"), Pattern(10000));
    // 10000 bytes go as 4096, 4096 and 1808.
    EXPECT_EQ(CountOf(feature::kCopyTrToFile), 3u);
    // before the open, before each of the three copies, before the close
    EXPECT_EQ(CountOf(feature::kUnlock), 5u);
    EXPECT_TRUE(Logged(u"Writing file: new.bin..."));
    // Percentages are cut, not rounded: 4096 of 10000 is 40.96 and shows as 40, 8192 shows as 81.
    EXPECT_TRUE(Logged(u"40% 4096 bytes sent: "));
    EXPECT_TRUE(Logged(u"81% 8192 bytes sent: "));
    EXPECT_TRUE(Logged(u"100% 10000 bytes sent: "));

    // Write mode starts with the file's content; an explicit flush writes now.
    TSmartPointer<TStream> stream = archive->OpenItem(u"new.bin", omWrite);
    EXPECT_EQ(stream->Size(), 10000);
    // The first three bytes remain, which equal Pattern(3); the pad's file must shrink to them,
    // not keep its old tail.
    stream->SetSize(3);
    FlushWriteBack(*stream);
    EXPECT_EQ(PadFile("new.bin"), Pattern(3));
}

TEST_F(PadArchiveTest, AnEmptyCreateMakesAnEmptyFile)
{
    PutFile("old.bin", Pattern(50));
    auto archive = Archive();
    sim.qelsim_log_clear(handle);
    // The returned stream is a temporary, so it is released, and the file written, at the end of
    // this statement.
    archive->OpenItem(u"old.bin", omCreate);
    EXPECT_EQ(PadFile("old.bin"), std::vector<std::uint8_t>{});
    EXPECT_EQ(CountOf(feature::kCopyTrToFile), 0u);
    // The single open is the one for writing: create mode does not read the old content first.
    EXPECT_EQ(CountOf(feature::kFileOpen), 1u);
}

TEST_F(PadArchiveTest, FailuresNameTheStepAndThePadsResult)
{
    auto archive = Archive();
    try {
        // Write mode loads the present content first, so a missing file already fails here, in the
        // read step.
        archive->OpenItem(u"missing.bin", omWrite);
        ADD_FAILURE();
    } catch (const EArchiveException& e) {
        // Searching backwards from position 0 can match only at the start, so this tests a prefix
        // and leaves the pad's result code open.
        EXPECT_EQ(e.Message().rfind(u"TPadArchive.ReadFile FileOpen failed res = [", 0), 0u)
            << Utf16ToUtf8(e.Message());
    }
    try {
        archive->OpenItem(u"x", 4);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"TPadArchive.OpenItem: AMode is unknown: 4");
    }
    EXPECT_THROW(archive->OpenItem(5, omRead), EArchiveException);

    // A wrong admin key: the listing works, every file step fails.
    ASSERT_EQ(pad->SetAdminKey(u"right"), 0);
    // The simulator's own call puts the file although the admin key is set.
    PutFile("a.bin", Pattern(5));
    // Construction succeeds with the wrong key, since listing needs no unlock.
    auto locked = Archive(u"wrong");
    EXPECT_EQ(locked->ItemCount(), 1);
    try {
        locked->OpenItem(u"a.bin", omRead);
        ADD_FAILURE();
    } catch (const EArchiveException& e) {
        EXPECT_EQ(e.Message().rfind(u"Could not unlock the pad: [17]", 0), 0u) << Utf16ToUtf8(e.Message());
    }
    EXPECT_THROW(locked->DeleteItem(u"a.bin"), EArchiveException);
}

TEST_F(PadArchiveTest, DeletesAndAStreamReleasedAfterItsArchiveWritesNothing)
{
    PutFile("a.bin", Pattern(5));
    auto archive = Archive();
    archive->DeleteItem(u"a.bin");
    std::uint32_t length = 0;
    // Only the result code matters here, so no buffer is passed.
    EXPECT_NE(sim.qelsim_file_read(handle, "a.bin", nullptr, 0, &length), 0);
    try {
        archive->DeleteItem(u"a.bin");
        ADD_FAILURE();
    } catch (const EArchiveException& e) {
        EXPECT_EQ(e.Message().rfind(u"Could not delete a.bin: [", 0), 0u);
    }

    TSmartPointer<TStream> orphan = archive->OpenItem(u"late.bin", omCreate);
    orphan->WriteBuffer(Pattern(10));
    // The archive must go before the stream, which still holds ten unwritten bytes.
    archive.reset();
    sim.qelsim_log_clear(handle);
    // Drops the last reference, which would write the file if the archive still existed.
    orphan = {};
    EXPECT_TRUE(Commands().empty());
}

} // namespace
