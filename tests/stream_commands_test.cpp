// The "stream ..." commands of the tool set driven through the exports:
// streams made from hex texts, byte arrays and numbers, read back as texts
// and numbers, cut, combined, appended and compared.

#include "ScriptTable.h"

namespace e2e {
namespace {

using StreamCommands = ScriptTest;

// A script that makes the stream $s from the hex text first.
std::string With(const std::string& hex, const std::string& script)
{
    // The script finds the same stream in $s and, until a command replaces it, in $result. Keeping
    // it in $s lets a script make a second stream and still name the first. The hex text goes
    // between the quotes as it is, so it must hold no quote itself.
    return "stream from byte string \"" + hex + "\"\n$stream $s = $result\n" + script;
}

// Numbers are laid out low byte first: $12345678 in four bytes gives 78563412. A number supplies
// at most four bytes and the rest is zero, so -1 in six bytes gives FFFFFFFF0000, with no sign
// carried on.
TEST_F(StreamCommands, MakeAndReadBack)
{
    struct Case {
        std::string script, want;
    };
    // Reading back as a number takes at most the first four bytes: 0102030405 gives 67305985,
    // which is $04030201. The hex form has at least as many digits as the stream has bytes, one a
    // byte and not two, so 0B gives $B but 0B00 gives $0B. A fill value keeps only its low byte:
    // 258 is $102 and fills with 02.
    const Case cases[] = {
        {"stream from byte string \"AABB125D\"\nstream to byte string $result", "AABB125D"},
        {"stream from byte string \"aabb\"\nstream to byte string $result", "AABB"},
        // An odd number of digits gets a leading zero.
        {"stream from byte string \"abc\"\nstream to byte string $result", "0ABC"},
        {"stream from number 2 12\nstream to byte string $result", "0C00"},
        {"stream from number 6 -1\nstream to byte string $result", "FFFFFFFF0000"},
        {"stream from number 4 $12345678\nstream to byte string $result", "78563412"},
        {"stream from number 0 5\nstream size $result", "0"},
        {"stream create 3\nstream to byte string $result", "000000"},
        {"stream create 2 255\nstream to byte string $result", "FFFF"},
        {"stream create 2 258\nstream to byte string $result", "0202"},
        {"stream create 0\nstream size $result", "0"},
        {"split \",\" \"$AA,18,1\"\nstream from byte array $result\nstream to byte string $result", "AA1201"},
        {With("0B", "stream to dec $s"), "11"},
        {With("0B00", "stream to dec $s"), "11"},
        {With("0102030405", "stream to dec $s"), "67305985"},
        {With("FFFFFFFF", "stream to dec $s"), "4294967295"},
        {"stream create 0\nstream to dec $result", "0"},
        {With("0B", "stream to hex $s"), "$B"},
        {With("0B00", "stream to hex $s"), "$0B"},
        {With("0100", "stream to hex $s"), "$01"},
        {With("000000", "stream to hex $s"), "$000"},
        {With("01020304", "stream to hex $s"), "$4030201"},
        {With("0102030405", "stream to hex $s"), "$4030201"},
        {"stream create 0\nstream to hex $result", "$0"},
        {With("AABB", "stream size $s"), "2"},
        {"stream size 123", "3"},
        // Every stream argument is read from its first byte.
        {With("AABB125D", "stream $s position set 2\nstream to byte string $s"), "AABB125D"},
        {With("AABB125D", "stream $s position set 2\nstream $s position get"), "0"},
        {With("AABB125D", "stream cut $s 2\nstream to dec $s"), "1561508778"},
        {With("AA", "stream from byte string \"BBCC\"\nstream combine $s $result\nstream to byte string $result"),
         "AABBCC"},
        {With("AA", "stream combine $s $s\nstream to byte string $result"), "AAAA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        // The status is checked beside the value, so a right text left by a command that reports
        // failure does not pass.
        Run({c.script, {{"result", c.want}, {"cmdRes", "0"}}});
    }
}

TEST_F(StreamCommands, ByteArraysAndEmptyStreams)
{
    // Array elements read back as two-digit hex texts with a $ in front. The conversion error for
    // "XY" quotes '$XY', because a pair of digits is converted with that same prefix. A plain 12
    // is refused, as it is not an array.
    Run({
        {With("0AFF", "stream to byte array $s"), {{"result[0]", "$0A"}, {"result[1]", "$FF"}, {"cmdRes", "0"}}},
        // An empty stream gives no text and no array, and the command fails.
        {"stream create 0\nstream to byte string $result", {{"cmdRes", "1"}, {"result", ""}}},
        {"stream create 0\nstream to byte array $result\n$simple $r = $cmdRes", {{"r", "1"}}},
        {"stream from byte array 12", {}, "Exception", "Source is no TArrayCommandVariable"},
        {"stream from byte string \"XY\"", {}, "EConvertError", "'$XY' is not a valid integer value"},
    });
}

// Two streams are compared byte by byte, and the first difference is the result: 01FF against 0101
// gives 255 - 1 = 254. Length counts only when the shorter one is a prefix of the longer. That is
// why 00 against FF0000 gives -255, from the first bytes, whatever the lengths.
TEST_F(StreamCommands, CutAndCompare)
{
    struct Case {
        std::string script, want;
    };
    // Without a length the cut runs to the end, and a length that is too great is shortened to
    // what is left: 1 100 on four bytes gives the last three.
    const Case cases[] = {
        {With("AABB125D", "stream cut $s 1\nstream to byte string $result"), "BB125D"},
        {With("AABB125D", "stream cut $s 1 2\nstream to byte string $result"), "BB12"},
        {With("AABB125D", "stream cut $s 0 4\nstream to byte string $result"), "AABB125D"},
        {With("AABB125D", "stream cut $s 1 100\nstream to byte string $result"), "BB125D"},
        {With("AABB125D", "stream cut $s 3 100\nstream to byte string $result"), "5D"},
        // Starting past the end reads nothing.
        {With("AABB125D", "stream cut $s 6 2\nstream size $result"), "0"},
        {With("0102", "stream from byte string \"010203\"\nstream compare $s $result"), "-1"},
        {With("010203", "stream from byte string \"0102\"\nstream compare $s $result"), "1"},
        {With("01FF", "stream from byte string \"0101\"\nstream compare $s $result"), "254"},
        {With("0101", "stream from byte string \"01FF\"\nstream compare $s $result"), "-254"},
        {With("00", "stream from byte string \"FF0000\"\nstream compare $s $result"), "-255"},
        {With("0102", "stream compare $s $s"), "0"},
        {"stream create 0\n$stream $e = $result\nstream compare $e $e", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        Run({c.script, {{"result", c.want}, {"cmdRes", "0"}}});
    }
    // With no length given, it is worked out from what remains, so a start of 4 in four bytes
    // leaves 0 and the command fails. The table above gives a length with a start past the end,
    // and there the command succeeds with an empty stream. An empty source is refused by a
    // separate check with its own message. These failures set the status and log a line; they
    // raise no exception.
    Run({
        {With("AABB125D", "stream cut $s 4"), {{"cmdRes", "1"}}, "", "", {"TToolCommands.StreamCut: _length < 1"}},
        {With("AABB125D", "stream cut $s 0 0"), {{"cmdRes", "1"}}, "", "", {"TToolCommands.StreamCut: _length < 1"}},
        {With("AABB125D", "stream cut $s 1 -3"), {{"cmdRes", "1"}}, "", "", {"TToolCommands.StreamCut: _length < 1"}},
        {"stream create 0\nstream cut $result 0",
         {{"cmdRes", "1"}},
         "",
         "",
         {"TToolCommands.StreamCut: _src.Value.Size <= _src.Value.Position"}},
    });
}

TEST_F(StreamCommands, AppendChangesTheStreamForEveryHolder)
{
    // In the second case $s grows to AABB and $result is that same stream, so the next append
    // doubles it to AABBAABB. When source and target are one stream, only the bytes present at the
    // start may be copied: a copy that ran to the moving end would not stop at AA01AA01.
    Run({
        {With("AA", "$stream $t = $s\nstream from byte string \"BBCC\"\nstream append $s $result\n"
                    "stream to byte string $s"),
         {{"result", "AABBCC"}}},
        // The result of "stream append" is the first stream itself.
        {With("AA", "stream from byte string \"BB\"\nstream append $s $result\nstream append $result $s\n"
                    "stream to byte string $s"),
         {{"result", "AABBAABB"}}},
        {With("AA01", "stream append $s $s\nstream to byte string $s"), {{"result", "AA01AA01"}}},
    });
}

TEST_F(StreamCommands, NegativeSizesAndPositionsAreRefused)
{
    // A negative start, size or position raises an exception that names the command and the value,
    // with or without the optional second argument. A negative length in "stream cut" is
    // different: it only fails the command, as the test of cuts shows.
    Run({
        {"stream create -1",
         {},
         "EArgumentOutOfRangeException",
         "stream create: the size must not be negative, got -1"},
        {"stream create -1 7",
         {},
         "EArgumentOutOfRangeException",
         "stream create: the size must not be negative, got -1"},
        {"stream from number -2 5",
         {},
         "EArgumentOutOfRangeException",
         "stream from number: the byte count must not be negative, got -2"},
        {With("AABB", "stream cut $s -1"),
         {},
         "EArgumentOutOfRangeException",
         "stream cut: the start must not be negative, got -1"},
        {With("AABB", "stream cut $s -1 2"),
         {},
         "EArgumentOutOfRangeException",
         "stream cut: the start must not be negative, got -1"},
        {With("AABB", "stream $s position set -1"),
         {},
         "EArgumentOutOfRangeException",
         "stream position set: the position must not be negative, got -1"},
    });
}

TEST_F(StreamCommands, DumpLogsAnIdentifierAndTheBytes)
{
    // The large stream has 65556 = 65536 + 20 bytes of 65, the letter A. After the line at FFF0
    // come one full line at 10000 and four bytes at 10010. The last list holds texts that must not
    // be logged: a line after the end, and the short line as it would look if the offset began
    // again at 0000 past 64 KiB.
    Run({
        {With("414243", "stream dump $s"), {{"cmdRes", "0"}}, "", "", {"dumping stream [", "[0000] 41 42 43", "ABC"}},
        {"stream create 0\nstream dump $result", {{"cmdRes", "0"}}, "", "", {"dumping stream ["}, {"[0000]"}},
        // Past 64 KiB the lines count on as one dump of the whole.
        {"stream create 65556 65\nstream dump $result",
         {{"cmdRes", "0"}},
         "",
         "",
         {"[FFF0] 41 41 41 41 41 41 41 41  41 41 41 41 41 41 41 41 AAAAAAAA AAAAAAAA",
          "[10000] 41 41 41 41 41 41 41 41  41 41 41 41 41 41 41 41 AAAAAAAA AAAAAAAA",
          "[10010] 41 41 41 41                                     AAAA"},
         {"[10020]", "[0000] 41 41 41 41                                      AAAA"}},
    });
    // Two streams get two identifiers.
    Run(TScriptCase(With("01", "stream from byte string \"02\"\nstream dump $s\nstream dump $result"),
                    {{"cmdRes", "0"}}));
    // The lines come from the run just above. The count of two also relies on the dumps of the
    // earlier table being gone from the capture.
    std::vector<std::string> ids;
    for (const auto& line : TLogCapture::Lines()) {
        const std::size_t at = line.find("dumping stream [");
        // The searched text is 16 characters long, so the cut starts right after the bracket. Nine
        // characters are eight of the identifier and the closing bracket.
        if (at != std::string::npos) ids.push_back(line.substr(at + 16, 9));
    }
    // This check must stop the test on failure, since the lines below index both entries.
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0].size(), 9u);
    // The bracket in ninth place shows that the identifier has exactly eight characters, neither
    // cut short nor longer.
    EXPECT_EQ(ids[0].back(), ']');
    EXPECT_NE(ids[0], ids[1]);
}

} // namespace
} // namespace e2e
