// The encrypted-archive and pad mounts of the archive layer through the
// exports: items written and read through "crypted" mounts over the folder
// archive and over a zip mount, and a simulated pad's files through a pad
// mount, read back with the simulator's controls.

#include "ScriptTable.h"
#include "TestFiles.h"

#include "../platform/qelpadcom/SimControlLibrary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using PadSimulator = qelsim::test::ControlLibrary;

std::string HexPattern(std::size_t size)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        const unsigned byte = static_cast<unsigned>((i * 7 + i / 251) & 0xFF);
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}

class ArchiveMounts : public ScriptTest {
protected:
    ArchiveMounts()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() / "kestrun_mounts_e2e" / info->name();
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        sim.qelsim_clear_scripts(0);
        sim.qelsim_reset(1);
        pad = sim.qelsim_pad_handle(0);
    }
    ~ArchiveMounts() override
    {
        k.Deinitialize();
        fs::remove_all(m_dir);
        sim.qelsim_clear_scripts(0);
        sim.qelsim_reset(1);
    }

    std::string Path(const std::string& name) const { return (m_dir / name).string(); }
    std::string FileSize(const std::string& name) const { return std::to_string(fs::file_size(m_dir / name)); }

    std::string PadFile(const char* name)
    {
        std::vector<std::uint8_t> data(1 << 20);
        std::uint32_t length = 0;
        if (sim.qelsim_file_read(pad, name, data.data(), static_cast<std::uint32_t>(data.size()), &length) != 0)
            return "(none)";
        return std::string(data.begin(), data.begin() + length);
    }

    fs::path m_dir;
    PadSimulator sim;
    std::uint32_t pad = 0;
};

TEST_F(ArchiveMounts, EncryptedItemsOverTheFolderAndAZip)
{
    const std::string folder = "al mount crypted archive \"aes256\" \"enc\" \"file\" \"pass phrase\"\n";
    Run({folder + "fs file \"enc://" + Path("a.bin") + "\" write (stream from byte string \"" + HexPattern(17) +
             "\")\n"
             "fs file \"enc://" +
             Path("b.bin") + ":seal\" write (stream from byte string \"" + HexPattern(33) +
             "\")\n"
             "$simple $a = (stream to byte string (fs file \"enc://" +
             Path("a.bin") +
             "\" read))\n"
             "$simple $b = (stream to byte string (fs file \"enc://" +
             Path("b.bin") +
             ":seal\" read))\n"
             "$simple $bsize = (stream size (fs file \"enc://" +
             Path("b.bin") + "\" read))\n",
         {{"a", HexPattern(17)}, {"b", HexPattern(33)}, {"bsize", "65"}}});
    EXPECT_EQ(FileSize("a.bin"), "17");
    EXPECT_EQ(FileSize("b.bin"), "65");

    Run({folder + "fs file \"enc://" + Path("b.bin") + ":other\" read\n",
         {},
         "ECryptStreamException",
         "securePrase is unknown!"});
    Run({folder + "fs file \"enc://" + Path("a.bin") + "\" append \"x\"\n",
         {},
         "Exception",
         "TCryptedArchive.CreateCryptoStream: readWrite is not supported!"});
    Run({"al mount crypted archive \"AES256\" \"enc\" \"file\" \"p\"\n",
         {},
         "Exception",
         "Algorythm not supported: AES256"});

    // Over a zip mount: the zip holds the encryption; a shorter rewrite leaves
    // no old tail, and the client cannot be unmounted under the mount.
    const std::string zip = "al mount \"zip\" \"z\" \"" + Path("c.zip") +
                            "\" \"create\"\n"
                            "al mount crypted archive \"aes256\" \"ez\" \"z\" \"zip phrase\"\n";
    Run({zip + "fs file \"ez://item.bin\" write (stream from byte string \"" + HexPattern(40) +
             "\")\n"
             "fs file \"ez://item.bin\" write (stream from byte string \"0102\")\n"
             "$simple $back = (stream to byte string (fs file \"ez://item.bin\" read))\n"
             "$simple $size = (stream size (fs file \"z://item.bin\" read))\n"
             "fs reload\n"
             "al list\n",
         {{"back", "0102"}, {"size", "2"}},
         {},
         {},
         {"ez: 1 Items", "z: 1 Items"}});
    Run({zip + "al unmount \"z\"\n",
         {},
         "EArchiveManagerException",
         "Archive with prefix: z is used by the archive with prefix: ez and can not be unmounted"});
}

// An item of several MiB, past the portions in which files are read and
// written and data is transformed: through the encrypted mount the file
// holds openssl's AES-256-CBC of the bytes and reads back whole, and through
// a zip mount unzip gives the bytes back from a zip that it finds sound.
TEST_F(ArchiveMounts, ItemsOfSeveralMiBAreOpensslsCbcAndUnzipsData)
{
    std::string plain((std::size_t{3} << 20) + 48, '\0');
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>((i * 7 + i / 4093) & 0xFF);
    WriteFile(m_dir / "plain.bin", plain);
    const std::string read = "(fs file \"" + Path("plain.bin") + "\" read)\n";
    Run(TScriptCase{"al mount crypted archive \"aes256\" \"enc\" \"file\" \"bench\"\n"
                    "al mount \"zip\" \"z\" \"" +
                        Path("big.zip") +
                        "\" \"create\"\n"
                        "fs file \"enc://" +
                        Path("item.bin") + "\" write " + read + "fs file \"" + Path("back.bin") +
                        "\" write (fs file \"enc://" + Path("item.bin") +
                        "\" read)\nfs file \"z://small.txt\" write (stream from byte string \"616263\")\n" +
                        "fs file \"z://plain.bin\" write " + read,
                    {{"cmdRes", "0"}}});
    EXPECT_TRUE(ReadFile(m_dir / "back.bin") == plain);
    // The key of the phrase: SHA-256 of its first five UTF-16LE bytes; the
    // initial vector: AES-256 of a zero block under the key.
    const std::string key = Shell("printf 'b\\0e\\0n' | openssl dgst -sha256 -hex | sed 's/.*= //' | tr -d '\\n'");
    ASSERT_EQ(key.size(), 64u) << key;
    const std::string iv =
        Shell("head -c 16 /dev/zero | openssl enc -aes-256-ecb -nopad -K " + key + " | od -An -tx1 | tr -d ' \\n'");
    ASSERT_EQ(iv.size(), 32u) << iv;
    EXPECT_TRUE(Shell("openssl enc -d -aes-256-cbc -nopad -K " + key + " -iv " + iv + " -in '" + Path("item.bin") +
                      "'") == plain);
    EXPECT_EQ(Shell("unzip -tq '" + Path("big.zip") + "'"),
              "No errors detected in compressed data of " + Path("big.zip") + ".\n");
    EXPECT_EQ(Shell("unzip -p '" + Path("big.zip") + "' small.txt"), "abc");
    EXPECT_TRUE(Shell("unzip -p '" + Path("big.zip") + "' plain.bin") == plain);
}

// A name or phrase that the "name:phrase" split would not give back as
// typed (a blank, a quote, a second ":") is refused before anything is
// written; over the folder and over a zip alike.
TEST_F(ArchiveMounts, EncryptedNamesThatTheSplitWouldChangeAreRefused)
{
    const std::string folder = "al mount crypted archive \"aes256\" \"enc\" \"file\" \"pass phrase\"\n";
    const std::string write = "\" write (stream from byte string \"0102\")";
    const std::string why = ", which the split of \"name:phrase\" does not keep";
    Run({
        {folder + "fs file \"enc://" + Path("my file.txt") + write,
         {},
         "EArchiveException",
         "encrypted item name \"" + Path("my file.txt") + "\" holds a blank or a quote" + why},
        {folder + "fs file \"enc://" + Path("x.bin") + ":seal two" + write,
         {},
         "EArchiveException",
         "encrypted item \"" + Path("x.bin") + "\": its phrase holds a blank or a quote" + why},
        {folder + "fs file \"enc://" + Path("x.bin") + ":seal\ttab" + write,
         {},
         "EArchiveException",
         "encrypted item \"" + Path("x.bin") + "\": its phrase holds a blank or a quote" + why},
        {folder + "fs file \"enc://" + Path("x.bin") + ":seal:more" + write,
         {},
         "EArchiveException",
         "encrypted item \"" + Path("x.bin") + "\": its phrase holds a \":\"" + why},
        // Reading is refused the same way.
        {folder + "fs file \"enc://" + Path("x.bin") + ":seal two\" read",
         {},
         "EArchiveException",
         "encrypted item \"" + Path("x.bin") + "\": its phrase holds a blank or a quote" + why},
    });
    EXPECT_TRUE(fs::is_empty(m_dir));

    const std::string zip = "al mount \"zip\" \"z\" \"" + Path("c.zip") +
                            "\" \"create\"\n"
                            "al mount crypted archive \"aes256\" \"ez\" \"z\" \"zip phrase\"\n";
    Run({zip + "fs file \"ez://my file.txt" + write,
         {},
         "EArchiveException",
         "encrypted item name \"my file.txt\" holds a blank or a quote" + why});
    Run({zip + "fs file \"ez://ok.bin:seal" + write +
             "\nfs reload\nal list\n"
             "$simple $back = (stream to byte string (fs file \"ez://ok.bin:seal\" read))\n",
         {{"back", "0102"}},
         {},
         {},
         {"z: 1 Items"}});
    EXPECT_EQ(Shell("unzip -Z1 '" + Path("c.zip") + "'"), "ok.bin\n");
}

// Every "fs file" verb on an item of an encrypted mount, named with and
// without a phrase: each route splits the phrase off the same way, so a
// sealed item is found, measured without its digest, copied, read by lines,
// and an append is refused with the item kept (the mount reads and writes an
// item whole, never both at once), never taken for a missing item and made
// anew.
TEST_F(ArchiveMounts, EveryFileVerbSplitsThePhraseOffAnEncryptedItemName)
{
    const std::string mount = "al mount crypted archive \"aes256\" \"enc\" \"file\" \"pass phrase\"\n";
    const std::string refused = "TCryptedArchive.CreateCryptoStream: readWrite is not supported!";
    for (const std::string& seal : {std::string(), std::string(":seal")}) {
        SCOPED_TRACE("suffix \"" + seal + "\"");
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        const std::string item = "enc://" + Path("a.bin") + seal;
        const std::string q = "\"" + item + "\"";
        const std::string setUp = mount + "fs file " + q + " write \"hello\"\n";
        const std::string back = "$simple $back = (stream to byte string (fs file " + q + " read))\n";
        const std::string hello = "68656C6C6F";
        Run({
            {setUp + back, {{"back", hello}}},
            {setUp + "fs file " + q + " size get", {{"result", "5"}}},
            {setUp + "fs file " + q + " info get", {{"result.Size", "5"}}},
            {setUp + "fs file " + q + " exists", {{"result", "-1"}}},
            {setUp + "fs file " + q + " read line 1", {{"result", "hello"}}},
            {setUp + "fs file " + q + " read lines\n$array $a = $result\n$a length get", {{"result", "1"}}},
            {setUp + "fs file " + q + " copy \"enc://" + Path("b.bin") + seal +
                 "\"\n$simple $copy = (stream to byte string (fs file \"enc://" + Path("b.bin") + seal + "\" read))\n",
             {{"copy", hello}}},
            {setUp + "fs file " + q + " write \"hi\"\n" + back, {{"back", "6869"}}},
            {setUp + "fs file " + q + " delete", {}, "EArchiveException", "Can not delete " + Path("a.bin")},
            {setUp + "fs file " + q + " append \"world\"", {}, "Exception", refused},
            {mount + back, {{"back", hello}}},
            {mount + "fs file " + q + " append new line", {}, "Exception", refused},
            {mount + back, {{"back", hello}}},
        });
        // The item on disk: five bytes, and the phrase's digest after them.
        EXPECT_EQ(FileSize("a.bin"), seal.empty() ? "5" : "37");
    }
    // An item that is not there yet is made by an append, sealed as named.
    Run(TScriptCase{mount + "fs file \"enc://" + Path("new.bin") + ":seal\" append \"x\"\n" +
                        "$simple $back = (stream to byte string (fs file \"enc://" + Path("new.bin") +
                        ":seal\" read))\n",
                    {{"back", "78"}}});
    EXPECT_EQ(FileSize("new.bin"), "33");
}

TEST_F(ArchiveMounts, PadFilesReadAndWrittenThroughAMount)
{
    const std::string content(10000, 'p');
    sim.qelsim_file_write(pad, "on-pad.txt", reinterpret_cast<const std::uint8_t*>("hello pad"), 9);
    Run({"al mount pad 0 \"pad\"\n"
         "al list\n"
         "$simple $read = (stream to byte string (fs file \"pad://on-pad.txt\" read))\n"
         "fs file \"pad://big.bin\" write (stream create 10000 112)\n"
         "fs file \"pad://empty.bin\" write (stream create 0)\n",
         {{"read", "68656C6C6F20706164"}},
         {},
         {},
         {"pad: 1 Items", "Reading file: on-pad.txt...", "Writing file: big.bin..."}});
    EXPECT_EQ(PadFile("big.bin"), content);
    EXPECT_EQ(PadFile("empty.bin"), "");

    // An append makes a missing file, as it does on a host file and in a zip.
    Run({"al mount pad 0 \"pad\"\nfs file \"pad://missing.bin\" append \"x\"\n"});
    EXPECT_EQ(PadFile("missing.bin"), "x");
}

// A container on the pad is written to it only by the create's final flush:
// when the pad answers a flash failure to the second of its two blocks, the
// create fails with the pad's error and the container file goes.
TEST_F(ArchiveMounts, AContainerWhoseWriteToThePadFailsIsDeleted)
{
    std::ofstream(Path("part.bin"), std::ios::binary) << std::string(5000, 'c');
    const std::string create =
        "al mount pad 0 \"pad\"\nfs stream container \"pad://c.sc\" create \"a:" + Path("part.bin") + "\"\n";
    // Command 61 copies the transfer RAM into the open file.
    const qelsim_feature_script firstBlock{61, 0, 0, 0, 0, 0, 0, -1, 1};
    const qelsim_feature_script flashFails{61, 0, 0, 0, 0, 0, 0, 4, 0};
    ASSERT_EQ(sim.qelsim_script_feature(pad, &firstBlock), 0);
    ASSERT_EQ(sim.qelsim_script_feature(pad, &flashFails), 0);
    Run({create, {}, "EArchiveException", "TPadArchive.WriteFile CopyTrToFile failed res = [4]RETVAL_FLASH_FAILURE"});
    EXPECT_EQ(PadFile("c.sc"), "(none)");

    sim.qelsim_clear_scripts(pad);
    Run(TScriptCase{create});
    EXPECT_EQ(PadFile("c.sc").size(), 20u + 25u + 5000u);
}

TEST_F(ArchiveMounts, PadNamesThatThePadCannotHoldAndWritesThatCannotFitAreRefused)
{
    // The pad would cut both names to "firmware-settings-01".
    const std::string mount = "al mount pad 0 \"pad\"\n";
    const std::string tooLong = "the pad file name \"firmware-settings-01-primary.cfg\" is longer than 20 bytes";
    for (const char* step : {"fs file \"pad://firmware-settings-01-primary.cfg\" write (stream create 10 112)",
                             "fs file \"pad://firmware-settings-01-primary.cfg\" read",
                             "fs file \"pad://firmware-settings-01-primary.cfg\" append \"x\"",
                             "fs file \"pad://firmware-settings-01-primary.cfg\" delete"})
        Run({mount + step + "\n", {}, "EArchiveException", tooLong});
    EXPECT_EQ(PadFile("firmware-settings-01"), "(none)");
    // The pad keeps one byte per character: "\xE4\xB8\xAD.txt" (U+4E2D) would
    // reach "-.txt" (2D).
    sim.qelsim_file_write(pad, "-.txt", reinterpret_cast<const std::uint8_t*>("old"), 3);
    const std::string wide = "the pad file name \"\xE4\xB8\xAD.txt\" holds \"\xE4\xB8\xAD\", a character above U+00FF";
    for (const char* step :
         {"fs file \"pad://\xE4\xB8\xAD.txt\" write (stream create 10 112)", "fs file \"pad://\xE4\xB8\xAD.txt\" read",
          "fs file \"pad://\xE4\xB8\xAD.txt\" append \"x\"", "fs file \"pad://\xE4\xB8\xAD.txt\" delete"})
        Run({mount + step + "\n", {}, "EArchiveException", wide});
    EXPECT_EQ(PadFile("-.txt"), "old");
    Run(TScriptCase{mount + "fs file \"pad://-.txt\" delete\n"});
    EXPECT_EQ(PadFile("-.txt"), "(none)");

    // 5000 bytes free, and the 3000 of the old file that its rewrite gives
    // up: one byte more is refused before the old file is touched.
    const std::vector<std::uint8_t> filler((1 << 20) - 8000, 'f');
    sim.qelsim_file_write(pad, "filler.bin", filler.data(), static_cast<std::uint32_t>(filler.size()));
    const std::string old(3000, 'o');
    sim.qelsim_file_write(pad, "old.bin", reinterpret_cast<const std::uint8_t*>(old.data()), 3000);
    Run({mount + "fs file \"pad://old.bin\" write (stream create 8001 112)\n",
         {},
         "EArchiveException",
         "old.bin needs 8001 bytes, the pad has room for 8000"});
    EXPECT_EQ(PadFile("old.bin"), old);
    Run(TScriptCase{mount + "fs file \"pad://old.bin\" write (stream create 8000 112)\n"});
    EXPECT_EQ(PadFile("old.bin"), std::string(8000, 'p'));
}

TEST_F(ArchiveMounts, AWrongAdminKeyFailsFileStepsButLists)
{
    sim.qelsim_file_write(pad, "a.txt", reinterpret_cast<const std::uint8_t*>("a"), 1);
    // Command 22 sets the admin key: its bytes from report byte 7.
    Run(TScriptCase{"pad report feature 0 0 set (stream from byte string \"160000000000"
                    "7269676874\")\n"});
    Run({"al mount pad 0 \"pad\" \"wrong\"\nal list\nfs file \"pad://a.txt\" read\n",
         {},
         "EArchiveException",
         "Could not unlock the pad: [17]RETVAL_WRONG_ADMINKEY",
         {"pad: 1 Items"}});
}

TEST_F(ArchiveMounts, APadRemovedWhileMountedFailsWithThePadsError)
{
    sim.qelsim_file_write(pad, "a.txt", reinterpret_cast<const std::uint8_t*>("a"), 1);
    ASSERT_EQ(k.Exec("al mount pad 0 \"pad\""), 0u);
    ASSERT_EQ(sim.qelsim_remove_pad(pad), 0);
    const std::uint32_t handle = k.Exec("fs file \"pad://a.txt\" read");
    ASSERT_NE(handle, 0u);
    EXPECT_FALSE(k.Exception(handle).message.empty());
    // Unmounting frees the archive; the library stays usable.
    EXPECT_EQ(k.Exec("al unmount \"pad\""), 0u);
}

} // namespace
} // namespace e2e
