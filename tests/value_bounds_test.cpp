// Values that a script makes grow no further than their bounds: each case is
// a script that, before these bounds, took gigabytes or ran the host out of
// memory. It runs in kestrun-run as a child process, must end with the
// bound's exception as the one failure line, and its peak memory (the
// child's maximum resident set, which the sanitizer build can give where it
// cannot run under an address-space limit) must stay well below the cap.
// GNU time (Debian package "time") measures it. Values at their bounds are
// made within twice their content, measured the same way.

#include "TestFiles.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct TBoundedRun {
    int status = -1;
    std::string out;
    std::string err;
    long peakKiB = 0; // ru_maxrss of the child
};

std::string ReadWhole(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

fs::path Folder()
{
    const fs::path folder = fs::temp_directory_path() / "value_bounds_test";
    fs::create_directories(folder);
    return folder;
}

// Runs the script from a file (a line of megabytes does not fit a pipe)
// under GNU time, which reaps kestrun-run with wait4 and writes its peak
// memory. The child of a fork of this process would count this process's
// pages (the sanitizer's among them) in its own peak, so the peak is taken
// where kestrun-run is started from a small program.
// A run that has not ended after `seconds` (when given) is killed, and
// reads as one that did not exit.
TBoundedRun RunScript(const std::string& name, const std::string& script, int seconds = 0)
{
    const fs::path folder = Folder();
    const fs::path file = folder / (name + ".ks");
    const fs::path out = folder / (name + ".out");
    const fs::path err = folder / (name + ".err");
    const fs::path peak = folder / (name + ".peak");
    {
        std::ofstream text(file, std::ios::binary);
        text << script;
    }
    const std::string program = std::string(KESTRUN_BIN_DIR) + "/kestrun-run";
    // The address sanitizer keeps freed blocks aside to catch late uses, up
    // to 256 MiB, which would count in the peak of every case here; it keeps
    // few of them for these runs. A release build reads no such option.
    const char* options = std::getenv("ASAN_OPTIONS");
    const std::string asan = std::string(options && *options ? options + std::string(":") : "") +
                             "quarantine_size_mb=8:thread_local_quarantine_size_kb=64";
    const std::string limit = seconds > 0 ? "timeout -s KILL " + std::to_string(seconds) + " " : "";
    const std::string command = "ASAN_OPTIONS='" + asan + "' exec " + limit + "/usr/bin/time -f %M -o '" +
                                peak.string() + "' '" + program + "' '" + file.string() + "' </dev/null >'" +
                                out.string() + "' 2>'" + err.string() + "'";
    TBoundedRun run;
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) return run;
    run.status = WEXITSTATUS(status);
    run.out = ReadWhole(out);
    run.err = ReadWhole(err);
    // GNU time adds a line of its own before the number when the status is
    // not 0.
    std::istringstream lines(ReadWhole(peak));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) run.peakKiB = std::stol(line);
    return run;
}

// ---- a PNG that declares more pixels than its bytes can hold ----

std::uint32_t Crc32(const std::string& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char b : bytes) {
        crc ^= b;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

std::string BigEndian(std::uint32_t value)
{
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

std::string Chunk(const std::string& type, const std::string& data)
{
    return BigEndian(static_cast<std::uint32_t>(data.size())) + type + data + BigEndian(Crc32(type + data));
}

// An RGB PNG of width x height whose image data is `dataBytes` bytes of a
// deflate stream that never ends.
std::string ForgedPng(std::uint32_t width, std::uint32_t height, std::size_t dataBytes)
{
    const std::string header = BigEndian(width) + BigEndian(height) + std::string("\x08\x02\x00\x00\x00", 5);
    std::string data = "\x78\x9C";
    data.resize(dataBytes, '\0');
    return std::string("\x89PNG\r\n\x1A\n", 8) + Chunk("IHDR", header) + Chunk("IDAT", data) + Chunk("IEND", "");
}

// A bitmap of width x height pixels of `bits` bits (an info header of 40
// bytes, a palette of two entries) whose pixel data is `pixels`.
std::string ForgedBmp(std::uint32_t width, std::uint32_t height, std::uint16_t bits, std::uint32_t compression,
                      const std::string& pixels)
{
    const auto le32 = [](std::uint32_t value) {
        return std::string{static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 24)};
    };
    const auto le16 = [](std::uint16_t value) {
        return std::string{static_cast<char>(value), static_cast<char>(value >> 8)};
    };
    const std::string palette("\0\0\0\0\xFF\xFF\xFF\0", 8);
    const std::uint32_t offset = static_cast<std::uint32_t>(14 + 40 + palette.size());
    return "BM" + le32(static_cast<std::uint32_t>(offset + pixels.size())) + le32(0) + le32(offset) + le32(40) +
           le32(width) + le32(height) + le16(1) + le16(bits) + le32(compression) + le32(0) + le32(0) + le32(0) +
           le32(2) + le32(0) + palette + pixels;
}

// A 9 x 4 RGB PNG whose text chunk declares 2,000,000,000 bytes and holds 11.
std::string PngOfAHugeTextChunk()
{
    const std::string header = BigEndian(9) + BigEndian(4) + std::string("\x08\x02\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1A\n", 8) + Chunk("IHDR", header) + BigEndian(2000000000) + "tEXtComment" +
           std::string(1, '\0') + "abc";
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// ---- the cases ----

struct TBoundCase {
    std::string name;
    std::string script;
    std::string err; // the one failure line
    long capKiB;     // the most memory the child may have taken
};

constexpr long kMiB = 1024;
// Where a case refuses before it allocates, and where it holds a value
// near its bound; the sanitizer build keeps up to 256 MiB of freed memory
// for its checks on top.
constexpr long kSmall = 200 * kMiB;
constexpr long kLarge = 600 * kMiB;
// Where a picture is refused before its memory is taken, and the picture
// alone would take 183 MiB.
constexpr long kNoPicture = 128 * kMiB;

// Each loop doubles a value until its bound stops it. The struct's member is
// a text of 81,920 characters, so that few members reach the bound.
const std::string kDoubleStruct = "$simple $x = 0123456789\n$simple $i = 0\nwhile ($i < 13)\n$x = str add $x $x\n"
                                  "$i = $i + 1\nend\n$struct $s\n$s set \"x\" = $x\n$struct $t\n"
                                  "while 1\n$t set \"a\" = $s\n$t set \"b\" = $s\n$s = $t\nend\n";
// The throughput tests on a port that does not exist.
const std::string kNoPort = "ForeignException ESerialPortException: cannot open serial port no-such-port: No such "
                            "file or directory\n";
const std::string kDoubleText = "$simple $s = 0123456789\nwhile 1\n$s = str add $s $s\nend\n";
// $x: a text of 8,388,608 characters, half the bound of a value's text (the
// text of a stream is its bytes).
const std::string kHalfText = "$simple $x = (stream create 8388608 65)\n";
// Sets members or elements to $x, 100 times: the second passes the bound of
// the whole value.
std::string HundredSets(const std::string& make, const std::string& set)
{
    return kHalfText + make + "$simple $i = 0\nwhile ($i < 100)\n" + set + "\n$i = $i + 1\nend\n";
}
// 2^23 commas: 8,388,608 parts, each an element of 24 characters of text at least.
const std::string kManyParts = "$simple $s = \",\"\n$simple $i = 0\nwhile ($i < 23)\n$s = str add $s $s\n"
                               "$i = $i + 1\nend\nstr devide $s \",\"\n";
// 8192 runs of 65535 bytes each, from 32 KiB: 512 MiB of output.
const std::string kLongRuns = "$stream $r = (stream from byte string \"FFFFFF01\")\n$simple $i = 0\n"
                              "while ($i < 13)\nstream append $r $r\n$i = $i + 1\nend\nrle decode $r 8 16 $FF\n";

// A sparse file of 300,000,000 bytes, read as a file stream: streams made
// from it would pass the bound before their memory is taken.
std::string BigFile()
{
    const fs::path file = Folder() / "bounds_big.bin";
    {
        std::ofstream out(file, std::ios::binary);
    }
    fs::resize_file(file, 300000000);
    return "fs file \"" + file.string() + "\" read\n";
}

// A sparse file of 300,000,000 bytes that starts with `head`.
std::string BigFileStartingWith(const std::string& name, const std::string& head)
{
    const fs::path file = Folder() / name;
    {
        std::ofstream out(file, std::ios::binary);
        out << head;
    }
    fs::resize_file(file, 300000000);
    return file.string();
}

// A file of 20 MiB of line ends: 20,971,520 empty lines.
std::string LineEndsFile()
{
    const fs::path file = Folder() / "bounds_line_ends.txt";
    std::ofstream(file, std::ios::binary) << std::string(20 << 20, '\n');
    return file.string();
}

std::string PackageScript(const std::string& body)
{
    const fs::path package = Folder() / "bounds_package.zip";
    fs::remove(package);
    return "fu ressource \"p\" open \"" + package.string() + "\" \"create\"\n" + body;
}

std::vector<TBoundCase> Cases()
{
    const std::string tooLargeStruct =
        "ForeignException EValueTooLargeException: Value too large: the text of the struct would pass 16777216 "
        "characters\n";
    const std::string tooLargeArray =
        "ForeignException EValueTooLargeException: Value too large: the text of the array would pass 16777216 "
        "characters\n";
    const std::string nesting = "ForeignException ENestingTooDeepException: Nesting too deep: more than 500 nested "
                                "commands, function calls or script runs\n";
    const std::string png = ForgedPng(1, 67108862, 1500);
    // clang-format off
    return {
        // 4: a struct doubled through a second struct.
        {"struct", kDoubleStruct, tooLargeStruct, kLarge},
        // A struct or array is bounded as a whole where a member or element
        // is set, also through a path, and where an array grows.
        {"struct-members", HundredSets("$struct $s\n", "$s set $i = $x"), tooLargeStruct, kSmall},
        {"array-elements", HundredSets("$array $a\n$a length set 100\n", "$a set $i = $x"), tooLargeArray, kSmall},
        {"path-members", HundredSets("$struct $s\n$struct $t\n$simple $j = 0\nwhile ($j < 100)\n$s set $j = $t\n"
                                     "$j = $j + 1\nend\n", "$s.$i set \"x\" = $x"),
         tooLargeStruct, kSmall},
        {"path-elements", HundredSets("$array $a\n$a length set 100\n", "$a[$i] = $x"), tooLargeArray, kSmall},
        {"array-length", "$array $a\n$a length set 1000000\n", tooLargeArray, kSmall},
        // 5: a text doubled.
        {"text", kDoubleText,
         "ForeignException EValueTooLargeException: Value too large: the text of the simple would pass 16777216 "
         "characters\n", kLarge},
        // 6: the counts of a package, bounded together.
        {"package", PackageScript("fu ressource \"p\" update count set 100\n$simple $i = 0\nwhile ($i < 100)\n"
                                  "fu ressource \"p\" update $i item count set 65536\n"
                                  "fu ressource \"p\" update $i meta count set 65536\n$i = $i + 1\nend\n"),
         "ForeignException EArgumentOutOfRangeException: a package must not hold more than 65536 updates, meta "
         "informations and items in all: 65636\n", kSmall},
        // 7: streams, each held to 256 MiB before its memory is taken.
        {"from-number", "stream from number 2000000000 5\n",
         "ForeignException EStreamError: The memory stream of 2000000000 bytes passes the bound of 268435456 bytes "
         "for an item held in memory\n", kSmall},
        {"combine", BigFile() + "stream combine $result $result\n",
         "ForeignException EStreamError: The memory stream of 600000000 bytes passes the bound of 268435456 bytes "
         "for an item held in memory\n", kSmall},
        {"append", "$stream $s = (stream create 10)\n" + BigFile() + "stream append $s $result\n",
         "ForeignException EStreamError: The memory stream of 300000010 bytes passes the bound of 268435456 bytes "
         "for an item held in memory\n", kSmall},
        {"append-loop", "$stream $s = (stream create 35000000)\nwhile 1\nstream append $s $s\nend\n",
         "ForeignException EStreamError: The memory stream of 280000000 bytes passes the bound of 268435456 bytes "
         "for an item held in memory\n", kLarge},
        {"to-byte-array", "$stream $s = (stream create 2000000)\n$array $a = (stream to byte array $s)\n",
         tooLargeArray, kSmall},
        // The throughput tests' chunk of 2 GiB, asked for on a port that is
        // not there: written in portions, never held whole.
        {"com-chunk", "pad com \"no-such-port\" test performance send 2147483647 2147483647\n", kNoPort, kSmall},
        {"test-com-chunk", "test com \"no-such-port\" performance 2147483647 2147483647\n", kNoPort, kSmall},
        // 8: arrays and the FIFO test.
        {"devide", kManyParts, tooLargeArray, kLarge},
        {"fifo", "test random write fifo 2147483647 16 100 48 16\n",
         "ForeignException EArgumentOutOfRangeException: The random write fifo test of 23622320175 bytes passes "
         "the bound of 268435456 bytes for an item held in memory\n", kSmall},
        // 9: a line of a million nested brackets.
        {"nesting", "print " + std::string(1000000, '(') + "1" + std::string(1000000, ')') + "\n", nesting, kSmall},
        // 10: a PNG of 1.5 KB declaring 1 x 67,108,864 pixels; run-length
        // data of 32 KiB that decodes to 512 MiB.
        {"png", "image parse \"png\" (stream from byte string \"" + Hex(png) + "\")\n",
         "ForeignException EInvalidGraphic: PNG: a file of " + std::to_string(png.size()) +
             " bytes can not hold the 1 x 67108862 pixels it declares\n", kSmall},
        // A PNG of 52 bytes whose text chunk declares 2 GB, read by libpng
        // here and in the image library.
        {"png-chunk", "image parse \"png\" (stream from byte string \"" + Hex(PngOfAHugeTextChunk()) + "\")\n",
         "ForeignException EInvalidGraphic: PNG: unexpected end of data\n", kSmall},
        {"png-chunk-kiv", "$simple $h\n$h = kiv handler create 3\n$simple $j\n$j = kiv handler $h image load from "
                          "buffer \".png\" (stream from byte string \"" + Hex(PngOfAHugeTextChunk()) + "\")\n",
         "ForeignException Exception: kiv_handler_image_load_from_buffer failed: 268435459 (unexpected end of file)\n",
         kSmall},
        {"rle", kLongRuns,
         "ForeignException EReadError: RLE data decodes to more than 268435456 bytes\n", kSmall},
        // A JPEG of 240 bytes declaring 8000 x 8000 pixels, loaded here and
        // by the image library.
        {"jpeg-own", "image parse \"jpg\" (stream from byte string \"" + Hex(e2e::ForgedJpeg(8000, 8000, 100, false)) + "\")\n",
         "ForeignException EInvalidGraphic: JPEG: a file of 240 bytes can not hold the 8000 x 8000 pixels it "
         "declares\n", kNoPicture},
        // A bitmap of 62 bytes declaring 8000 x 8000 pixels of 4 bits, and
        // one whose run codes end before the picture does.
        {"bmp-own", "image parse \"bmp\" (stream from byte string \"" + Hex(ForgedBmp(8000, 8000, 4, 0, "")) + "\")\n",
         "ForeignException EInvalidGraphic: BMP: a file of 62 bytes can not hold the 8000 x 8000 pixels it "
         "declares\n", kNoPicture},
        {"bmp-rle", "image parse \"bmp\" (stream from byte string \"" +
                        Hex(ForgedBmp(8000, 8000, 8, 1, std::string("\x03\x01\x00\x00\x03\x01", 6))) + "\")\n",
         "ForeignException EInvalidGraphic: BMP: the compressed data is truncated\n", kNoPicture},
        {"jpeg", "$simple $h\n$h = kiv handler create 3\n$simple $j\n$j = kiv handler $h image load from buffer \".jpg\" "
                 "(stream from byte string \"" + Hex(e2e::ForgedJpeg(8000, 8000, 100, false)) + "\")\n",
         "ForeignException Exception: kiv_handler_image_load_from_buffer failed: 268435472 (a file of 240 bytes can "
         "not hold the 8000 x 8000 pixels it declares)\n", kSmall},
        // 11: a replacement whose result would pass the bound of a text,
        // refused from its length (it took 1.29 GB before the refusal).
        {"replace", "$simple $s = (stream create 10000 48)\nstr $s replace \"0\" with $s\n",
         "ForeignException EValueTooLargeException: Value too large: the text of the simple would pass 16777216 "
         "characters\n", kSmall},
        // 12: a file read whole is measured before it is read: a stream
        // copied from a file of 300,000,000 bytes, and pictures parsed from
        // it, whose parser reads the head first and refuses what is no
        // picture of its kind having read a few bytes.
        {"read-copy", "$stream $s = (" + BigFile().substr(0, BigFile().size() - 1) + ")\n",
         "ForeignException EStreamError: The file \"" + (Folder() / "bounds_big.bin").string() +
             "\" of 300000000 bytes passes the bound of 268435456 bytes for an item held in memory\n", kSmall},
        {"read-bmp", BigFile() + "image parse \"bmp\" $result\n",
         "ForeignException EInvalidGraphic: BMP: not a bitmap\n", kSmall},
        {"read-png", BigFile() + "image parse \"png\" $result\n",
         "ForeignException EInvalidGraphic: PNG: not a PNG image\n", kSmall},
        {"read-jpg", BigFile() + "image parse \"jpg\" $result\n",
         "ForeignException EInvalidGraphic: JPEG: Not a JPEG file: starts with 0x00 0x00\n", kSmall},
        {"read-big-bmp", "image parse \"bmp\" (fs file \"" + BigFileStartingWith("bounds_big.bmp", "BM") + "\" read)\n",
         "ForeignException EStreamError: The file \"" + (Folder() / "bounds_big.bmp").string() +
             "\" of 300000000 bytes passes the bound of 268435456 bytes for an item held in memory\n", kSmall},
        // A stream container made in memory measures the data it adds
        // before it copies any (it grew to the bound before).
        {"container-add", BigFile() + "stream container \"\" add \"a\" $result\n",
         "ForeignException EStreamError: The memory stream of 300000000 bytes passes the bound of 268435456 bytes "
         "for an item held in memory\n", kSmall},
        // 13: the lines of a file of 20 MiB of line ends would make an
        // array of 20,971,520 elements: refused from their count before any
        // is made (4.5 GB before).
        {"read-lines", "fs file \"" + LineEndsFile() + "\" read lines\n",
         "ForeignException EArgumentOutOfRangeException: array length 20971520 exceeds the maximum of 16777216 "
         "elements\n", kSmall},
    };
    // clang-format on
}

TEST(ValueBounds, EveryGrowingValueIsRefusedAtItsBoundWithLittleMemory)
{
    for (const TBoundCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const TBoundedRun run = RunScript(c.name, c.script);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, c.err);
        EXPECT_GT(run.peakKiB, 0);
        if (e2e::kPeaksTell) {
            EXPECT_LT(run.peakKiB, c.capKiB) << "peak " << run.peakKiB / kMiB << " MiB";
        }
    }
}

// Values at their bounds are made without copies on the way: the memory of
// the run stays within the content of the values it holds at once (the new
// value, and the values it is made of: a new value takes at most twice its
// content), an eighth of that for the sanitizer's view of it, and what the
// program takes without them.
TEST(ValueBounds, ValuesAtTheirBoundsTakeTheirContentOnce)
{
    struct TCase {
        std::string name;
        std::string script;
        std::string out;
        long contentKiB; // of the values the script holds at once
    };
    // A picture of 6000 x 6000 pixels, above 33.4 million, in its persisted
    // form (width, height, then 4 bytes per pixel; 137 MiB), made a PNG and
    // read back.
    const std::string picture = "image (image parse \"png\" (image (stream combine (stream from byte string "
                                "\"7017000070170000\") (stream create 144000000)) generate png)) size get\n"
                                "$struct $size = $result\nprint $size.Width\nprint $size.Height\n";
    // clang-format off
    const TCase cases[] = {
        {"create", "stream create 268435456\nprint (stream size $result)\n", "268435456 \n", 256 * kMiB},
        {"combine", "stream combine (stream create 134217728) (stream create 134217728 1)\n"
                    "print (stream size $result)\n", "268435456 \n", 512 * kMiB},
        {"picture", picture, "6000 \n6000 \n", 3 * 138 * kMiB},
    };
    // clang-format on
    // What kestrun-run takes without them.
    const TBoundedRun empty = RunScript("empty", "print \"x\"\n");
    ASSERT_EQ(empty.status, 0) << empty.err;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TBoundedRun run = RunScript(c.name, c.script);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
        const long cap = empty.peakKiB + c.contentKiB + c.contentKiB / 8 + 32 * kMiB;
        if (e2e::kPeaksTell) {
            EXPECT_LT(run.peakKiB, cap) << "peak " << run.peakKiB / kMiB << " MiB of " << cap / kMiB;
        }
    }
}

// A script that makes a value and prints its length (`make` + `after`),
// run alone and then with refused changes between (`make` + `refused` +
// `after` + `last`): the refusals leave the value as it was, read as every
// other refusal, and take no memory for what they would have built, so
// that the run's peak stays within 8 MiB of the peak without them.
struct TRefusal {
    std::string name;
    std::string make, after, refused, last;
    std::string aloneOut, out, err;
    std::string what; // of the refused changes, for the message
};

void ExpectRefusalBuildsNothing(const TRefusal& c)
{
    const TBoundedRun alone = RunScript(c.name + "-alone", c.make + c.after);
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(alone.out, c.aloneOut);
    const TBoundedRun run = RunScript(c.name, c.make + c.refused + c.after + c.last);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    if (e2e::kPeaksTell) {
        EXPECT_LT(run.peakKiB, alone.peakKiB + 8 * kMiB)
            << "peak " << run.peakKiB / kMiB << " MiB, without the " << c.what << " " << alone.peakKiB / kMiB << " MiB";
    }
}

// A set that would pass the bound is refused on the lengths, before the
// value is built. $s is made of 5,000,000 characters that its estimate
// missed (they came through $u.m, which shares its member list), then holds
// itself once: 10,000,093 characters. Holding itself again would pass the
// bound; a copy of $s is 20 MB of text, and as much again parsed.
TEST(ValueBounds, ARefusedSelfSetLeavesTheValueAndBuildsNoCopy)
{
    ExpectRefusalBuildsNothing({
        .name = "self-set",
        .make = "$simple $x = (stream create 5000000 65)\n$struct $s\n$s set \"a\" = \"small\"\n"
                "$struct $u\n$u set \"m\" = $s\n$u.m set \"a\" = $x\n$s set \"c\" = $s\n",
        .after = "print (str len $s)\n",
        .refused = "secure $s set \"d\" = $s\nprint $scmdRes\nsecure $s set \"e\" = $s\nprint $scmdRes\n",
        .last = "$s set \"d\" = $s\nprint \"never\"\n",
        .aloneOut = "10000093 \n",
        .out = "1 \n1 \n10000093 \n",
        .err = "ForeignException EValueTooLargeException: Value too large: the text of the struct would pass 16777216 "
               "characters\n",
        .what = "refused sets",
    });
}

// "str add" refuses a sum past the bound before it joins the two texts: the
// sum is 36 MB of text.
TEST(ValueBounds, ARefusedTextSumBuildsNoText)
{
    ExpectRefusalBuildsNothing({
        .name = "text-sum",
        .make = "$simple $x = (stream create 9000000 65)\n$simple $y = (str add $x \"b\")\n",
        .after = "print (str len $y)\n",
        .refused = "secure $y = str add $y $x\nprint $scmdRes\n",
        .last = "$y = str add $x $y\n",
        .aloneOut = "9000001 \n",
        .out = "1 \n9000001 \n",
        .err = "ForeignException EValueTooLargeException: Value too large: the text of the simple would pass 16777216 "
               "characters\n",
        .what = "refused sums",
    });
}

// "stream to byte string" refuses a stream whose hex text would pass the
// bound from its size, before it builds the text: 64 MiB would make 128 Mi
// characters, 256 MiB of text.
TEST(ValueBounds, ARefusedHexTextOfAStreamBuildsNoText)
{
    ExpectRefusalBuildsNothing({
        .name = "stream-hex",
        .make = "$stream $s = (stream create 67108864)\n",
        .after = "print (stream size $s)\n",
        .refused = "secure stream to byte string $s\nprint $scmdRes\n",
        .last = "stream to byte string $s\n",
        .aloneOut = "67108864 \n",
        .out = "1 \n67108864 \n",
        .err = "ForeignException EValueTooLargeException: Value too large: the text of the simple would pass 16777216 "
               "characters\n",
        .what = "refused hex texts",
    });
}

// A host file name of 16,000,000 characters is refused from its length,
// before it is converted for the OS: the refusal takes less than 200 MiB
// beside what the name itself takes (it took 335 MiB more and its message
// held the whole name).
TEST(ValueBounds, AHugeHostFileNameIsRefusedFromItsLength)
{
    const std::string make = "$simple $n = (stream create 16000000 97)\n";
    const TBoundedRun alone = RunScript("name-alone", make + "print (str len $n)\n");
    ASSERT_EQ(alone.status, 0) << alone.err;
    const TBoundedRun run = RunScript("name", make + "fs file $n read\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "ForeignException EArgumentException: The file name \"" + std::string(64, 'a') +
                           "...\" (16000000 characters) cannot name a host file: it is longer than 4095 bytes\n");
    if (e2e::kPeaksTell) {
        EXPECT_LT(run.peakKiB, alone.peakKiB + 200 * kMiB)
            << "peak " << run.peakKiB / kMiB << " MiB, with the name alone " << alone.peakKiB / kMiB << " MiB";
    }
}

// One line of a file of 20 MiB of line ends takes a small multiple of the
// file, and the file run as a script is read as one text, as a host's
// script is (1.1 GB before each: a list of every line as a text of its own).
TEST(ValueBounds, ALineOfAFileOfLineEndsTakesASmallMultipleOfTheFile)
{
    const std::string file = LineEndsFile();
    struct TCase {
        std::string name, script, out;
        long capKiB = kSmall;
    };
    const TCase cases[] = {
        {"line-first", "fs file \"" + file + "\" read line 1\nprint (str len $result)\n", "0 \n"},
        {"line-last", "fs file \"" + file + "\" read line 20971520\nprint (str len $result)\n", "0 \n"},
        // The script's bookkeeping of its lines (16 bytes a line) is the
        // most of it.
        {"run", "run \"" + file + "\"\nprint \"ran\"\n", "ran \n", kLarge},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TBoundedRun run = RunScript(c.name, c.script);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
        if (e2e::kPeaksTell) {
            EXPECT_LT(run.peakKiB, c.capKiB) << "peak " << run.peakKiB / kMiB << " MiB";
        }
    }
}

// "str replace", "str pos" and "str devide" find a pattern of 4,000,000
// characters that almost matches everywhere in a text of 8,000,000 in time
// linear in both: a search that compares the whole pattern again at every
// place takes hours here. Each run is killed after 60 seconds.
TEST(ValueBounds, ALongPatternIsFoundInLinearTime)
{
    const std::string make = "$simple $t = (stream create 8000000 97)\n$simple $p = (stream create 4000000 97)\n"
                             "$p = str add $p \"b\"\n$t = str add $t \"b\"\n";
    struct TCase {
        std::string name, script, out;
    };
    const TCase cases[] = {
        {"find-replace", "print (str len (str $t replace $p with \"x\"))\n", "4000001 \n"},
        {"find-pos", "print (str pos $p $t)\n", "4000001 \n"},
        {"find-devide", "$array $a = (str devide $t $p)\nprint ($a length get)\n", "1 \n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TBoundedRun run = RunScript(c.name, make + c.script, 60);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
}

// A script's text is bounded: past 33,554,432 characters it is refused before
// any of it is split or run, and below the bound its bookkeeping stays small
// (empty parts between ";" make nothing; a line takes 12 bytes). Before,
// 20,000,000 ";" took a command of 40 bytes each, 1.3 GB, before the first
// command ran. The same bound holds for a script file that "run"
// reads.
TEST(ValueBounds, AScriptsTextAndItsBookkeepingAreBounded)
{
    const TBoundedRun empty = RunScript("script-empty", "print \"x\"\n");
    ASSERT_EQ(empty.status, 0) << empty.err;
    const std::string done = "\nprint \"done\"\n";
    const std::string semicolons(34000000, ';');
    const std::string tooLarge = semicolons + done;
    {
        const TBoundedRun run = RunScript("script-refused", tooLarge);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err,
                  "ForeignException EScriptTooLargeException: Script too large: " + std::to_string(tooLarge.size()) +
                      " characters, more than the 33554432 a script may hold\n");
        if (e2e::kPeaksTell) {
            // The file's bytes and the text, nothing for its parts.
            EXPECT_LT(run.peakKiB, empty.peakKiB + 3 * 34 * kMiB + 32 * kMiB)
                << "peak " << run.peakKiB / kMiB << " MiB";
        }
    }
    {
        const fs::path file = Folder() / "script-file.ks";
        std::ofstream(file, std::ios::binary) << semicolons << "\n";
        const TBoundedRun run = RunScript("script-run-refused", "run \"" + file.string() + "\"\nprint \"never\"\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "ForeignException EScriptTooLargeException: " + file.string() +
                               ": Script too large: 34000001 characters, more than the 33554432 a script may "
                               "hold\n");
        if (e2e::kPeaksTell) {
            EXPECT_LT(run.peakKiB, empty.peakKiB + 3 * 34 * kMiB + 32 * kMiB)
                << "peak " << run.peakKiB / kMiB << " MiB";
        }
    }
    // Below the bound: 16,000,000 characters of empty parts, or of line ends
    // (12 bytes a line).
    struct TCase {
        std::string name;
        std::string script;
        long bookkeepingKiB;
    };
    const TCase cases[] = {
        {"script-semicolons", std::string(16000000, ';') + done, 0},
        {"script-line-ends", std::string(16000000, '\n') + done, 16000000 * 12 / 1024},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TBoundedRun run = RunScript(c.name, c.script);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "done \n");
        // The file's bytes, the text (two bytes a character), the
        // bookkeeping, and some room for the sanitizer's view of them.
        const long text = static_cast<long>(c.script.size()) / 1024;
        const long cap = empty.peakKiB + 3 * text + c.bookkeepingKiB + c.bookkeepingKiB / 8 + 32 * kMiB;
        if (e2e::kPeaksTell) {
            EXPECT_LT(run.peakKiB, cap) << "peak " << run.peakKiB / kMiB << " MiB of " << cap / kMiB;
        }
    }
}

// A message that quotes a script's text shows it whole up to 4096
// characters, and a longer one cut: its first 4096 characters, "..." and its
// length. A text of 16,777,216 characters made each of these messages (and
// the log line and the host's line that carry it) as big as the text, which
// the address sanitizer's build took seconds to build and write while a stop
// waited.
TEST(ValueBounds, AMessageShowsAScriptsHugeTextCutWithItsLength)
{
    const std::string make = "$simple $hv = (stream create 16777216 120)\n";
    const std::string cut = std::string(4096, 'x') + "... (16777216 characters)";
    const struct {
        const char* family;
        std::string command;
        std::string head;
        std::string tail;
    } cases[] = {
        {"a state type", "driver dll reset\ndriver (driver create) dialog 1 get state by type $hv", "The stateType: \"",
         "\" is unknown"},
        {"HID stream flags", "pad hid stream 3 create from file \"f.bin\" $hv", "wrong hidStreamFlags: \"",
         "\": each flag is C, R or W, joined by \"|\""},
        {"a kiv type", "al mount kiv overlay \"k\" \"file\" $hv", "kivType ", " is unknown!"},
        {"an archive type", "al mount $hv \"z\" \"a.zip\" \"create\"", "type unknown: ", " possible types: \"zip\""},
        {"an open mode", "al mount \"zip\" \"z\" \"a.zip\" $hv",
         "openMode unknown: ", " possible modes are: \"create\", \"read\", \"readWrite\", \"write\""},
        {"an algorithm", "al mount crypted archive $hv \"s\" \"file\" \"pw\"", "Algorythm not supported: ", ""},
        {"an integer", "str cat \"abc\" $hv 2", "'", "' is not a valid integer value"},
        {"a boolean", "if $hv", "'", "' is not a valid boolean value"},
        {"an archive's prefix", "fu tools ressources mount $hv \"res\"", "Archive with prefix: ", " not found"},
        {"a font's character set", "font create \"DejaVu Sans\" 12 \"\" \"Default\" \"Default\" $hv",
         "TFontCharset: ", " is unknown!"},
        {"a container's item",
         "stream from byte string \"AABBCC\"\nstream container \"\" add \"x\" $result\n$stream $c = $result\n"
         "stream container $c read $hv",
         "ContainerItem: ", " not found"},
        {"a name for a field of fixed size", "stream container 1 add $hv 1", "the stream container item name \"",
         "\" is longer than 16 bytes"},
        // The name in front of what a call's failure says, and in it.
        {"a function's name", "call $hv", cut + ": Function with name \"", "\" not found"},
        {"an enclosed text's marks", "test split devided string \"1\" $hv \"1\"", "malformed src string: openId: \"",
         "\" closeId: \"1\" src: \"1\""},
        {"a script context's name", "script context $hv destroy", "The context: ", " can not be found!"},
        {"a container's list of sources", "fs stream container \"c.bin\" create $hv",
         "FsStreamContainerCreate: need a \":\" in the srcFileName got: ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        const TBoundedRun run = RunScript("shown", make + c.command + "\n");
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.ends_with(": " + c.head + cut + c.tail + "\n"))
            << run.err.substr(0, 300) << " ... " << run.err.size() << " bytes";
        EXPECT_LT(run.err.size(), 16384u);
    }
}

// Just below the bounds the same commands still work.
TEST(ValueBounds, ValuesBelowTheBoundsAreMade)
{
    const std::string script = "$simple $s = 0123456789\n$simple $i = 0\nwhile ($i < 20)\n$s = str add $s $s\n"
                               "$i = $i + 1\nend\n"
                               "print (str len $s)\n"
                               "$stream $b = (stream create 100000)\n$array $a = (stream to byte array $b)\n"
                               "print ($a length get)\n"
                               // A member of more than half the bound replaced by another.
                               "$struct $r\n$r set \"a\" = $s\n$r set \"A\" = $s\nprint (str len $r)\n";
    const TBoundedRun run = RunScript("below", script);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "10485760 \n100000 \n10485791 \n");
    EXPECT_EQ(run.err, "");
}

} // namespace
