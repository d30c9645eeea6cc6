// The tool set's data commands through the exports: stream containers in
// streams and files, run-length coding, SHA-256, protocol messages, numbers,
// version texts, packet dumps as CSV and the transport statistics of the
// simulated pad; the hash-stream and firmware-creator command sets.

#include "ScriptTable.h"
#include "TestFiles.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// sha256sum's digest of a file in the commands' form: upper-case pairs
// separated by blanks.
std::string Sha256sumSpaced(const fs::path& path)
{
    // The tool prints 64 hex digits and then the file name, so only the first 64 characters are
    // kept. The single quotes keep a path with blanks in one piece for the shell.
    const std::string hex = Upper(Shell("sha256sum '" + path.string() + "'").substr(0, 64));
    std::string out;
    // The blank goes before each pair but the first, so 64 digits become 32 pairs and 31 blanks
    // with none at either end.
    for (std::size_t i = 0; i < hex.size(); i += 2)
        out += (i ? " " : "") + hex.substr(i, 2);
    return out;
}

// Gives each test a folder of its own, named after the test, so that files of one test cannot be
// taken for those of another. The constructor makes it and the destructor removes it with what the
// test left there.
class StreamDataCommands : public ScriptTest {
protected:
    StreamDataCommands()
    {
        // The test framework builds the fixture while its test is the current one, so the name is
        // already known in the constructor.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::temp_directory_path() / "kestrun_stream_data_e2e" / info->name();
        // A run that was killed never reached the destructor. Its files must go first, because
        // several tests check that a file does not exist.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    ~StreamDataCommands() override { fs::remove_all(m_dir); }

    fs::path Path(const std::string& name) const { return m_dir / name; }
    // The path as a quoted argument of a script. Nothing in it is escaped, so names passed here
    // must hold no quote.
    std::string Quoted(const std::string& name) const { return "\"" + Path(name).string() + "\""; }

    fs::path m_dir;
};

// ---- stream containers ----

// The container of one item x holding AA BB CC: table, header, data.
const std::string kOneItemContainer = "14000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"
                                      "78000000000000000000000000000000"
                                      "030000002D00000000"
                                      "AABBCC";

TEST_F(StreamDataCommands, ContainersInStreams)
{
    // Leaves the container in $c, since the scripts below overwrite $result with the next stream
    // they make.
    const std::string makeOne = "stream from byte string \"AABBCC\"\nstream container \"\" add \"x\" $result\n"
                                "$stream $c = $result\n";
    // The one-item container is 20 bytes of table, 25 of header and 3 of data, 48 in all; that is
    // the size expected of $c after the second add and the size listed when $c is itself added as
    // an item. Names keep their case in the list but are found without regard to it, as "SECOND"
    // reads the item "Second". The name of exactly 16 characters is the longest accepted, and the
    // one of 17 the shortest refused.
    Run({
        {makeOne + "stream to byte string $c", {{"result", kOneItemContainer}}},
        // Adding gives a new stream and leaves the given one as it was.
        {makeOne + "stream from byte string \"0102\"\nstream container $c add \"Second\" $result\n"
                   "$stream $d = $result\nstream size $c",
         {{"result", "48"}}},
        {makeOne + "stream from byte string \"0102\"\nstream container $c add \"Second\" $result\n"
                   "stream container $result list",
         {{"cmdRes", "0"}},
         "",
         "",
         {"item: 0: x - 3B", "item: 1: Second - 2B"},
         {"item: 2:"}},
        {makeOne + "stream from byte string \"0102\"\nstream container $c add \"Second\" $result\n"
                   "stream container $result read \"SECOND\"\nstream to byte string $result",
         {{"result", "0102"}}},
        {makeOne + "stream container $c read \"y\"", {}, "Exception", "ContainerItem: y not found"},
        // A name fills at most the 16 name bytes: a longer one, which would
        // be cut and then reach another item of the same first 16
        // characters, is refused before the new stream is made.
        {makeOne + "stream container $c add \"abcdefghijklmnop\" $c\nstream container $result list",
         {},
         "",
         "",
         {"item: 1: abcdefghijklmnop - 48B"}},
        {makeOne + "stream container $c add \"abcdefghijklmnopqrstuvwxyz_X\" $c",
         {},
         "Exception",
         "the stream container item name \"abcdefghijklmnopqrstuvwxyz_X\" is longer than 16 bytes"},
        {makeOne + "stream container $c add \"abcdefghijklmnopq\" $c",
         {},
         "Exception",
         "the stream container item name \"abcdefghijklmnopq\" is longer than 16 bytes"},
        // A value that holds no container is started anew.
        {"stream from byte string \"AABBCC\"\n$stream $d = $result\nstream from byte string \"0102\"\n"
         "stream container $result add \"x\" $d\nstream to byte string $result",
         {{"result", kOneItemContainer}}},
    });
}

TEST_F(StreamDataCommands, ContainerFiles)
{
    WriteFile(Path("a.bin"), "alpha");
    // The length is given because the content starts with a zero byte, at which a plain literal
    // would end.
    WriteFile(Path("b.bin"), std::string("\0\x01\x02", 3));
    // The blanks around the first name and before the comma are deliberate: they must be trimmed,
    // as the log shows "A" and the path without them.
    const std::string create = "fs stream container " + Quoted("c.sc") + " create \" A:" + Path("a.bin").string() +
                               " , bee:" + Path("b.bin").string() + "\"";
    Run({create,
         {{"cmdRes", "0"}},
         "",
         "",
         {"opening \"" + Path("c.sc").string() + "\"...", "creating the container...",
          "adding \"A\" from \"" + Path("a.bin").string() + "\"...",
          "adding \"bee\" from \"" + Path("b.bin").string() + "\"..."}});
    const std::string container = ReadFile(Path("c.sc"));
    // The table takes 20 bytes, then come header and data of each item in turn: 25 + 5 for "alpha"
    // and 25 + 3 for the second file, 78 in all.
    ASSERT_EQ(container.size(), 20u + 25 + 5 + 25 + 3);
    // The first header starts with the name at byte 20, right after the table, and the name is
    // filled up with zero bytes.
    EXPECT_EQ(container.substr(20, 2), std::string("A\0", 2));
    // The data follows its header at once: 20 + 25 = 45.
    EXPECT_EQ(container.substr(45, 5), "alpha");

    // The same bytes as the stream commands make.
    Run(TScriptCase("stream from byte string \"616C706861\"\nstream container \"\" add \"A\" $result\n"
                    "$stream $c = $result\nstream from byte string \"000102\"\n"
                    "stream container $c add \"bee\" $result\n$stream $d = $result\n"
                    "stream container $d read \"a\"\nstream to byte string $result",
                    {{"result", "616C706861"}}));

    Run({"fs stream container " + Quoted("c.sc") + " list",
         {{"cmdRes", "0"}},
         "",
         "",
         {"opening \"" + Path("c.sc").string() + "\"...", "item: 0: A - 5B", "item: 1: bee - 3B"},
         {"item: 2:"}});
    // The item is stored as "bee", so asking for "BEE" shows that the copy finds names without
    // regard to case, as the stream command does.
    Run({"fs stream container " + Quoted("c.sc") + " copy \"BEE\" " + Quoted("out.bin"),
         {{"cmdRes", "0"}},
         "",
         "",
         {"opening \"BEE\"...", "opening \"" + Path("out.bin").string() + "\"...", "copying...done"}});
    // Compared with an explicit length, so that the leading zero byte counts and the copy is shown
    // to be binary.
    EXPECT_EQ(ReadFile(Path("out.bin")), std::string("\0\x01\x02", 3));

    // An empty list of files is a plain failure with a log line, while a malformed part, an
    // unknown item and a missing source raise exceptions. The malformed part comes second, after a
    // good one, so the whole list has to be examined before anything is created.
    Run({
        {"fs stream container " + Quoted("none.sc") + " create \"\"",
         {{"cmdRes", "1"}},
         "",
         "",
         {"no files to add..."}},
        // A part without a colon is refused before the container file is made.
        {"fs stream container " + Quoted("bad.sc") + " create \"a:" + Path("a.bin").string() + ",nocolon\"",
         {},
         "Exception",
         "FsStreamContainerCreate: need a \":\" in the srcFileName got: nocolon"},
        {"fs stream container " + Quoted("c.sc") + " copy \"zz\" " + Quoted("out2.bin"),
         {},
         "Exception",
         "ContainerItem: zz not found"},
        // A source that cannot be opened ends the create after the first
        // item was added: the container file goes.
        {"fs stream container " + Quoted("half.sc") + " create \"a:" + Path("a.bin").string() +
             ",b:" + Path("missing.bin").string() + "\"",
         {},
         "EFOpenError",
         "Cannot open file \"" + Path("missing.bin").string() + "\". No such file or directory"},
    });
    // This file and the next must be missing because their lists were refused before a container
    // was created. The checks for half.sc further down cover a file that was begun and then
    // removed.
    EXPECT_FALSE(fs::exists(Path("none.sc")));
    EXPECT_FALSE(fs::exists(Path("bad.sc")));
    // Names longer than the 16 name bytes are refused before the container
    // file is made: a new one does not appear, an old one keeps its bytes.
    const std::string a = Path("a.bin").string();
    const std::string b = Path("b.bin").string();
    // Each pair is a list of items and the name the message must give. The first list has two
    // names that share their first 16 characters and would become equal if cut; the first of them
    // is reported. In the second a good item stands before a name of 17 characters, so checking
    // names only while adding them would come too late.
    const std::pair<std::string, std::string> longNames[] = {
        {"abcdefghijklmnopqrstuvwxyz_X:" + a + ",abcdefghijklmnopqrstuvwxyz_Y:" + b, "abcdefghijklmnopqrstuvwxyz_X"},
        {"a:" + a + ",abcdefghijklmnopq:" + b, "abcdefghijklmnopq"},
    };
    // One target exists already and the other does not, so both an overwritten file and a stray
    // new one would be noticed. The last list of the case demands that no "opening" line is
    // logged, which places the refusal before the file is touched.
    for (const std::string target : {"c.sc", "long.sc"}) {
        for (const auto& [items, refused] : longNames) {
            Run(TScriptCase{"fs stream container " + Quoted(target) + " create \"" + items + "\"",
                            {},
                            "Exception",
                            "the stream container item name \"" + refused + "\" is longer than 16 bytes",
                            {},
                            {"opening \""}});
        }
    }
    // The bytes were read before the refused runs, so equality shows that the old container was
    // not emptied or rewritten.
    EXPECT_EQ(ReadFile(Path("c.sc")), container);
    EXPECT_FALSE(fs::exists(Path("long.sc")));
    // Here the first item had been added when the second source failed to open. A half-filled
    // container must not stay behind.
    EXPECT_FALSE(fs::exists(Path("half.sc")));
    // The item was not found, and the failed copy must leave no empty output file.
    EXPECT_FALSE(fs::exists(Path("out2.bin")));
}

// ---- coding, hashing, messages, numbers, versions ----

TEST_F(StreamDataCommands, DataCommands)
{
    struct Case {
        std::string script, want;
    };
    // The run-length arguments are the bits of a unit, the bits of a count and the indicator. Five
    // times 01, then 02 and FF become FF 05 01, 02 and FF 01 FF: the single 02 stays as it is, and
    // the indicator needs a triple even alone. With 16-bit units the indicator takes two bytes and
    // the count still one. A message starts with the component and a two-byte length, low byte
    // first, that holds the size less one: 0100 for two bytes. Reading the payload stops at that
    // length, so the extra 77 is dropped.
    const Case cases[] = {
        // A run longer than three units and the indicator itself are coded as triples.
        {"stream from byte string \"010101010102FF\"\nrle encode $result 8 8 255\nstream to byte string $result",
         "FF050102FF01FF"},
        {"stream from byte string \"FF050102FF01FF\"\nrle decode $result 8 8 255\nstream to byte string $result",
         "010101010102FF"},
        {"stream from byte string \"34123412341234123412\"\nrle encode $result 16 8 $FFFF\n"
         "stream to byte string $result",
         "FFFF053412"},
        {"stream from byte string \"FFFF053412\"\nrle decode $result 16 8 $FFFF\nstream to byte string $result",
         "34123412341234123412"},
        {"stream from byte string \"616263\"\nsha256 hash $result\nstream to byte string $result",
         "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {"stream create 0\nsha256 hash $result\nstream to byte string $result",
         "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
        {"stream from byte string \"AABB\"\nssp create 5 $result\nstream to byte string $result", "050100AABB"},
        {"stream from byte string \"050100AABB77\"\nssp get payload $result\nstream to byte string $result", "AABB"},
        {"16 to hex", "$00000010"},
        {"-1 to hex", "$FFFFFFFF"},
        {"version \"1.12D.1.1\" split\n$result.Manufacturer", "D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        Run({c.script, {{"result", c.want}, {"cmdRes", "0"}}});
    }
    // The message header takes three bytes. In 050100AA the length field 1 means two payload
    // bytes, so 3 + 2 = 5 are needed and 4 are there. Since the field holds the size less one,
    // 65536 is the greatest payload that its 16 bits can tell, and 65537 is refused. The highest
    // component accepted is 127. The coded data FF05 has an indicator and a count but no unit to
    // repeat.
    Run({
        {"258 to bytes", {{"result[0]", "$02"}, {"result[1]", "$01"}, {"result[2]", "$00"}, {"result[3]", "$00"}}},
        {"version \"1.12D.1.1\" split",
         {{"result.Major", "1"},
          {"result.Minor", "12"},
          {"result.Patch", "1"},
          {"result.Revision", "1"},
          {"result.Manufacturer", "D"}}},
        {"version \"2.05.0.1\" split",
         {{"result.Major", "2"},
          {"result.Minor", ""},
          {"result.Patch", "0"},
          {"result.Revision", "1"},
          {"result.Manufacturer", ""}}},
        {"stream from byte string \"050100AABB\"\nssp dump $result",
         {{"cmdRes", "0"}},
         "",
         "",
         {"Ssp.SspHeader.ComponentId: 5", "Ssp.SspHeader.Length: 2", "[0000] AA BB"}},
        {"stream from byte string \"0501\"\nssp dump $result",
         {},
         "Exception",
         "ssp dump: no SSP message header in 2 bytes"},
        {"stream from byte string \"050100AA\"\nssp get payload $result",
         {},
         "Exception",
         "ssp get payload: incomplete SSP message: 4 of 5 bytes"},
        {"stream create 0\nssp get payload $result",
         {},
         "Exception",
         "ssp get payload: no SSP message header in 0 bytes"},
        {"stream from byte string \"AA\"\nssp create 128 $result",
         {},
         "Exception",
         "Maximum component id = 127 requested: 128"},
        {"stream create 65537\nssp create 1 $result", {}, "Exception", "Maximum message size = 65536 requested: 65537"},
        // Coded data that ends inside a run is refused.
        {"stream from byte string \"FF05\"\nrle decode $result 8 8 255",
         {},
         "EReadError",
         "RLE data ends inside a unit or a run"},
    });
    // A version that lacks a part is refused in the words of a version
    // declared so ("$version $v = 1.12"): how a version is written.
    for (const std::string text : {"1.12", "1.2.3", ""}) {
        SCOPED_TRACE(text);
        // The message repeats the refused text as it was given. For the empty version nothing
        // stands between "can not parse: " and " Exception".
        Run({"version \"" + text + "\" split",
             {},
             "EParseVariableException",
             "[TVersionCommandVariable] can not parse: " + text +
                 " Exception: a version is written major.minor and manufacturer letter.patch.revision, such as "
                 "1.05a.3.12"});
    }
}

TEST_F(StreamDataCommands, PacketDumpToCsv)
{
    // Two records of 65 bytes. Byte i holds i * 7 mod 256, and since 7 is odd no value repeats
    // within the 130 bytes, so a value in the CSV tells from which place in the dump it came.
    std::string dump(130, '\0');
    for (std::size_t i = 0; i < dump.size(); ++i)
        dump[i] = static_cast<char>(i * 7);
    // The ten bytes after the second record are too few for a third and must give no line.
    WriteFile(Path("two.pd"), dump + std::string(10, '\x55'));
    // One byte short of a record, so that nothing at all can be converted; the command still
    // succeeds.
    WriteFile(Path("short.pd"), std::string(64, '\x01'));
    Run({
        {"packet dump " + Quoted("two.pd") + " to csv " + Quoted("two.csv"),
         {{"cmdRes", "0"}},
         "",
         "",
         {"convert done."}},
        {"packet dump " + Quoted("short.pd") + " to csv " + Quoted("short.csv"), {{"cmdRes", "0"}}},
    });
    const std::string csv = ReadFile(Path("two.csv"));
    ASSERT_GE(csv.size(), 3u);
    // The file starts with the UTF-8 byte order mark. Its three bytes are why the positions below
    // start at 3.
    EXPECT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
    // Record 1 starts at byte 65 = 0xC7 (65 * 7 mod 256); its group 0 is
    // bytes 66..69 of the dump.
    const std::size_t secondLine = csv.find("\r\n") + 2;
    // A line has the record number, the first byte in hex, and then groups of four bytes, each as
    // a number and as hex pairs. The number is read low byte first: 07 0E 15 1C is $1C150E07 =
    // 471141895.
    EXPECT_EQ(csv.substr(3, 31), "0; 00; 471141895; 07 0E 15 1C; ");
    EXPECT_EQ(csv.substr(secondLine, 6), "1; C7;");
    // The line end after the second line must be the last thing in the file, which rules out a
    // third line from the ten spare bytes. If no line end were found, adding 2 would wrap round to
    // 1 and the check would fail as well.
    EXPECT_EQ(csv.find("\r\n", secondLine) + 2, csv.size());
    // Counts the separators in the first line, starting at 1 because the fields are one more than
    // the separators between them. The search ends at the second line, and also when nothing is
    // found, as that result is greater than any position.
    std::size_t fields = 1;
    for (std::size_t at = 3; (at = csv.find("; ", at)) < secondLine; at += 2)
        ++fields;
    // Record number and first byte make 2 fields. The other 64 bytes make 16 groups with 2 fields
    // each: 2 + 32 = 34.
    EXPECT_EQ(fields, 34u);
    // Only the byte order mark is written when there is no full record.
    EXPECT_EQ(ReadFile(Path("short.csv")), "\xEF\xBB\xBF");
}

TEST_F(StreamDataCommands, TransportStatisticsCountThePadsTraffic)
{
    k.Deinitialize();
    // Runs a script through the export itself. A handle other than 0 stands for an exception, and
    // its message is asked for only in that case, to be shown with the script that failed.
    auto run = [&](const std::string& script) {
        const std::uint32_t handle = k.Exec(script);
        EXPECT_EQ(handle, 0u) << script << ": " << (handle ? k.Exception(handle).message : "");
    };
    // Reset and read in one script. The later scripts go on from these zeros, so the order of the
    // three runs matters.
    run("transport statistics reset\ntransport statistics get");
    EXPECT_EQ(Var("result.Type"), "physical");
    for (const char* counter :
         {"BytesSent", "BytesReceived", "SetFeatureCalls", "GetFeatureCalls", "ReadFileCalls", "WriteFileCalls",
          "FailedSetFeatureCalls", "FailedGetFeatureCalls", "FailedWriteFileCalls", "FailedReadFileCalls"})
        EXPECT_EQ(Var(std::string("result.Stats.") + counter), "0") << counter;

    // One write and one read of a feature report, with no reset before, must count exactly one
    // call each. The bytes are only required not to be zero, so the test does not depend on the
    // length of a report.
    run("pad report feature 0 0 set \"'\"\npad report feature 0 0 get\ntransport statistics get");
    EXPECT_EQ(Var("result.Stats.SetFeatureCalls"), "1");
    EXPECT_EQ(Var("result.Stats.GetFeatureCalls"), "1");
    EXPECT_NE(Var("result.Stats.BytesSent"), "0");
    EXPECT_NE(Var("result.Stats.BytesReceived"), "0");

    // Zeros right after the reset also show that reading the statistics does not count as traffic.
    run("transport statistics reset\ntransport statistics get");
    EXPECT_EQ(Var("result.Stats.SetFeatureCalls"), "0");
    EXPECT_EQ(Var("result.Stats.BytesSent"), "0");
}

// ---- hash-stream and firmware-creator command sets ----

TEST_F(StreamDataCommands, HashStreams)
{
    // The content is long and varies from byte to byte, so a piece that was lost, repeated or
    // hashed out of order would change the digest.
    std::string content(100000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 31 + 7);
    WriteFile(Path("data.bin"), content);
    // The text "abc" has three characters, but its UTF-16 form has six bytes. Only as many bytes
    // as there are characters are hashed, and this file holds those three. The length is given
    // because of the zero byte in the middle.
    WriteFile(Path("abc_half.bin"), std::string("a\0b", 3));
    WriteFile(Path("empty.bin"), "");
    // The expected digests come from the sha256sum tool, so the commands are measured against
    // another implementation and not against themselves. An empty file and an empty text must give
    // the same digest.
    Run({
        {"hs from file " + Quoted("data.bin"), {{"result", Sha256sumSpaced(Path("data.bin"))}}},
        {"hs from file " + Quoted("empty.bin"), {{"result", Sha256sumSpaced(Path("empty.bin"))}}},
        // The first n bytes of the text's UTF-16 LE form: 61 00 62 for "abc".
        {"hs from string \"abc\"", {{"result", Sha256sumSpaced(Path("abc_half.bin"))}}},
        {"hs from string \"\"", {{"result", Sha256sumSpaced(Path("empty.bin"))}}},
        {"hs from file " + Quoted("missing.bin"),
         {},
         "EFOpenError",
         "Cannot open file \"" + Path("missing.bin").string() + "\". No such file or directory"},
    });
    // 64 digits and 31 blanks make 95. This confirms that the tool ran and gave a full digest, on
    // which the expectations above rest.
    EXPECT_EQ(Sha256sumSpaced(Path("empty.bin")).size(), 95u);
}

TEST_F(StreamDataCommands, FirmwareCreator)
{
    // Intel HEX lines: byte count, address, record type, data and checksum. The second line sets
    // the upper half of the address to 1, so the byte 11 after it belongs at $10000. The last line
    // is the end record. The lines end with CR LF here and with LF alone in the two files below.
    WriteFile(Path("good.hex"), ":0400100001020304E2\r\n:020000040001F9\r\n:0100000011EE\r\n:00000001FF\r\n");
    // The checksum of the second line is right (02 + FE = 100 in hex), so the line can be refused
    // only for its record type 2.
    WriteFile(Path("unknown.hex"), ":0100000011EE\n:00000002FE\n");
    // The upper half 0008 moves the next byte to $80000, the address that the log must name as
    // outside the image.
    WriteFile(Path("outside.hex"), ":020000040008F2\n:0100000011EE\n");
    // A bad line in a file fails the command with two log lines, the cause first and then the
    // general failure, while a file that cannot be opened raises an exception.
    Run({
        {"fwCreator load hex file " + Quoted("good.hex"),
         {{"cmdRes", "0"}},
         "",
         "",
         {"Loading HexFile \"" + Path("good.hex").string() + "\"...done"}},
        {"fwCreator load hex file " + Quoted("unknown.hex"),
         {{"cmdRes", "1"}},
         "",
         "",
         {"RecordType unknown: 2", "[LoadHexFileCommand] ParseHexLine failed"}},
        {"fwCreator load hex file " + Quoted("outside.hex"),
         {{"cmdRes", "1"}},
         "",
         "",
         {"record outside the flash image: $80000, 1 bytes", "[LoadHexFileCommand] ParseHexLine failed"}},
        {"fwCreator load hex file " + Quoted("missing.hex"),
         {},
         "EFOpenError",
         "Cannot open file \"" + Path("missing.hex").string() + "\". No such file or directory"},
        {"fwCreator create sfw file \"key\" " + Quoted("fw.sfw"),
         {{"cmdRes", "0"}},
         "",
         "",
         {"CreateSfwFileCommand not implemented"}},
        {"fwCreator create sfw file \"key\" \"group\" \"serial\" " + Quoted("fw.sfw"),
         {{"cmdRes", "0"}},
         "",
         "",
         {"CreateSfwFileCommand not implemented"}},
    });
    EXPECT_FALSE(fs::exists(Path("fw.sfw")));
}

} // namespace
} // namespace e2e
