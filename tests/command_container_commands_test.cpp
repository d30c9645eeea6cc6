// The command-container commands through the exports: containers built,
// chained and dumped by scripts, checked with the openssl command line (SHA-256
// of the headers, AES-256 ECB of the encrypted sub-commands), and the
// refusals of broken input.

#include "ScriptTable.h"
#include "TestFiles.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Two digits make one byte: "CE" gives the single byte 0xCE. Writing the bound as i + 1 < size
// keeps it from wrapping on an empty text, and an odd last digit is dropped.
std::string BytesOfHex(const std::string& hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

class CommandContainerCommands : public ScriptTest {
protected:
    fs::path Path(const std::string& name) const { return m_dir / name; }
    std::string Quoted(const std::string& name) const { return "\"" + Path(name).string() + "\""; }

    // openssl's SHA-256 of the bytes, upper-case hex.
    std::string OpenSslSha256(const std::string& bytes)
    {
        const fs::path file = Path("sha-input.bin");
        // The stream is a temporary, so it is flushed and closed at the end of this statement. The
        // openssl process started next must find the whole file.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        // With -r openssl prints the digest first and the file name after it, so the first 64
        // characters are the 32 hash bytes. Its digits are lower-case while the scripts give
        // upper-case ones, hence Upper.
        return Upper(Shell("openssl dgst -sha256 -r '" + file.string() + "'").substr(0, 64));
    }

    // The container's header (hex) with its checksum field zeroed, hashed by openssl.
    std::string CheckSumOf(const std::string& hex, std::size_t headerSize)
    {
        std::string header = hex.substr(0, 2 * headerSize);
        // The checksum fills bytes 16 to 47, digits 32 to 95. A hash cannot cover its own value,
        // so the field counts as zeros. The text must hold at least 32 digits, or replace throws
        // std::out_of_range.
        header.replace(32, 64, std::string(64, '0'));
        return OpenSslSha256(BytesOfHex(header));
    }

    // The container a script leaves in "result" as hex.
    std::string Built(const std::string& script)
    {
        // The added command turns the stream in $result into hex text and puts that text back in
        // "result". A script passed here must therefore leave its container in $result at its end.
        Run(TScriptCase(script + "\nstream to byte string $result"));
        return Var("result");
    }

    TCaseDirectory m_dir{"kestrun_cc_e2e"};
};

TEST_F(CommandContainerCommands, ResetOpenStateBytes)
{
    const std::string hex = Built("cc create reset open state");
    ASSERT_EQ(hex.size(), 96u);
    // Numbers are little-endian, four bytes each: 03020000 is 0x0203 = 515, the command id, then
    // NextHeader 0, Size 0x30 = 48 and Version 1. The other tests find their fields by this
    // layout.
    EXPECT_EQ(hex.substr(0, 32), "03020000000000003000000001000000");
    EXPECT_EQ(hex.substr(32), CheckSumOf(hex, 48));
}

TEST_F(CommandContainerCommands, CreateDumpAndCheckSums)
{
    struct Case {
        std::string script;
        // headerSize counts the common 48 bytes and the command's own fields together. The clock
        // case has 55: 48 plus seven single bytes, the last being 0x11 = 17 for the year 2017.
        std::size_t headerSize;
        // remainingHeader is what follows byte 48, data what follows headerSize. In the first case
        // 00000000 stands for a write, 05000000 is the length of "a.txt" and 02000000 that of
        // AABB. The copy case keeps the second name's length in the data: 61, 02000000, 6263.
        std::string commandId, remainingHeader, data;
        std::vector<std::string> logged;
    };
    const std::string s = "stream from byte string \"AABB\"\n$stream $s = $result\n";
    // clang-format off
    const Case cases[] = {
        {s + "cc create update file system \"a.txt\" write $s", 60, "9", "000000000500000002000000", "612E747874AABB",
         {"_fileSize: 2"}},
        {"cc create update file system \"a.txt\" delete", 56, "9", "0100000005000000", "612E747874", {}},
        {"cc create update file system \"a\" copy \"bc\"", 56, "9", "0200000001000000", "61020000006263", {}},
        {"cc create update file system format", 52, "9", "03000000", "", {}},
        {"cc create update admin key \"secret\"", 80, "7", "736563726574" + std::string(52, '0'), "", {}},
        {s + "cc create update configuration $s", 52, "8", "02000000", "AABB", {"_configurationLength: 2"}},
        {s + "cc create replace resource $s", 52, "12", "02000000", "AABB", {"_resourceSize: 2"}},
        {s + "cc create unlock pad 3 $s", 56, "514", "0300000002000000", "AABB", {"_commandLength: 2"}},
        {s + "cc create execute fresh $s 100 $s", 76, "11",
         "AABB" + std::string(28, '0') + "64000000" + "00000000" + "02000000", "AABB", {"_commandLength: 2"}},
        {s + "cc create check pad type $1234 $5678 1 2 3 4 \"QEL\" \"SN1\" $s", 92, "258",
         "34127856" "534E31000000000000000000" "01000000020000000300000004000000" "51454C00" "00000000"
         "02000000",
         "AABB", {"_commandLength: 2"}},
        {"cc create get freshness token \"target\"", 64, "10", "746172676574" + std::string(20, '0'), "",
         {"_targetFileName: target"}},
        {"cc create update clock 10 20 8 2 24 12 2017", 55, "4", "0A140802180C11", "", {}},
        {s + "cc create update notary information $s", 248, "2", "AABB" + std::string(396, '0'), "",
         {"notary information size: 2"}},
        {"cc create reset open state", 48, "515", "", "", {}},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const std::string hex = Built(c.script);
        ASSERT_GE(hex.size(), 2 * c.headerSize);
        const std::string sum = CheckSumOf(hex, c.headerSize);
        EXPECT_EQ(hex.substr(32, 64), sum);
        // The script runs a second time, now with the dump behind it. The checksum of the first
        // run is expected again, so the same script must build the same header each time.
        Run(TScriptCase(c.script + "\ncc dump $result",
                        {{"cmdRes", "0"},
                         {"result.DefaultHeader.CommandId", c.commandId},
                         {"result.DefaultHeader.NextHeader", "0"},
                         {"result.DefaultHeader.Size", std::to_string(c.headerSize)},
                         {"result.DefaultHeader.Version", "1"},
                         {"result.DefaultHeader.CheckSum", sum},
                         {"result.RemainingHeader.Data", c.remainingHeader},
                         {"result.Data", c.data}},
                        "", "", c.logged));
    }
}

TEST_F(CommandContainerCommands, PayloadHashesMatchOpenSsl)
{
    const std::string make = "stream create 3000 7\n$stream $big = $result\nstream from byte string \"C0FFEE\"\n"
                             "$stream $small = $result\n";
    const std::string big = std::string(3000, '\x07');
    // Execute in memory: hashes of each data stream.
    std::string hex = Built(make + "cc create execute in memory 16 $big $small");
    EXPECT_EQ(hex.substr(96, 16), "10000000B80B0000");
    EXPECT_EQ(hex.substr(112, 64), OpenSslSha256(big));
    EXPECT_EQ(hex.substr(176, 8), "03000000");
    // The fields add up to the header size used below: 48 + 4 + 4 + 32 for $big, then 4 + 32 for
    // $small, is 124 bytes. The payload starts there, at digit 248.
    EXPECT_EQ(hex.substr(184, 64), OpenSslSha256(BytesOfHex("C0FFEE")));
    EXPECT_EQ(hex.substr(248), Hex(big) + "C0FFEE");
    EXPECT_EQ(hex.substr(32, 64), CheckSumOf(hex, 124));
    // Without external data its length and hash stay zero.
    hex = Built(make + "cc create execute in memory 16 $big");
    EXPECT_EQ(hex.substr(176, 72), std::string(72, '0'));
    EXPECT_EQ(hex.size(), 2u * (124 + 3000));
    // Identity data: length and hash of the whole stream.
    hex = Built(make + "cc create update zaltrom $big");
    EXPECT_EQ(hex.substr(96, 8), "B80B0000");
    EXPECT_EQ(hex.substr(104, 64), OpenSslSha256(big));
    EXPECT_EQ(hex.substr(32, 64), CheckSumOf(hex, 84));
    // Key pair: 1412 key bytes, the certificate's length, the certificate.
    hex = Built("stream create 1412 5\n$stream $key = $result\nstream from byte string \"CE\"\n$stream $c = $result\n"
                "cc create update digital signature key pair $key $c");
    const std::string payload = std::string(1412, '\x05') + BytesOfHex("01000000CE");
    // 1412 + 4 + 1 = 1417 = 0x0589, so the length counts the certificate's length field too. The
    // hash in the next check covers the same 1417 bytes.
    EXPECT_EQ(hex.substr(96, 8), "89050000");
    EXPECT_EQ(hex.substr(104, 64), OpenSslSha256(payload));
    EXPECT_EQ(hex.substr(168), Hex(payload));
    EXPECT_EQ(hex.substr(32, 64), CheckSumOf(hex, 84));
}

TEST_F(CommandContainerCommands, DecryptedByOpenSsl)
{
    const std::string key = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
    Run(TScriptCase("stream from byte string \"" + key +
                        "\"\n$stream $k = $result\n"
                        "stream from byte string \"48656C6C6F2C2070616421\"\n$stream $sub = $result\n"
                        "cc create decrypt update commands 1500 $k 7 $sub\nfs file " +
                        Quoted("d.bin") + " write $result",
                    {{"cmdRes", "0"}}, "", "",
                    {"[0000] 00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F", "_commandLength: 11",
                     "SizeOf(TDecryptCommandHeader): 60"}));
    const std::string file = ReadFile(Path("d.bin"));
    ASSERT_EQ(file.size(), 76u);
    const std::string hex = Hex(file);
    EXPECT_EQ(hex.substr(0, 32), "01010000000000003C00000001000000");
    // 0x05DC = 1500, then 7, then 0x0B = 11. The stored length is that of the sub-command before
    // it is filled up to a block of 16, so it tells where the five padding bytes begin.
    EXPECT_EQ(hex.substr(96, 24), "DC050000070000000B000000");
    EXPECT_EQ(hex.substr(32, 64), CheckSumOf(hex, 60));
    std::ofstream(Path("cipher.bin"), std::ios::binary) << file.substr(60);
    // -nopad makes openssl hand back the block as it is. The padding here is zeros, not the PKCS#7
    // kind that openssl would otherwise look for and reject.
    const std::string plain =
        Shell("openssl enc -d -aes-256-ecb -nopad -K " + key + " -in '" + Path("cipher.bin").string() + "'");
    EXPECT_EQ(plain, std::string("Hello, pad!") + std::string(5, '\0'));
}

TEST_F(CommandContainerCommands, CombineAndDumpCombined)
{
    const std::string three = "stream create 0\n$stream $e = $result\nstream create 548 9\n$stream $p = $result\n"
                              "$array $a\n$a length set 3\n"
                              "$a set 0 = cc create update file system \"\" write $e\n"
                              "$a set 1 = cc create update configuration $p\n"
                              "$a set 2 = cc create reset open state\n"
                              "cc combine commands $a\n$stream $c = $result\n";
    // NextHeader counts from the start of the whole chain, not from the header that holds it. The
    // first container is a bare header of 60 bytes, the second has 52 + 548 = 600, so the offsets
    // are 60, then 660, then 0 for the last.
    Run(TScriptCase(three + "cc dump combined $c",
                    {{"result[0].CommandId", "9"},
                     {"result[0].NextHeader", "60"},
                     {"result[0].Size", "60"},
                     {"result[1].CommandId", "8"},
                     {"result[1].NextHeader", "660"},
                     {"result[1].Size", "52"},
                     {"result[2].CommandId", "515"},
                     {"result[2].NextHeader", "0"},
                     {"result[2].Version", "1"}},
                    "", "", {"command count: 3"}));
    const std::string hex = Built(three + "$result = $c");
    ASSERT_EQ(hex.size(), 2u * 708);
    // Each rewritten header carries its own new checksum.
    EXPECT_EQ(hex.substr(32, 64), CheckSumOf(hex, 60));
    // Digit 120 is byte 60 and digit 1320 is byte 660, the starts of the second and third
    // container. Cutting there lets CheckSumOf treat each as a container of its own.
    EXPECT_EQ(hex.substr(120 + 32, 64), CheckSumOf(hex.substr(120), 52));
    EXPECT_EQ(hex.substr(1320 + 32, 64), CheckSumOf(hex.substr(1320), 48));

    // The second of two containers pointing at itself would loop for ever.
    std::string looped = Built("cc create reset open state\n$stream $x = $result\n$array $a\n$a length set 2\n"
                               "$a set 0 = $x\n$a set 1 = $x\ncc combine commands $a");
    ASSERT_EQ(looped.size(), 2u * 96);
    // The second container starts at byte 48 and its NextHeader lies four bytes in, at 52. 0x30 =
    // 48 points it at its own start, while the dump wants an offset past the end of that header,
    // 48 + 48 = 96.
    looped.replace(2 * 52, 8, "30000000");
    Run(TScriptCase("stream from byte string \"" + looped + "\"\ncc dump combined $result", {}, "Exception",
                    "command container at offset 48: NextHeader 48 does not lead past its header (96)"));
}

TEST_F(CommandContainerCommands, ChangedHeaderAgainstChangedPayload)
{
    const std::string hex = Built("stream from byte string \"AABBCC\"\n$stream $s = $result\n"
                                  "cc create update configuration $s");
    ASSERT_EQ(hex.size(), 2u * 55);
    std::string header = hex;
    // The length 3 is stored as 03000000 from byte 48, so a new low digit in byte 49 turns it into
    // 03010000. Choosing between two digits makes sure that the text really changes.
    header[2 * 49 + 1] = header[2 * 49 + 1] == '0' ? '1' : '0'; // a byte of the typed header
    std::string payload = hex;
    payload[2 * 53] = payload[2 * 53] == 'A' ? 'B' : 'A';
    const std::string stored = hex.substr(32, 64);
    // The first line of the stored hash's dump: its first 16 bytes.
    std::string storedDump;
    // The dump prints 16 bytes to a line with a double gap in the middle: nothing before byte 0,
    // two blanks before byte 8, one before each other byte.
    for (std::size_t j = 0; j < 16; ++j)
        storedDump += (j == 8 ? "  " : j ? " " : "") + stored.substr(2 * j, 2);
    // A wrong header hash does not raise: the dump logs both hashes and leaves cmdRes 1. The
    // changed payload passes with cmdRes 0, since this command's header keeps the payload's length
    // but no hash of it.
    Run({
        {"stream from byte string \"" + header + "\"\ncc dump $result",
         {{"cmdRes", "1"}},
         "",
         "",
         {"hash wrong", "stored hash:", "calculated hash:", storedDump}},
        {"stream from byte string \"" + payload + "\"\ncc dump $result",
         {{"cmdRes", "0"}, {"result.Data", payload.substr(2 * 52)}},
         "",
         "",
         {},
         {"hash wrong"}},
    });
}

TEST_F(CommandContainerCommands, Refusals)
{
    const std::string s = "stream from byte string \"0102\"\n$stream $r = $result\n";
    // The clock's year is kept as one byte counted from 2000, so 2255 is the last that fits. The
    // 48 zero bytes are long enough for a header, but their Size field reads 0, which both dump
    // and combine refuse.
    Run({
        {s + "cc create key 5 $r 2 $r -1\nstream to byte string $result",
         {{"result", "05000000810102"
                     "0102"}}},
        {s + "cc create key 5 $r 0 $r 0", {}, "Exception", "the rights must have at least 1 byte!"},
        {s + "cc create key 5 $r 129 $r 0", {}, "Exception", "the rights length must be 1 to 128, not 129"},
        {s + "cc create key 5 $r 3 $r 0",
         {},
         "Exception",
         "the rights length 3 differs from the 2 bytes of the rights"},
        {"cc create update clock 0 0 0 1 1 1 1999", {}, "Exception", "the clock's year must be 2000 to 2255, not 1999"},
        {"cc create update clock 0 0 0 1 1 1 2255\nstream to byte string $result", {{"cmdRes", "0"}}},
        {s + "cc create update notary public key $r", {}, "Exception", "could not read 512 byte PublicNotaryKey"},
        {s + "cc create update digital signature key pair $r $r",
         {},
         "Exception",
         "could not read 1412 byte _privateKey"},
        {s + "cc dump $r", {}, "Exception", "command container at offset 0: only 2 bytes left, a header needs 48"},
        {"stream create 48 0\ncc dump $result",
         {},
         "Exception",
         "command container at offset 0: header size 0 is below 48"},
        {"stream create 48 0\n$stream $z = $result\n$array $a\n$a length set 1\n$a set 0 = $z\ncc combine commands $a",
         {},
         "Exception",
         "command container at offset 0: header size 0 is below 48"},
    });
}

} // namespace
} // namespace e2e
