// The converting overlay mounts through the exports: pictures made by
// ImageMagick in a folder and in a zip mount, opened through kiv and PNG
// overlays (the PNGs read back by ImageMagick), the refusals with their
// messages, the client's listing showing through, and dialog descriptions
// compiled by the compiler stand-in.

#include "ScriptTable.h"
#include "TestFiles.h"

#include "../platform/jxuicommon/jxuisim.h"

#include <dlfcn.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

namespace e2e {
namespace {

namespace fs = std::filesystem;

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

class OverlayMounts : public ScriptTest {
protected:
    OverlayMounts()
    {
        const char* tmp = std::getenv("TMPDIR");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::path(tmp && *tmp ? tmp : "/tmp") / (std::string("overlay_") + info->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    ~OverlayMounts() override
    {
        k.Deinitialize();
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    std::string P(const std::string& name) const { return (m_dir / name).string(); }
    void Magick(const std::string& args) const { ASSERT_EQ(Shell("convert " + args).first, 0) << args; }
    void Write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(P(name), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& name) const
    {
        std::ifstream in(P(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The item read through the overlay under prefix, as hex.
    std::string Through(const std::string& mounts, const std::string& item)
    {
        const std::string script = mounts + "$simple $r = (stream to byte string (fs file \"" + item + "\" read))\n";
        k.Deinitialize();
        const std::uint32_t handle = k.Exec(script);
        if (handle != 0) return "error: " + k.Exception(handle).message;
        return Var("r");
    }

    fs::path m_dir;
};

// Two pixels: an opaque black one and a fully transparent one. Each type's
// bytes follow from the legacy header (mode, width, height, bits, and in
// mode 2 the transparent colour) and the pixels, too short for a run.
TEST_F(OverlayMounts, KivOverlayEncodesEveryType)
{
    Magick("-size 2x1 xc:none -fill black -draw 'point 0,0' PNG32:" + P("bw.png"));
    const struct {
        const char* type;
        const char* transparent;
        const char* want;
    } cases[] = {
        {"KT_1BPP", "0", "01000200010001000101"},
        {"KT_1BPP", "1", "020002000100010000000000"},
        {"kt_1bpp_alpha", "0", "03000200010001000100"},
        {"KT_1BPP_ALPHA", "1", "03000200010001000100"},
        {"KT_8BPP", "0", "01000200010008000000"},
        {"KT_8BPP", "1", "01000200010008000000"},
        {"KT_8BPP_ALPHA", "0", "0300020001000800FF00"},
        {"KT_8BPP_ALPHA", "1", "0300020001000800FF00"},
        {"KT_16BPP_ALPHA", "0", "030002000100100000000000"},
        {"KT_16BPP_ALPHA", "1", "030002000100100000000000"},
        {"KT_16BPP_BGR565", "0", "010002000100100000000000"},
        {"KT_16BPP_BGR565", "1", "0200020001001000010000000100"},
        {"KT_32BPP_ARGB8888", "0", "0100020001002000FF00000000000000"},
        {"KT_32BPP_ARGB8888", "1", "0100020001002000FF00000000000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Through(std::string("al mount kiv overlay \"k\" \"file\" \"") + c.type + "\" " + c.transparent + "\n",
                          "k://" + P("bw.png")),
                  c.want)
            << c.type << " " << c.transparent;
    // Without the flag the form is not transparent; 10 x 10 dark pixels give
    // two bands of 10 columns.
    Magick("-size 10x10 xc:black " + P("black.png"));
    EXPECT_EQ(Through("al mount kiv overlay \"k\" \"file\" \"KT_1BPP\"\n", "k://" + P("black.png")),
              "01000A000A000100" + std::string(20, 'F') + "03030303030303030303");
    Run({"al mount kiv overlay \"k\" \"file\" \"kt_8bpp\" 1\n",
         {},
         {},
         {},
         {"creating kiv [type: kt_8bpp transparent: -1] archive overlay for "
          "file"}});
}

// Pixels as ImageMagick reads them: 8-bit RGBA bytes, in hex.
std::string MagickRgba(const std::string& file)
{
    return Hex(Shell("convert " + file + " -depth 8 rgba:-").second);
}

std::string MagickSize(const std::string& file)
{
    return Shell("identify -format '%w %h' " + file).second;
}

// Size and pixels as ImageMagick reads them: "3 1:" and each pixel as 8-bit
// RGBA hex, or "clear" where its alpha is 0 (its colour then means nothing).
std::string MagickPixels(const std::string& file)
{
    std::string text = MagickSize(file) + ":";
    const std::string rgba = MagickRgba(file);
    for (std::size_t i = 0; i + 8 <= rgba.size(); i += 8)
        text += " " + (rgba.compare(i + 6, 2, "00") == 0 ? std::string("clear") : rgba.substr(i, 8));
    return text;
}

// One 3 x 1 picture in every format the overlays load, in the folder and in
// a zip, through the kiv overlay (ARGB8888 bytes: A, B, G, R per pixel) and
// the three PNG overlays (read back by ImageMagick). The pictures hold the
// colour #12569A (16-bit #123456789ABC: only the high bytes may count), white,
// a clear pixel and a black one of alpha 0x80 (16-bit 0x80FF). The blend's
// background is grey with white in the middle, so white there comes out
// clear; the half-clear black blends to 0x40 grey on it, and to 00 01 01 on
// the colour 01 02 03 (rounded).
TEST_F(OverlayMounts, PicturesOfEveryFormatThroughEveryImageOverlay)
{
    const std::string colour = "-size 3x1 xc:'#12569A' -fill white -draw 'point 1,0' ";
    const std::string clear = "-alpha set -fill none -draw 'color 1,0 point' ";
    Magick(colour + "PNG24:" + P("rgb8.png"));
    Magick("-size 3x1 xc:'#123456789ABC' -fill white -draw 'point 1,0' -depth 16 "
           "PNG48:" +
           P("rgb16.png"));
    Magick("-size 3x1 xc:'#12569A' " + clear + "-fill '#00000080' -draw 'color 2,0 point' PNG32:" + P("rgba8.png"));
    Magick("-size 3x1 xc:'#123456789ABCFFFF' " + clear +
           "-fill '#00000000000080FF' -draw 'color 2,0 point' -depth 16 PNG64:" + P("rgba16.png"));
    Magick("-size 3x1 xc:'#12569A' " + clear + "-fill white -draw 'color 2,0 point' PNG8:" + P("palette.png"));
    Magick("-size 3x1 xc:white -quality 100 " + P("white.jpg"));
    Magick(colour + "BMP3:" + P("colour.bmp"));
    // Mode 1, 3 x 1, 1 bit: one band of a byte per column, no bit set: white.
    Write("white.img", std::string("\x01\x00\x03\x00\x01\x00\x01\x00\x00\x00\x00", 11));
    Magick("-size 3x1 xc:'#808080' -fill white -draw 'point 1,0' PNG24:" + P("bg.png"));

    const std::string kivHeader = "0100030001002000";
    const std::string C = "12569AFF", W = "FFFFFFFF";
    const struct {
        const char* name;
        std::string kiv, png, blend, color;
    } cases[] = {
        {"rgb8.png", "FF9A5612FFFFFFFFFF9A5612", "3 1: " + C + " " + W + " " + C, "3 1: " + C + " clear " + C,
         "3 1: " + C + " " + W + " " + C},
        {"rgb16.png", "FF9A5612FFFFFFFFFF9A5612", "3 1: " + C + " " + W + " " + C, "3 1: " + C + " clear " + C,
         "3 1: " + C + " " + W + " " + C},
        {"colour.bmp", "FF9A5612FFFFFFFFFF9A5612", "3 1: " + C + " " + W + " " + C, "3 1: " + C + " clear " + C,
         "3 1: " + C + " " + W + " " + C},
        {"rgba8.png", "FF9A56120000000080000000", "3 1: " + C + " clear 00000080", "3 1: " + C + " clear 404040FF",
         "3 1: " + C + " 010203FF 000101FF"},
        {"rgba16.png", "FF9A56120000000080000000", "3 1: " + C + " clear 00000080", "3 1: " + C + " clear 404040FF",
         "3 1: " + C + " 010203FF 000101FF"},
        {"palette.png", "FF9A561200000000FFFFFFFF", "3 1: " + C + " clear " + W, "3 1: " + C + " clear " + W,
         "3 1: " + C + " 010203FF " + W},
        {"white.jpg", "FFFFFFFFFFFFFFFFFFFFFFFF", "3 1: " + W + " " + W + " " + W, "3 1: " + W + " clear " + W,
         "3 1: " + W + " " + W + " " + W},
        {"white.img", "FFFFFFFFFFFFFFFFFFFFFFFF", "3 1: " + W + " " + W + " " + W, "3 1: " + W + " clear " + W,
         "3 1: " + W + " " + W + " " + W},
    };
    for (const auto& c : cases) {
        for (const bool zip : {false, true}) {
            const std::string client = zip ? "z" : "file";
            const std::string name = zip ? c.name : P(c.name);
            const std::string bg = zip ? "bg.png" : P("bg.png");
            std::string script;
            if (zip)
                script = "al mount \"zip\" \"z\" \"" + P("p.zip") + "\" \"create\"\n" + "fs file \"z://" + c.name +
                         "\" write (fs file \"" + P(c.name) + "\" read)\n" +
                         "fs file \"z://bg.png\" write (fs file \"" + P("bg.png") + "\" read)\n";
            script += "al mount kiv overlay \"k\" \"" + client + "\" \"KT_32BPP_ARGB8888\"\n" +
                      "al mount png overlay \"p\" \"" + client + "\"\n" + "al mount png blend overlay \"b\" \"" +
                      client + "\" \"" + bg + "\"\n" + "al mount png color blend overlay \"c\" \"" + client +
                      "\" 255 1 2 3\n" + "$simple $kiv = (stream to byte string (fs file \"k://" + name + "\" read))\n";
            for (const char* overlay : {"p", "b", "c"})
                script += "fs file \"" + P(std::string("out-") + overlay + ".png") + "\" write (fs file \"" + overlay +
                          "://" + name + "\" read)\n";
            const std::string where = std::string(c.name) + (zip ? " in the zip" : " in the folder");
            Run(TScriptCase{script, {{"kiv", kivHeader + c.kiv}}});
            EXPECT_EQ(MagickPixels(P("out-p.png")), c.png) << where;
            EXPECT_EQ(MagickPixels(P("out-b.png")), c.blend) << where;
            EXPECT_EQ(MagickPixels(P("out-c.png")), c.color) << where;
        }
    }
}

TEST_F(OverlayMounts, RefusalsAndTheClientsListing)
{
    Magick("-size 2x1 xc:white " + P("w.png"));
    Write("w.gif", Read("w.png")); // a valid picture under a name the loader refuses
    const std::string kiv = "al mount kiv overlay \"k\" \"file\" \"KT_8BPP\"\n";
    const std::string png = "al mount png overlay \"p\" \"file\"\n";
    const std::string blend = "al mount png blend overlay \"b\" \"file\" \"" + P("w.png") + "\"\n";
    const std::string color = "al mount png color blend overlay \"c\" \"file\" 255 1 2 3\n";
    for (const auto& [mount, prefix, cls] :
         {std::tuple{kiv, "k", "TKivArchive"}, std::tuple{png, "p", "TPngArchive"},
          std::tuple{blend, "b", "TPngBlendArchive"}, std::tuple{color, "c", "TPngColorBlendArchive"}}) {
        // Every mode but read is refused before the client is asked for the
        // item, here one that does not exist (appending falls back to create
        // only for a missing item, so it appends to one that does).
        const std::string item = std::string(prefix) + "://" + P("none.png");
        for (const auto& [step, mode] :
             {std::pair{"fu ressource \"r\" open \"" + item + "\" \"write\"\n", "write"},
              std::pair{"fs file \"" + std::string(prefix) + "://" + P("w.png") + "\" append \"x\"\n", "readWrite"},
              std::pair{"fs file \"" + item + "\" write (stream create 1)\n", "create"}})
            Run({mount + step, {}, "EArchiveException", std::string(cls) + ": " + mode + " is not supported!"});
        Run({mount + "fs file \"" + std::string(prefix) + "://" + P("w.gif") + "\" read\n",
             {},
             "Exception",
             "bitmap type: " + P("w.gif") + " = gif is unknown"});
    }
    Run({"al mount kiv overlay \"k\" \"file\" \"KT_UNKNOWN\"\n", {}, "Exception", "kivType KT_UNKNOWN is unknown!"});
    Run({"al mount kiv overlay \"k\" \"file\" \"1BPP\"\n", {}, "Exception", "kivType 1BPP is unknown!"});
    Run({"al mount png blend overlay \"b\" \"file\" \"" + P("none.png") + "\"\n",
         {},
         "EFOpenError",
         "Cannot open file \"" + P("none.png") + "\". No such file or directory"});
    Run({"al mount png overlay \"p\" \"nothing\"\n",
         {},
         "EArchiveManagerException",
         "Archive with prefix: nothing not found"});
    Run({"al mount kiv overlay \"k\" \"nothing\" \"KT_8BPP\"\n",
         {},
         "EArchiveManagerException",
         "Archive with prefix: nothing not found"});

    // The listing is the client's; the client cannot be unmounted under the
    // overlay.
    const std::string zip = "al mount \"zip\" \"z\" \"" + P("l.zip") +
                            "\" \"create\"\n"
                            "fs file \"z://w.png\" write (fs file \"" +
                            P("w.png") + "\" read)\n";
    // The overlay lists the client's item with the client's size, not the
    // size of the 10-byte legacy image it opens.
    const std::string pngSize = std::to_string(fs::file_size(P("w.png")));
    Run({zip + kiv +
             "al mount kiv overlay \"kz\" \"z\" \"KT_8BPP\"\n"
             "al list\n"
             "fs dir\n"
             "$simple $n = (stream size (fs file \"kz://w.png\" read))\n",
         {{"n", "10"}},
         {},
         {},
         {"kz: 1 Items", " " + pngSize + "b F z://w.png", " " + pngSize + "b F kz://w.png"}});
    Run({zip + "al mount png overlay \"pz\" \"z\"\nal unmount \"z\"\n",
         {},
         "EArchiveManagerException",
         "Archive with prefix: z is used by the archive with prefix: pz and can "
         "not be unmounted"});
}

// A picture identical to the background (of another size) blends to a
// fully clear PNG of the smaller size. The background was loaded at the
// mount, so replacing its file afterwards changes nothing.
TEST_F(OverlayMounts, PngOverlaysMountLinesAndABlendOfTheBackgroundItself)
{
    Magick("-size 3x2 xc:white " + P("bg.png"));
    Magick("-size 2x1 xc:white " + P("same.png"));
    Magick("-size 3x2 xc:black " + P("black.png"));
    Run(TScriptCase{"al mount png overlay \"p\" \"file\"\n"
                    "al mount png blend overlay \"b\" \"file\" \"" +
                        P("bg.png") +
                        "\"\n"
                        "al mount png color blend overlay \"c\" \"file\" 255 1 2 3\n"
                        "fs file \"" +
                        P("bg.png") + "\" write (fs file \"" + P("black.png") + "\" read)\nfs file \"" +
                        P("same-out.png") + "\" write (fs file \"b://" + P("same.png") + "\" read)\n",
                    {},
                    {},
                    {},
                    {"creating png archive overlay for file", "creating png blend archive overlay for file",
                     "creating png color blend archive overlay for file"}});
    EXPECT_EQ(MagickPixels(P("same-out.png")), "2 1: clear clear");
}

// A description holding a NUL is refused as malformed, as the text without
// the NUL is: the compiler takes a text ended by NUL and
// would compile the part before it. A description nests 256 elements deep
// (its root the first), one more is refused before its tree is built.
TEST_F(OverlayMounts, CompilerRefusesANulAndANestingPastItsBound)
{
    Write("nul.xml", std::string("<d size=\"5\"/>\0<<<< not xml", 26));
    Write("without.xml", "<d size=\"5\"/><<<< not xml");
    const auto nested = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += "<a>";
        for (int i = 0; i < depth; ++i)
            text += "</a>";
        return text;
    };
    Write("deepest.xml", nested(256));
    Write("deeper.xml", nested(257));
    const auto read = [&](const std::string& name) {
        return "al mount compiler overlay \"c\" \"file\"\n$simple $n = (stream size (fs file \"c://" + P(name) +
               "\" read))\n";
    };
    Run({
        {read("nul.xml"), {}, "JXUICEC_INVALID_DESCRIPTION[10]", "invalid description: a NUL character at 13"},
        {read("without.xml"),
         {},
         "JXUICEC_INVALID_DESCRIPTION[10]",
         "invalid description: Could not determine tag type at offset 14"},
        {read("deepest.xml"), {{"n", std::to_string(4 + 7 * 256)}}},
        {read("deeper.xml"),
         {},
         "JXUICEC_INVALID_DESCRIPTION[10]",
         "invalid description: elements nested deeper than 256"},
    });
}

TEST_F(OverlayMounts, CompilerOverlayLeavesAZipClientsItemAsItWas)
{
    const std::string description = "<dialog size='5'/>";
    Write("d.xml", description);
    const std::string zip = "al mount \"zip\" \"z\" \"" + P("d.zip") +
                            "\" \"create\"\n"
                            "fs file \"z://d.xml\" write (fs file \"" +
                            P("d.xml") +
                            "\" read)\n"
                            "al mount compiler overlay \"cz\" \"z\"\n";
    Run({"al mount compiler overlay \"c\" \"file\"\n"
         "$simple $n = (stream size (fs file \"c://" +
             P("d.xml") + "\" read))\n",
         {{"n", "5"}},
         {},
         {},
         {"creating compiler archive c overlay for file", "TJxUiCompilerArchive end compiling"}});
    // A writing mode is refused at the open, before the client's item is
    // opened, so the zip written out at the end holds the description as it
    // was.
    const struct {
        const char* step;
        const char* exception;
        const char* message;
    } steps[] = {
        {"fs file \"cz://d.xml\" read\n", "", ""},
        {"fu ressource \"r\" open \"cz://d.xml\" \"write\"\n", "EArchiveException",
         "TJxUiCompilerArchive: write is not supported!"},
        {"fs file \"cz://d.xml\" append \"x\"\n", "EArchiveException",
         "TJxUiCompilerArchive: readWrite is not supported!"},
        {"fs file \"cz://d.xml\" write (stream create 2)\n", "EArchiveException",
         "TJxUiCompilerArchive: create is not supported!"},
    };
    for (const auto& step : steps) {
        Run(TScriptCase{zip + step.step, {}, step.exception, step.message});
        k.Deinitialize();
        EXPECT_EQ(Shell("unzip -p " + P("d.zip") + " d.xml").second, description) << step.step;
    }
    // The description is decoded in code page 1252, so the UTF-8 bytes of
    // "\u20AC" reach the compiler as the three characters they stand for
    // there, which the stand-in hands back in UTF-8 behind their length.
    Write("euro.xml", "<dialog>\xE2\x82\xAC</dialog>");
    Write("broken.xml", "<dialog");
    Run({"al mount compiler overlay \"c\" \"file\"\n"
         "$simple $euro = (stream to byte string (fs file \"c://" +
             P("euro.xml") + "\" read))\n",
         {{"euro", "18000000" + Hex("<dialog>") + "C3A2E2809AC2AC" + Hex("</dialog>")}}});
    Run({"al mount compiler overlay \"c\" \"file\"\nfs file \"c://" + P("broken.xml") + "\" read\n",
         {},
         "JXUICEC_INVALID_DESCRIPTION[10]",
         "invalid description: Error parsing start element tag at offset 6",
         {"TJxUiCompilerArchive end compiling"}});
    // The compile protocol through the stand-in, which stays loaded here so
    // that its record of the buffers offered outlives each compiler object.
    void* standIn = dlopen((std::string(KESTRUN_LIB_DIR) + "/libjxUiCompiler.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(standIn, nullptr);
    const auto control = reinterpret_cast<decltype(&jxuisim_control)>(dlsym(standIn, "jxuisim_control"));
    const auto count = reinterpret_cast<decltype(&jxuisim_compile_count)>(dlsym(standIn, "jxuisim_compile_count"));
    const auto size =
        reinterpret_cast<decltype(&jxuisim_compile_buffer_size)>(dlsym(standIn, "jxuisim_compile_buffer_size"));
    control("reset", "");
    Write("fits.xml", "<dialog size='102400'/>");
    Write("big.xml", "<dialog size='102401'/>");
    Run(TScriptCase{"al mount compiler overlay \"c\" \"file\"\n"
                    "$simple $fits = (stream size (fs file \"c://" +
                        P("fits.xml") +
                        "\" read))\n"
                        "$simple $n = (stream size (fs file \"c://" +
                        P("big.xml") + "\" read))\n",
                    {{"fits", "102400"}, {"n", "102401"}}});
    EXPECT_EQ(count(), 3u);
    EXPECT_EQ(size(0), 102400);
    EXPECT_EQ(size(1), 102400);
    EXPECT_EQ(size(2), 102401);
    control("reset", "");
    dlclose(standIn);
}

} // namespace
} // namespace e2e
