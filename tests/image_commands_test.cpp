// The image commands of the tool set driven through the exports: pad images
// taken apart into header structs and built again, single header records,
// dumps, pictures in the persisted image form turned, mirrored, encoded and
// exported as PNG (read back by ImageMagick), and bitmap sector files.

#include "ScriptTable.h"
#include "TestFiles.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// A folder of its own per test, removed at the end.
class ImageCommands : public TFolderScriptTest {
protected:
    ImageCommands() : TFolderScriptTest("img_") {}
};

// Runs a shell command; its exit code and standard output.
std::pair<int, std::string> Shell(const std::string& command)
{
    std::string out;
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe) return {-1, {}};
    std::array<char, 4096> buffer;
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        out.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// A script that makes the stream $s from the hex text first.
std::string With(const std::string& hex, const std::string& script)
{
    return "stream from byte string \"" + hex + "\"\n$stream $s = $result\n" + script;
}

// The 52-byte pad image: a 2 x 2 image header of 16BPPBGR565 pixels (24
// bytes) linking a plain data header (20 bytes) linking 8 data bytes.
const std::string kImageHeader = "010018000000000020000000020000000200000018000000";
const std::string kDataHeader = "0400140000000000000000000800000"
                                "02C000000";
const std::string kPixels = "1F00E00700F8FFFF";
const std::string kKiv = kImageHeader + kDataHeader + kPixels;

TEST_F(ImageCommands, KivReadAndCreateRoundTrip)
{
    ASSERT_EQ(kKiv.size(), 104u);
    const std::string read = With(kKiv, "kiv read $s\n$struct $k = $result\n");
    Run({
        {read + "stream to byte string $k.Header", {{"result", kImageHeader}}},
        {read + "stream to byte string $k.Links[0].Header", {{"result", kDataHeader}}},
        {read + "stream to byte string $k.Links[0].Data", {{"result", kPixels}}},
        {read + "$k.Links length get", {{"result", "1"}}},
        {read + "$k.Links[0].Links length get", {{"result", "0"}}},
        {read + "$simple $x = 1", {{"k.Next", ""}, {"k.Links[0].Next", ""}}},
        {read + "kiv create $k\nstream to byte string $result", {{"result", kKiv}}},
        // A struct without Header is an empty image.
        {"$struct $e\nkiv create $e\nstream size $result", {{"result", "0"}}},
    });
}

TEST_F(ImageCommands, HeaderBuildersAndTheImagesMadeOfThem)
{
    struct Case {
        std::string script, header, kiv;
    };
    const std::string plain = "stream from byte string \"0102030405060708090A\"\nkiv header data plain create $result\n"
                              "$struct $d = $result\n";
    // clang-format off
    const Case cases[] = {
        {plain + "$struct $h = $d\n", "0400140000000000000000000A00000000000000",
         "04001400000000000000000" "00A00000014000000" "0102030405060708090A"},
        {"stream from byte string \"A50304\"\nkiv header data rle create 8 8 $A5 $result\n$struct $h = $result\n",
         "04001A0000000000010000000300000000000000" "0808A5000000",
         "04001A0000000000010000000300000" "01A000000" "0808A5000000" "A50304"},
        {plain + "kiv header chained image rotated create 90 $d\n$struct $h = $result\n",
         "0200140000000000070000000000000" "05A000000",
         "020014000000000007000000" "14000000" "5A000000" "0400140000000000000000000A000000" "28000000"
         "0102030405060708090A"},
        {plain + "kiv header chained image rotated create -90 $d\n$struct $h = $result\n",
         "02001400000000000700000000000000A6FFFFFF",
         "020014000000000007000000" "14000000" "A6FFFFFF" "0400140000000000000000000A000000" "28000000"
         "0102030405060708090A"},
        {plain + "kiv header image _16Bpp565 create 5 1 $d\n$struct $h = $result\n",
         "010018000000000020000000050000000100000000000000",
         "0100180000000000200000000500000001000000" "18000000" "0400140000000000000000000A000000" "2C000000"
         "0102030405060708090A"},
        {plain + "kiv header image _8BppAlpha create 10 1 $11223344 $d\n$struct $h = $result\n",
         "0100200000000000110000000A00000001000000000000004000000044332211",
         "0100200000000000110000000A00000001000000" "20000000" "4000000044332211"
         "0400140000000000000000000A000000" "34000000" "0102030405060708090A"},
        {plain + "kiv header image link file create $d\n$struct $h = $result\n",
         "03001000000000000000000000000000",
         "030010000000000000000000" "10000000" "0400140000000000000000000A000000" "24000000"
         "0102030405060708090A"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        Run({
            {c.script + "stream to byte string $h.Header", {{"result", c.header}}},
            {c.script + "$simple $x = 1", {{"h.Next", ""}}},
            {c.script + "kiv create $h\nstream to byte string $result", {{"result", c.kiv}}},
        });
    }
    // The data headers share the stream they were given; the image headers
    // hold the given struct as their one link.
    Run({
        {plain + "stream to byte string $d.Data", {{"result", "0102030405060708090A"}}},
        {plain + "$d.Links length get", {{"result", "0"}}},
        {plain + "kiv header image link file create $d\n$struct $h = $result\n$h.Links length get", {{"result", "1"}}},
        {plain + "kiv header image link file create $d\n$struct $h = $result\nstream to byte string $h.Links[0].Data",
         {{"result", "0102030405060708090A"}}},
    });
}

TEST_F(ImageCommands, KivCreateRefusesHeadersItCannotLayOut)
{
    const std::string plain =
        "stream from byte string \"01\"\nkiv header data plain create $result\n$struct $d = $result\n";
    Run({
        // A Header too short for any record, and one too short for its kind.
        {plain + "stream from byte string \"04001400\"\n$d.Header = $result\nkiv create $d",
         {},
         "Exception",
         "kiv create: a Header of 4 bytes is shorter than the 8 bytes of a header record"},
        {plain + "stream from byte string \"0400140000000000000000000100\"\n$d.Header = $result\nkiv create $d",
         {},
         "Exception",
         "kiv create: a Header of 14 bytes is shorter than the 20 bytes of its header kind"},
        {plain + "stream from byte string \"010018000000000020000000\"\n$d.Header = $result\nkiv create $d",
         {},
         "Exception",
         "kiv create: a Header of 12 bytes is shorter than the 24 bytes of its header kind"},
        // A link that describes no header.
        {"$struct $e\nkiv header image _16Bpp565 create 1 1 $e\nkiv create $result",
         {},
         "Exception",
         "kiv create: an element of Links has no member Header"},
        // A header type the format lacks fails in the writer.
        {plain + "stream from byte string \"0900140000000000\"\n$d.Header = $result\nkiv create $d",
         {},
         "Exception",
         "AKivHeaderBase.u8HeaderType: 9is unknown"},
    });
}

TEST_F(ImageCommands, KivDumpPrintsEveryNode)
{
    Run(TScriptCase{
        With(kKiv, "kiv dump $s"),
        {{"cmdRes", "0"}},
        "",
        "",
        {"- Node", "| TKivHeaderBase.u8HeaderType: KIVHT_IMAGE[01]", "| TKivHeaderBase.u16HeaderSize: 24",
         "|   TKivImageHeaderBase.u32ImageType: KIVIHT_16BPPBGR565[20]", "|   TKivImageHeaderBase.u32Width: 2",
         "|   TKivImageHeaderBase.u32Data: 24", "| =>- Node", "| =>| TKivHeaderBase.u8HeaderType: KIVHT_DATA[04]",
         "| =>|   TKivDataHeaderBase.u32DataType: KIVDHT_PLAIN[00]", "| =>|   TKivDataHeaderBase.u32Data: 44",
         "| =>| =>- Node", "| =>| =>| RawData: 1F 00 E0 07 00 F8 FF FF"}});
    // The lines come in the dump's order.
    std::vector<std::string> lines;
    for (const auto& line : TLogCapture::Lines()) {
        const auto at = line.find("PrintLine");
        if (at != std::string::npos) lines.push_back(line.substr(line.find("]: ", at) + 3));
    }
    ASSERT_EQ(lines.size(), 19u);
    EXPECT_EQ(lines[0], "- Node");
    EXPECT_EQ(lines[9], "| =>- Node");
    EXPECT_EQ(lines[17], "| =>| =>- Node");
    EXPECT_EQ(lines[18], "| =>| =>| RawData: 1F 00 E0 07 00 F8 FF FF");
}

TEST_F(ImageCommands, ReaderRejectionsReachTheScript)
{
    Run({
        // Image type 16 (8 bits grey) has no record.
        {With("010018000000000010000000020000000200000000000000", "kiv read $s"),
         {},
         "Exception",
         "KivHeaderImage unsupported: KIVIHT_8BPP[10]"},
        {With("000018000000000000000000000000000000000000000000", "kiv read $s"),
         {},
         "Exception",
         "Cannot parse kiv base header: KIVHT_OLD_HEADER[00]"},
        {With("01001800", "kiv read $s"), {}, "Exception", "Could not read enough bytes! read: 4 needed: 8"},
        // A dump that fails prints nothing of the image.
        {With("000018000000000000000000000000000000000000000000", "kiv dump $s"),
         {},
         "Exception",
         "Cannot parse kiv base header: KIVHT_OLD_HEADER[00]",
         {},
         {"- Node"}},
        // A data block cannot be the root of a struct.
        {With(kKiv, "kiv read $s\n$struct $k = $result\nkiv create $k.Links[0].Data\nstream size $result"),
         {{"result", "0"}}},
    });
}

// A persisted 3 x 2 image: pixels P0..P5 (bytes A, B, G, R), row by row.
std::string Pixel(int i)
{
    return "FF0000" + std::string(1, "0123456789"[i / 10]) + "0123456789"[i % 10];
}
std::string Persisted(int width, int height, std::initializer_list<int> pixels)
{
    auto le32 = [](int v) {
        static const char* digits = "0123456789ABCDEF";
        std::string s;
        for (int k = 0; k < 4; ++k) {
            const int b = (v >> (8 * k)) & 0xFF;
            s += digits[b >> 4];
            s += digits[b & 15];
        }
        return s;
    };
    std::string hex = le32(width) + le32(height);
    for (int p : pixels)
        hex += Pixel(p);
    return hex;
}

TEST_F(ImageCommands, TurnsMirrorsAndTransposes)
{
    const std::string image = Persisted(3, 2, {0, 1, 2, 3, 4, 5});
    struct Case {
        std::string command, want;
    };
    const Case cases[] = {
        {"rotate 90", Persisted(2, 3, {3, 0, 4, 1, 5, 2})},
        {"rotate 450", Persisted(2, 3, {3, 0, 4, 1, 5, 2})},
        {"rotate -270", Persisted(2, 3, {3, 0, 4, 1, 5, 2})},
        {"rotate 180", Persisted(3, 2, {5, 4, 3, 2, 1, 0})},
        {"rotate -180", Persisted(3, 2, {5, 4, 3, 2, 1, 0})},
        {"rotate 270", Persisted(2, 3, {2, 5, 1, 4, 0, 3})},
        {"rotate -90", Persisted(2, 3, {2, 5, 1, 4, 0, 3})},
        {"rotate 0", image},
        {"rotate 360", image},
        // Angles that are no multiple of 90 change nothing.
        {"rotate 45", image},
        {"mirrorx", Persisted(3, 2, {3, 4, 5, 0, 1, 2})},
        {"mirrory", Persisted(3, 2, {2, 1, 0, 5, 4, 3})},
        {"transpose", Persisted(2, 3, {0, 3, 1, 4, 2, 5})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        Run(TScriptCase{With(image, "image $s " + c.command + "\nstream to byte string $result"),
                        {{"result", c.want}}});
    }
    // The source stream stays as it was.
    Run(TScriptCase{With(image, "image $s rotate 90\nstream to byte string $s"), {{"result", image}}});
}

TEST_F(ImageCommands, EncodingsAndSize)
{
    // Black opaque, then white half transparent.
    const std::string image = "0200000001000000FF00000080FFFFFF";
    struct Case {
        std::string encoding, want;
    };
    // clang-format off
    const Case cases[] = {
        {"1Bpp", "0100"},          {"1bpp", "0100"},          {"8Bpp", "00FF"},
        {"8BPPAlpha", "FF80"},     {"8bppalpha", "FF80"},     {"16BPPBGR565", "0000FFFF"},
        {"16bppbgr565", "0000FFFF"}, {"32BPPRGBA8888", "FF00000080FFFFFF"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        Run(TScriptCase{With(image, "image $s data encode \"" + c.encoding + "\"\nstream to byte string $result"),
                        {{"result", c.want}}});
    }
    Run({
        {With(image, "image $s data encode \"24Bpp\""), {}, "Exception", "encoding is unknown: 24Bpp"},
        {With(image, "image $s size get"), {{"result.Height", "1"}, {"result.Width", "2"}}},
        // 640 x 480 pixels.
        {"stream from number 4 640\n$stream $a = $result\nstream from number 4 480\nstream combine $a $result\n"
         "$stream $a = $result\nstream create 1228800\nstream combine $a $result\nimage $result size get",
         {{"result.Height", "480"}, {"result.Width", "640"}}},
        {With("0200", "image $s size get"), {}, "Exception", "TStandardImage.Restore: can not read the size"},
        {With("0200000001000000FF000000", "image $s mirrorx"),
         {},
         "Exception",
         "TStandardImage.Restore: can not read the data"},
    });
}

// Pixels as ImageMagick reads them: 8-bit RGBA bytes, in hex.
std::string MagickRgba(const std::string& file)
{
    return Hex(Shell("convert " + file + " -depth 8 rgba:-").second);
}

TEST_F(ImageCommands, PngsAreReadBackByParseAndByImageMagick)
{
    // Red opaque, green half transparent, blue transparent, white opaque.
    const std::string image = "0200000002000000FF0000FF8000FF0000FF0000FFFFFFFF";
    Run(TScriptCase{With(image, "image $s generate png\n$stream $png = $result\nfs file " + Q("a.png") +
                                    " write $png\nimage parse \"png\" $png\nstream to byte string $result"),
                    {{"result", image}}});
    const auto [code, identify] = Shell("identify -format '%w %h %z %[channels]' " + P("a.png"));
    ASSERT_EQ(code, 0);
    EXPECT_EQ(identify, "2 2 16 srgba");
    EXPECT_EQ(MagickRgba(P("a.png")), "FF0000FF"
                                      "00FF0080"
                                      "0000FF00"
                                      "FFFFFFFF");
}

TEST_F(ImageCommands, ParseByContentType)
{
    ASSERT_EQ(Shell("convert -size 2x1 xc:red " + P("r.bmp")).first, 0);
    ASSERT_EQ(Shell("convert -size 2x1 xc:white -quality 100 " + P("w.jpg")).first, 0);
    const std::string red2 = "0200000001000000FF0000FFFF0000FF";
    auto parse = [&](const std::string& type, const std::string& file) {
        return "fs file " + Q(file) + " read\nimage parse \"" + type + "\" $result\nstream to byte string $result";
    };
    Run({
        {parse("bmp", "r.bmp"), {{"result", red2}}},
        {parse("BMP", "r.bmp"), {{"result", red2}}},
        {parse("jpg", "w.jpg"), {{"result", "0200000001000000FFFFFFFFFFFFFFFF"}}},
        {parse("jpeg", "w.jpg"), {{"result", "0200000001000000FFFFFFFFFFFFFFFF"}}},
        // A pad image and a legacy pad image (mode 1, 2 x 1, 16 bits: red,
        // blue); five bits of a colour widen by three zero bits.
        {With(kKiv, "image parse \"kiv\" $s\nstream to byte string $result"),
         {{"result", "0200000002000000"
                     "FF0000F8"
                     "FF00FC00"
                     "FFF80000"
                     "FFF8FCF8"}}},
        {With("0100020001001000"
              "1F00"
              "00F8",
              "image parse \"img\" $s\nstream to byte string $result"),
         {{"result", "0200000001000000FF0000F8FFF80000"}}},
        {parse("gif", "r.bmp"), {}, "Exception", "bitmap type: gif = gif is unknown"},
    });
}

// A JPEG whose data ends early is refused, as the image library refuses it:
// libjpeg alone warns and fills the rest of the picture grey. Stray bytes
// before the end marker only warn, and the picture loads.
TEST_F(ImageCommands, AJpegThatEndsEarlyIsRefused)
{
    ASSERT_EQ(Shell("convert -seed 3 -size 128x128 plasma:fractal -quality 90 " + P("p.jpg")).first, 0);
    const std::string whole = Read("p.jpg");
    ASSERT_GT(whole.size(), 2000u);
    Write("cut.jpg", whole.substr(0, whole.size() / 5));
    Write("stray.jpg", whole.substr(0, whole.size() - 2) + "\x01\x02\x03\xFF\xD9");
    auto parse = [&](const std::string& file) {
        return "$simple $kept = 7\nfs file " + Q(file) +
               " read\nimage parse \"jpg\" $result\n"
               "$stream $image = $result\n$simple $kept = 8\nimage $image size get";
    };
    Run({
        {parse("p.jpg"), {{"result.Width", "128"}, {"result.Height", "128"}, {"kept", "8"}}},
        {parse("stray.jpg"), {{"result.Width", "128"}, {"result.Height", "128"}}},
        {parse("cut.jpg"), {{"kept", "7"}}, "EInvalidGraphic", "JPEG: Premature end of JPEG file"},
    });
}

// A picture whose PNG spans many rows and many parts of compressed data:
// every pixel, its alpha included, comes back through ImageMagick.
TEST_F(ImageCommands, ALargerPngIsWrittenWhole)
{
    ASSERT_EQ(Shell("convert -seed 4 -size 300x200 xc: +noise Random -alpha set -channel A -fx 'i/w' +channel "
                    "PNG32:" +
                    P("in.png"))
                  .first,
              0);
    Run(TScriptCase{"fs file " + Q("in.png") +
                    " read\nimage parse \"png\" $result\nimage $result generate png\n"
                    "fs file " +
                    Q("out.png") + " write $result"});
    const std::string png = Read("out.png");
    EXPECT_GT(png.size(), 2u * 65536u); // more than two parts of output
    const auto [code, identify] = Shell("identify -format '%w %h %z %[channels]' " + P("out.png"));
    ASSERT_EQ(code, 0);
    EXPECT_EQ(identify, "300 200 16 srgba");
    const std::string in = MagickRgba(P("in.png"));
    ASSERT_EQ(in.size(), 300u * 200u * 8u);
    EXPECT_EQ(MagickRgba(P("out.png")), in);
}

// ---- bitmap sectors ----

TEST_F(ImageCommands, BitmapSectorsOfOneAndTwoPictures)
{
    ASSERT_EQ(Shell("convert -size 3x2 xc:black " + P("a.png")).first, 0);
    ASSERT_EQ(Shell("convert -size 2x1 xc:white " + P("b.png")).first, 0);
    const std::string offsets0 = "000000000000000000000000000000000000";
    const std::string a = "03000000020000000500000010000000"
                          "030303";
    const std::string b = "02000000010000000500000010000000"
                          "0000";
    Run(TScriptCase{"bitmap sector " + Q("one.bin") + " create " + Q("a.png"), {{"cmdRes", "0"}}});
    EXPECT_EQ(Hex(Read("one.bin")), "01"
                                    "1500" +
                                        offsets0 + a);
    Run(TScriptCase{"bitmap sector " + Q("two.bin") + " create \"" + P("a.png") + ", " + P("b.png") + "\"",
                    {{"cmdRes", "0"}}});
    EXPECT_EQ(Hex(Read("two.bin")), "02"
                                    "1500"
                                    "2800" +
                                        offsets0.substr(4) + a + b);
}

TEST_F(ImageCommands, AFailedBitmapSectorLeavesTheTargetAlone)
{
    ASSERT_EQ(Shell("convert -size 3x2 xc:black " + P("a.png")).first, 0);
    Write("t.bin", "keep");
    std::string eleven;
    for (int i = 0; i < 11; ++i)
        eleven += (i ? "," : "") + P("a.png");
    Run({
        {"bitmap sector " + Q("t.bin") + " create \"" + eleven + "\"",
         {},
         "Exception",
         "Only 10 bitmaps are supported"},
        {"bitmap sector " + Q("t.bin") + " create " + Q("missing.png"),
         {},
         "EFOpenError",
         "Cannot open file \"" + P("missing.png") + "\". No such file or directory"},
    });
    EXPECT_EQ(Read("t.bin"), "keep");
}

} // namespace
} // namespace e2e
