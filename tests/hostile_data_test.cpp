// Hostile data through the exports: files and values built to take unbounded
// memory or time (containers of many items, zips that declare gigabytes, run
// lengths of gigabytes in a few bytes, values that double, counts in the
// millions, damaged HEX files) are refused with a clear text or stopped on
// request, and a stopped command fails and leaves no half-written file.

#include "ScriptTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {
namespace {

namespace fs = std::filesystem;

void PutU32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// A stream container of `count` empty items named "i0", "i1", ...: tables
// of four slots chained one behind the other, each slot pointing at a
// 25-byte item header (16 name bytes, size, data position, attribute).
std::string EmptyItemsContainer(std::size_t count)
{
    std::string bytes;
    std::size_t table = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (i % 4 == 0) {
            if (i > 0) PutU32(bytes, table + 16, static_cast<std::uint32_t>(bytes.size()));
            table = bytes.size();
            bytes.append(20, '\xFF');
        }
        const std::size_t header = bytes.size();
        PutU32(bytes, table + 4 * (i % 4), static_cast<std::uint32_t>(header));
        std::string name = "i" + std::to_string(i);
        name.resize(16, '\0');
        bytes += name;
        bytes.append(9, '\0');
        PutU32(bytes, header + 20, static_cast<std::uint32_t>(header + 25));
    }
    return bytes;
}

// A stream container of one item of `size` bytes (0, 1, 2, ...) named
// `name`: one table, one item header, the data.
std::string OneItemContainer(const std::string& name, std::size_t size)
{
    std::string bytes(20, '\xFF');
    PutU32(bytes, 0, 20);
    std::string header = name;
    header.resize(16, '\0');
    bytes += header;
    bytes.append(9, '\0');
    PutU32(bytes, 36, static_cast<std::uint32_t>(size));
    PutU32(bytes, 40, 45);
    for (std::size_t i = 0; i < size; ++i)
        bytes += static_cast<char>(i);
    return bytes;
}

// Stops the running script from the host's log callback the moment a log
// text holds the trigger: the request comes at a known point of a command's
// work, so no test depends on timing.
class TStopAtLogText {
public:
    TStopAtLogText(TKestrunLibrary& k, std::string trigger)
    {
        s_library = &k;
        s_trigger = std::move(trigger);
        s_fired = false;
        k.RegisterLoggingCallBackProcedure(Callback);
    }
    ~TStopAtLogText() { s_library->RegisterLoggingCallBackProcedure(TLogCapture::Callback); }
    TStopAtLogText(const TStopAtLogText&) = delete;
    TStopAtLogText& operator=(const TStopAtLogText&) = delete;

    static bool Fired() { return s_fired; }

private:
    static void Callback(const char16_t* text)
    {
        TLogCapture::Callback(text);
        if (!s_fired && Utf8(text).find(s_trigger) != std::string::npos) {
            s_fired = true;
            s_library->TerminateScriptProcessing();
        }
    }

    static inline TKestrunLibrary* s_library = nullptr;
    static inline std::string s_trigger;
    static inline bool s_fired = false;
};

class HostileData : public TFolderScriptTest {
protected:
    HostileData() : TFolderScriptTest("kestrun_hostile_data_") {}

    // A zip of one deflated entry of `size` zero bytes whose two headers
    // then declare `declared` bytes: a zip's sizes cost nothing to forge.
    void ForgedZip(const std::string& file, const std::string& entry, int size, std::uint32_t declared)
    {
        ASSERT_TRUE(Python("import struct, zipfile\n"
                           "with zipfile.ZipFile('" +
                           file +
                           "', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                           "    z.writestr('" +
                           entry + "', bytes(" + std::to_string(size) +
                           "))\n"
                           "b = bytearray(open('" +
                           file +
                           "', 'rb').read())\n"
                           "struct.pack_into('<I', b, 22, " +
                           std::to_string(declared) +
                           ")\n"
                           "cd = b.rindex(b'PK\\x01\\x02')\n"
                           "struct.pack_into('<I', b, cd + 24, " +
                           std::to_string(declared) +
                           ")\n"
                           "open('" +
                           file + "', 'wb').write(b)\n"))
            << Read("py.out");
    }
};

// ---- stream containers ----

TEST_F(HostileData, AContainerListingWalksItsItemsOnce)
{
    const std::string container = EmptyItemsContainer(1001);
    Write("many.sc", container);
    const std::string hex = [&] {
        std::string text;
        for (const unsigned char c : container) {
            static const char digits[] = "0123456789ABCDEF";
            text += digits[c >> 4];
            text += digits[c & 15];
        }
        return text;
    }();
    Run({{"fs stream container " + Q("many.sc") + " list",
          {{"cmdRes", "0"}},
          "",
          "",
          {"item: 0: i0 - 0B", "item: 999: i999 - 0B", "item: 1000: i1000 - 0B"},
          {"terminated"}},
         {"$stream $c = (stream from byte string \"" + hex + "\")\nstream container $c list",
          {{"cmdRes", "0"}},
          "",
          "",
          {"item: 1000: i1000 - 0B"}}});
}

TEST_F(HostileData, AStopRequestEndsAContainerListingBetweenTwoItems)
{
    const std::string container = EmptyItemsContainer(1000);
    Write("many.sc", container);
    const std::string scripts[] = {
        "fs stream container " + Q("many.sc") + " list\n$simple $after = 1",
        "$stream $c = (fs file " + Q("many.sc") + " read)\nstream container $c list\n$simple $after = 1",
    };
    for (const auto& script : scripts) {
        k.Deinitialize();
        TLogCapture::Clear();
        TStopAtLogText stop(k, "item: 5: ");
        EXPECT_EQ(k.Exec(script), 0u) << script;
        EXPECT_TRUE(TStopAtLogText::Fired()) << script;
        EXPECT_EQ(Var("cmdRes"), "1") << script;
        EXPECT_TRUE(LogHas("terminated")) << script;
        EXPECT_FALSE(LogHas("item: 6: ")) << script;
        // The script ends with the stopped command.
        EXPECT_NE(Var("after"), "1") << script;
    }
}

TEST_F(HostileData, AStopRequestEndsTheCommandsThatReadFilesWithoutAHalfWrittenFile)
{
    // 3 MiB: 48 portions of 64 KiB.
    Write("data.bin", std::string(3 << 20, 'd'));
    Write("one.sc", OneItemContainer("big", 3 << 20));
    const std::string data = "$simple $f = " + Q("data.bin") + "\n";
    const std::string one = "$simple $c = " + Q("one.sc") + "\n";
    struct TStopCase {
        std::string script;
        std::string trigger;        // the log text at which the host asks to stop
        std::string after = {};     // a text logged only had the command gone on
        bool logsTerminated = true; // the pad commands fail without the line
    };
    // A container of one item leaves the walk over its tables nothing to
    // ask, so the stop reaches the item's look-up and its copy; the other
    // commands get it while their first parameter is read, and a dump while
    // it logs its second part of 64 KiB.
    const std::string add = "a:" + P("data.bin");
    const TStopCase cases[] = {
        {data + "hs from file (dump $f)", "$f = "},
        {data + "cs enc file (dump $f) " + Q("out.bin") + " \"key\"", "$f = "},
        {data + "cs dec2 file (dump $f) " + Q("out.bin") + " \"key\"", "$f = "},
        {data + "packet dump (dump $f) to csv " + Q("out.bin"), "$f = "},
        {"fs create test file " + Q("out.bin") + " 3145728", "Creating "},
        {"fs stream container " + Q("one.sc") + " copy \"big\" " + Q("out.bin"), "opening \"big\""},
        {"fs stream container " + Q("one.sc") + " copy \"big\" " + Q("out.bin"), "copying..."},
        {one + "stream container (fs file (dump $c) read) read \"big\"", "$c = "},
        {data + "sha256 hash (fs file (dump $f) read)", "$f = "},
        {data + "stream dump (fs file (dump $f) read)", "[10000] ", "[20000] "},
        // The stream read whole before it goes to the pad.
        {data + "pad transfer file to ram (fs file $f read)", "Transfering ", " Bytes Transfered in ", false},
        {data + "pad transfer file to ram using transfer ram (fs file $f read)", "Transfering ",
         " Bytes Transfered in ", false},
        {data + "pad buffer write 0 (fs file $f read)", "Transfering ", " Bytes Transfered in ", false},
        // Before the first item's data, and between two items.
        {"fs stream container " + Q("out.bin") + " create \"" + add + "\"", "adding \"a\""},
        {"fs stream container " + Q("out.bin") + " create \"" + add + ",b:" + P("data.bin") + "\"", "adding \"b\""},
    };
    for (const TStopCase& c : cases) {
        k.Deinitialize();
        TLogCapture::Clear();
        TStopAtLogText stop(k, c.trigger);
        const std::string script = c.script + "\n$simple $after = 1";
        EXPECT_EQ(k.Exec(script), 0u) << script;
        EXPECT_TRUE(TStopAtLogText::Fired()) << script;
        EXPECT_EQ(Var("cmdRes"), "1") << script;
        EXPECT_EQ(LogHas("terminated"), c.logsTerminated) << script;
        EXPECT_NE(Var("after"), "1") << script;
        EXPECT_FALSE(fs::exists(P("out.bin"))) << script;
        if (!c.after.empty()) {
            EXPECT_FALSE(LogHas(c.after)) << script;
        }
    }
    // Without a stop the same commands run through; the digest of 3 MiB of
    // "d" is sha256sum's.
    k.Deinitialize();
    const std::string digest = "CF5E5B7E9814CFE82406D43D49D9335B0499A03F877CD8DD9E716B96544339CE";
    Run({{data +
              "$simple $h = (hs from file $f)\n"
              "$simple $s = (stream to byte string (sha256 hash (fs file $f read)))\n"
              "fs stream container " +
              Q("one.sc") + " copy \"big\" " + Q("out.bin") + "\n" + one +
              "$simple $n = (stream size (stream container (fs file $c read) read \"big\"))",
          {{"cmdRes", "0"}, {"n", "3145728"}, {"s", digest}}}});
    EXPECT_EQ(Read("out.bin"), OneItemContainer("big", 3 << 20).substr(45));
    Run({{"fs stream container " + Q("two.sc") + " create \"" + add + ",b:" + P("data.bin") +
              "\"\nfs stream container " + Q("two.sc") + " list",
          {{"cmdRes", "0"}},
          "",
          "",
          {"item: 0: a - 3145728B", "item: 1: b - 3145728B"}}});
}

// Asks the running script to stop from another thread as soon as the
// temporary file of `target` (".<name>.tmp-XXXXXX" beside it) holds at
// least `bytes`: the stop comes while the command is writing, whatever the
// speed of the machine. After 30 s without it the stop comes all the same,
// so a command that never writes ends too.
class TStopWhileWriting {
public:
    TStopWhileWriting(TKestrunLibrary& k, const fs::path& target, std::uintmax_t bytes)
        : m_thread([this, &k, target, bytes] {
              const std::string prefix = "." + target.filename().string() + ".tmp-";
              const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
              while (!m_done && std::chrono::steady_clock::now() < giveUp && !m_seen) {
                  std::error_code error;
                  for (const auto& entry : fs::directory_iterator(target.parent_path(), error))
                      if (entry.path().filename().string().starts_with(prefix) && entry.file_size(error) >= bytes)
                          m_seen = true;
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              if (!m_done) k.TerminateScriptProcessing();
          })
    {
    }
    ~TStopWhileWriting()
    {
        m_done = true;
        m_thread.join();
    }
    TStopWhileWriting(const TStopWhileWriting&) = delete;
    TStopWhileWriting& operator=(const TStopWhileWriting&) = delete;

    bool Seen() const { return m_seen; }

private:
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_seen{false};
    std::thread m_thread;
};

// A stop request while a command writes a file that existed before leaves
// that file byte for byte as it was, and no temporary file beside it: the
// new content only replaces the old one when it is whole.
TEST_F(HostileData, AStopWhileAFileIsWrittenLeavesTheFileThatWasThere)
{
    Write("data.bin", std::string(3 << 20, 'd'));
    const std::string old = "old contents, which the stopped command keeps";
    const std::string out = Q("out.bin");
    // A copy of a sparse file of 2 GiB (which takes no room on the disk) and
    // a test file of 2 GiB take long: both stop at the request, once 1 MiB
    // is written.
    Write("sparse.bin", "");
    fs::resize_file(P("sparse.bin"), std::uintmax_t{2} << 30);
    const std::string endless[] = {
        "fs file " + Q("sparse.bin") + " copy " + out,
        "fs file " + Q("sparse.bin") + " copy \"file://" + P("out.bin") + "\"",
        "fs create test file " + out + " 2147483647",
    };
    const auto leftovers = [this] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir))
            if (entry.path().filename().string().starts_with(".out.bin.tmp-"))
                names.push_back(entry.path().filename().string());
        return names;
    };
    for (const std::string& script : endless) {
        Write("out.bin", old);
        k.Deinitialize();
        TLogCapture::Clear();
        {
            TStopWhileWriting stop(k, P("out.bin"), 1 << 20);
            EXPECT_EQ(k.Exec(script + "\n$simple $after = 1"), 0u) << script;
            EXPECT_TRUE(stop.Seen()) << script;
        }
        EXPECT_EQ(Var("cmdRes"), "1") << script;
        EXPECT_TRUE(LogHas("terminated")) << script;
        EXPECT_NE(Var("after"), "1") << script;
        EXPECT_EQ(Read("out.bin"), old) << script;
        EXPECT_TRUE(leftovers().empty()) << script;
    }
    // The container: stopped after its first item of 3 MiB is written.
    const std::string add = "a:" + P("data.bin") + ",b:" + P("data.bin");
    const std::pair<std::string, std::string> logged[] = {
        {"fs stream container " + out + " create \"" + add + "\"", "adding \"b\""},
        {"fs stream container " + out + " create \"" + add + "\"", "adding \"a\""},
    };
    for (const auto& [script, trigger] : logged) {
        Write("out.bin", old);
        k.Deinitialize();
        TLogCapture::Clear();
        TStopAtLogText stop(k, trigger);
        EXPECT_EQ(k.Exec(script + "\n$simple $after = 1"), 0u) << script;
        EXPECT_TRUE(TStopAtLogText::Fired()) << script;
        EXPECT_EQ(Var("cmdRes"), "1") << script;
        EXPECT_TRUE(LogHas("terminated")) << script;
        EXPECT_EQ(Read("out.bin"), old) << script;
        EXPECT_TRUE(leftovers().empty()) << script;
    }
}

// A zip mount and an encrypted mount write an item back when its stream is
// released: a stopped write gives its content up instead, so the zip keeps
// the item as it was (or never gets it), and an encrypted item's client
// file goes as a plain file's would.
TEST_F(HostileData, AStoppedWriteIntoAZipOrEncryptedMountLeavesTheZipAsItWas)
{
    const std::string zip = "al mount \"zip\" \"z\" " + Q("z.zip") + " \"readWrite\"\n";
    const std::string overZip = zip + "al mount crypted archive \"aes256\" \"ez\" \"z\" \"p\"\n";
    const std::string overFile = "al mount crypted archive \"aes256\" \"enc\" \"file\" \"p\"\n";
    const std::string size = " 3145728";
    const std::string scripts[] = {
        zip + "fs create test file \"z://out.bin\"" + size,
        zip + "fs create test file \"z://new.bin\"" + size,
        overZip + "fs create test file \"ez://out.bin\"" + size,
        overZip + "fs create test file \"ez://new.bin\"" + size,
        overFile + "fs create test file \"enc://out.bin\"" + size,
    };
    for (const std::string& script : scripts) {
        ASSERT_TRUE(Python("import zipfile\n"
                           "with zipfile.ZipFile('z.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
                           "    z.writestr('out.bin', b'old contents')\n"
                           "    z.writestr('keep.txt', b'kept')\n"));
        k.Deinitialize();
        TLogCapture::Clear();
        TStopAtLogText stop(k, "Creating ");
        EXPECT_EQ(k.Exec(script + "\n$simple $after = 1"), 0u) << script;
        EXPECT_TRUE(TStopAtLogText::Fired()) << script;
        EXPECT_EQ(Var("cmdRes"), "1") << script;
        EXPECT_TRUE(LogHas("terminated")) << script;
        EXPECT_FALSE(fs::exists(P("out.bin"))) << script;
        EXPECT_TRUE(Python("import zipfile\n"
                           "with zipfile.ZipFile('z.zip') as z:\n"
                           "    assert z.testzip() is None\n"
                           "    assert sorted(z.namelist()) == ['keep.txt', 'out.bin'], z.namelist()\n"
                           "    assert z.read('out.bin') == b'old contents'\n"))
            << script << "\n"
            << Read("py.out");
    }
}

// A pad file is written when its stream goes: a stopped write gives the
// content up rather than sending it to the pad only to delete it there.
TEST_F(HostileData, AStoppedWriteOntoThePadSendsNothing)
{
    TStopAtLogText stop(k, "Creating ");
    EXPECT_EQ(k.Exec("al mount pad 0 \"pad\"\nfs create test file \"pad://t.bin\" 3145728\n$simple $after = 1"), 0u);
    EXPECT_TRUE(TStopAtLogText::Fired());
    EXPECT_EQ(Var("cmdRes"), "1");
    EXPECT_TRUE(LogHas("terminated"));
    EXPECT_FALSE(LogHas("Writing file: t.bin"));
}

// ---- Intel HEX ----

TEST_F(HostileData, HexRecordsWithAWrongChecksumAreRefusedWithTheirLine)
{
    Write("wrong.hex", ":0100000011EE\r\n:0400100001020304E3\r\n:00000001FF\r\n");
    Write("high.hex", ":020000040007F3\n:01000000AA55\n:00000001FF\n");
    Write("low.hex", ":0100000011EE\n:00000001FF\n");
    Run({{"fwCreator load hex file " + Q("wrong.hex"),
          {{"cmdRes", "1"}},
          "",
          "",
          {"wrong checksum in line 2: $E3, the record needs $E2", "[LoadHexFileCommand] ParseHexLine failed"}},
         // The extended address of one file does not carry over to the next.
         {"fwCreator load hex file " + Q("high.hex") + "\n$simple $high = $cmdRes\nfwCreator load hex file " +
              Q("low.hex") + "\n$simple $low = $cmdRes",
          {{"high", "0"}, {"low", "0"}},
          "",
          "",
          {},
          {"record outside the flash image"}}});
}

// ---- bounds of memory ----

TEST_F(HostileData, CountsThatAllocatePerElementAreBounded)
{
    const std::string open = "fu ressource \"p\" open " + Q("p.zip") + " \"create\"\n";
    Run({{open + "fu ressource \"p\" update count set 20000000",
          {},
          "EArgumentOutOfRangeException",
          "count must not pass 65536: 20000000"},
         {open + "fu ressource \"p\" update count set 2147483647",
          {},
          "EArgumentOutOfRangeException",
          "count must not pass 65536: 2147483647"},
         {open + "fu ressource \"p\" update count set 1\nfu ressource \"p\" update 0 meta count set 65537",
          {},
          "EArgumentOutOfRangeException",
          "count must not pass 65536: 65537"},
         {open + "fu ressource \"p\" update count set 1\nfu ressource \"p\" update 0 item count set 1000000",
          {},
          "EArgumentOutOfRangeException",
          "count must not pass 65536: 1000000"},
         // The bound itself is allowed.
         {open + "fu ressource \"p\" update count set 65536\n$simple $n = (fu ressource \"p\" update count get)",
          {{"n", "65536"}}},
         {"stream create 268435457",
          {},
          "EArgumentOutOfRangeException",
          "stream create: the size must not pass 268435456 bytes, got 268435457"}});
}

TEST_F(HostileData, AValueThatHoldsItselfStopsGrowingAtTheBound)
{
    const std::string doubling = "$simple $i = 0\nwhile 1\n$s set $i = $s\n$i = $i + 1\nend\n";
    Run({{"$struct $s\n$s set \"x\" = str 0123456789\n" + doubling,
          {},
          "EValueTooLargeException",
          "Value too large: the text of the struct would pass 16777216 characters"},
         {"$array $s\n$s length set 1\n$s set 0 = str 0123456789\n$simple $i = 0\nwhile 1\n$s length set ($i + 2)\n"
          "$s set ($i + 1) = $s\n$i = $i + 1\nend\n",
          {},
          "EValueTooLargeException",
          "Value too large: the text of the array would pass 16777216 characters"}});
}

TEST_F(HostileData, RunLengthsPastTheBoundAreRefusedBeforeTheyAreMade)
{
    Run({{"rle decode (stream from byte string \"FFFFFFFFFF01\") 8 32 $FF",
          {},
          "EReadError",
          "RLE data decodes to more than 268435456 bytes"},
         // Units of 32 bits: 2^32 - 1 runs of four bytes from 36 bytes.
         {"rle decode (stream from byte string "
          "\"EEEEEEEEFFFFFFFF01000000EEEEEEEEFFFFFFFF02000000EEEEEEEEFFFFFFFF03000000\") "
          "32 32 $EEEEEEEE",
          {},
          "EReadError",
          "RLE data decodes to more than 268435456 bytes"},
         // Just below it a run still decodes.
         {"$simple $n = (stream size (rle decode (stream from byte string \"FF0000100001\") 8 32 $FF))",
          {{"n", "1048576"}}}});
}

TEST_F(HostileData, AStopRequestEndsARunLengthDecoding)
{
    // 64 MiB from six bytes; the stop comes before the command starts its
    // work, while its source is read.
    TStopAtLogText stop(k, "$src");
    EXPECT_EQ(k.Exec("$stream $src = (stream from byte string \"FF0000000401\")\n"
                     "rle decode (dump $src) 8 32 $FF\n$simple $after = 1"),
              0u);
    EXPECT_TRUE(TStopAtLogText::Fired());
    EXPECT_EQ(Var("cmdRes"), "1");
    EXPECT_TRUE(LogHas("rle decode: terminated"));
    EXPECT_NE(Var("after"), "1");
}

// ---- zips that declare gigabytes ----

TEST_F(HostileData, AZipItemDeclaringMoreThanTheBoundIsRefusedByName)
{
    ForgedZip("big.zip", "big.bin", 1000, 0x80000000u);
    ForgedZip("lies.zip", "lies.bin", 300000, 10);
    const std::string bound = "The zip item \"big.bin\" of 2147483648 bytes passes the bound of 268435456 bytes "
                              "for an item held in memory";
    Run({{"al mount \"zip\" \"z\" " + Q("big.zip") + " \"read\"\nfs file \"z://big.bin\" read",
          {},
          "EArchiveException",
          bound},
         {"al mount \"zip\" \"z\" " + Q("big.zip") + " \"read\"\nfs file \"z://big.bin\" copy " + Q("out.bin"),
          {},
          "EArchiveException",
          bound},
         {"al mount \"zip\" \"z\" " + Q("lies.zip") + " \"read\"\nfs file \"z://lies.bin\" read",
          {},
          "EArchiveException",
          "The zip item \"lies.bin\" inflates past its declared size of 10 bytes"},
         {"ps reader open " + Q("lies.zip") + "\nps reader extract \"lies.bin\" " + Q("lies.out"),
          {},
          "EArchiveException",
          "The zip item \"lies.bin\" inflates past its declared size of 10 bytes"}});
    EXPECT_FALSE(fs::exists(P("out.bin")));
    EXPECT_FALSE(fs::exists(P("lies.out")));
}

TEST_F(HostileData, AnEncryptedItemPastTheBoundIsRefusedByName)
{
    // 300 MiB that take no disk: the size alone is refused, before a byte
    // is read or decrypted.
    Write("big.enc", "");
    fs::resize_file(P("big.enc"), 300u << 20);
    const std::string mount = "al mount crypted archive \"aes256\" \"enc\" \"file\" \"pass phrase\"\n";
    const std::string bound = "The encrypted item \"" + P("big.enc") +
                              "\" of 314572800 bytes passes the bound of 268435456 bytes for an item held in memory";
    Run({{mount + "fs file \"enc://" + P("big.enc") + "\" read", {}, "EArchiveException", bound},
         // A sealed item is not read through for its seal either.
         {mount + "fs file \"enc://" + P("big.enc") + ":seal\" read", {}, "EArchiveException", bound},
         {mount + "fs file \"enc://" + P("big.enc") + "\" copy " + Q("out.bin"), {}, "EArchiveException", bound}});
    EXPECT_FALSE(fs::exists(P("out.bin")));
}

TEST_F(HostileData, DataWrittenFromAFileIsBoundedAsAnItemHeldInMemory)
{
    // 300 MiB that take no disk: "fs file ... write" reads a file whole
    // before it makes its target, so the size alone is refused, before a
    // byte is read, and no target is made.
    Write("big.bin", "");
    fs::resize_file(P("big.bin"), 300u << 20);
    Run({{"fs file " + Q("out.bin") + " write (fs file " + Q("big.bin") + " read)",
          {},
          "EArchiveException",
          "The data written to \"" + P("out.bin") +
              "\" of 314572800 bytes passes the bound of 268435456 bytes for an item held in memory"}});
    EXPECT_FALSE(fs::exists(P("out.bin")));
}

TEST_F(HostileData, ExtractionAndCopyStreamAndStopWithoutAHalfWrittenFile)
{
    // 3 MiB of zeros: 48 portions of 64 KiB.
    ForgedZip("zeros.zip", "zeros.bin", 3 << 20, 3u << 20);
    Run({{"ps reader open " + Q("zeros.zip") + "\nps reader extract \"zeros.bin\" " + Q("zeros.out") + "\nfs file " +
              Q("zeros.out") + " copy " + Q("copy.out"),
          {{"cmdRes", "0"}}}});
    EXPECT_EQ(fs::file_size(P("zeros.out")), 3u << 20);
    EXPECT_EQ(fs::file_size(P("copy.out")), 3u << 20);
    fs::remove(P("copy.out"));

    // The stop comes as the command starts: while the extraction reads its
    // entry name, and with the copy's first log line.
    const std::pair<std::string, std::string> scripts[] = {
        {"$simple $entry = \"zeros.bin\"\nps reader open " + Q("zeros.zip") + "\nps reader extract (dump $entry) " +
             Q("stopped.out") + "\n$simple $after = 1",
         "$entry = zeros.bin"},
        {"fs file " + Q("zeros.out") + " copy " + Q("stopped.out") + "\n$simple $after = 1", "Copying "},
    };
    for (const auto& [script, trigger] : scripts) {
        k.Deinitialize();
        TLogCapture::Clear();
        TStopAtLogText stop(k, trigger);
        EXPECT_EQ(k.Exec(script), 0u) << script;
        EXPECT_TRUE(TStopAtLogText::Fired()) << script;
        EXPECT_EQ(Var("cmdRes"), "1") << script;
        EXPECT_TRUE(LogHas("terminated")) << script;
        EXPECT_NE(Var("after"), "1") << script;
        EXPECT_FALSE(fs::exists(P("stopped.out"))) << script;
    }
    // No temporary file stays behind either.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_dir))
        ++files;
    EXPECT_EQ(files, 4u); // py.py, py.out, zeros.zip, zeros.out
}

} // namespace
} // namespace e2e
