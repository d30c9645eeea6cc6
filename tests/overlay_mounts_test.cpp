// The converting overlay mounts through the exports: pictures made by
// ImageMagick in a folder and in a zip mount, opened through kiv and PNG
// overlays (the PNGs read back by ImageMagick), the refusals with their
// messages, the client's listing showing through, and dialog descriptions
// compiled by the compiler stand-in.

#include "ScriptTable.h"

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

std::string Hex(const std::string& bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string hex;
    for (unsigned char b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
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

// The same white-and-clear picture in every format the overlays load, in
// the folder and in a zip, as grey levels and as alpha.
TEST_F(OverlayMounts, PicturesOfEveryFormatOverTheFolderAndAZip)
{
    const std::string clear = "-size 2x1 xc:none -fill white -draw 'point 0,0' ";
    Magick("-size 2x1 xc:white PNG24:" + P("rgb8.png"));
    Magick("-size 2x1 xc:white -depth 16 PNG48:" + P("rgb16.png"));
    Magick(clear + "PNG32:" + P("rgba8.png"));
    Magick(clear + "-depth 16 PNG64:" + P("rgba16.png"));
    Magick(clear + "PNG8:" + P("palette.png"));
    Magick("-size 2x1 xc:white -quality 100 " + P("white.jpg"));
    Magick("-size 2x1 xc:white BMP3:" + P("white.bmp"));
    Write("white.img", std::string("\x01\x00\x02\x00\x01\x00\x01\x00\x00\x00", 10));
    const struct {
        const char* name;
        const char* alpha;
    } cases[] = {{"rgb8.png", "FFFF"},    {"rgb16.png", "FFFF"}, {"rgba8.png", "FF00"}, {"rgba16.png", "FF00"},
                 {"palette.png", "FF00"}, {"white.jpg", "FFFF"}, {"white.bmp", "FFFF"}, {"white.img", "FFFF"}};
    for (const auto& c : cases) {
        const std::string copy = "al mount \"zip\" \"z\" \"" + P("p.zip") +
                                 "\" \"create\"\n"
                                 "fs file \"z://" +
                                 c.name + "\" write (fs file \"" + P(c.name) + "\" read)\n";
        for (const std::string& item : {"file:" + P(c.name), std::string("z:") + c.name}) {
            const std::string client = item.substr(0, item.find(':'));
            const std::string name = item.substr(item.find(':') + 1);
            const std::string mounts = copy + "al mount kiv overlay \"a\" \"" + client +
                                       "\" \"KT_8BPP_ALPHA\"\n"
                                       "al mount kiv overlay \"g\" \"" +
                                       client + "\" \"KT_8BPP\"\n";
            EXPECT_EQ(Through(mounts, "a://" + name), std::string("0300020001000800") + c.alpha) << item;
            EXPECT_EQ(Through(mounts, "g://" + name).substr(16, 2), "FF") << item;
        }
    }
}

TEST_F(OverlayMounts, RefusalsAndTheClientsListing)
{
    Magick("-size 2x1 xc:white " + P("w.png"));
    Write("w.gif", "GIF89a");
    const std::string kiv = "al mount kiv overlay \"k\" \"file\" \"KT_8BPP\"\n";
    const std::string png = "al mount png overlay \"p\" \"file\"\n";
    const std::string blend = "al mount png blend overlay \"b\" \"file\" \"" + P("w.png") + "\"\n";
    const std::string color = "al mount png color blend overlay \"c\" \"file\" 255 1 2 3\n";
    for (const auto& [mount, prefix, cls] :
         {std::tuple{kiv, "k", "TKivArchive"}, std::tuple{png, "p", "TPngArchive"},
          std::tuple{blend, "b", "TPngBlendArchive"}, std::tuple{color, "c", "TPngColorBlendArchive"}}) {
        const std::string item = std::string(prefix) + "://" + P("w.png");
        Run({mount + "fs file \"" + item + "\" append \"x\"\n",
             {},
             "EArchiveException",
             std::string(cls) + ": readWrite is not supported!"});
        Run({mount + "fs file \"" + item + "\" write (stream create 1)\n",
             {},
             "EArchiveException",
             std::string(cls) + ": create is not supported!"});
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
    Run({zip + kiv +
             "al mount kiv overlay \"kz\" \"z\" \"KT_8BPP\"\n"
             "al list\n",
         {},
         {},
         {},
         {"kz: 1 Items"}});
    Run({zip + "al mount png overlay \"pz\" \"z\"\nal unmount \"z\"\n",
         {},
         "EArchiveManagerException",
         "Archive with prefix: z is used by the archive with prefix: pz and can "
         "not be unmounted"});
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

TEST_F(OverlayMounts, PngOverlaysReadBackByImageMagick)
{
    Magick("-size 2x1 xc:red " + P("red.png"));
    Magick("-size 3x2 xc:white " + P("bg.png"));
    Magick("-size 2x1 xc:white " + P("same.png"));
    Magick("-size 2x1 xc:white -fill black -draw 'point 1,0' " + P("dot.png"));
    Magick("-size 1x1 xc:none PNG32:" + P("clear.png"));
    const auto save = [&](const std::string& from, const std::string& to) {
        return "fs file \"" + P(to) + "\" write (fs file \"" + from + "\" read)\n";
    };
    Run(TScriptCase{"al mount png overlay \"p\" \"file\"\n"
                    "al mount png blend overlay \"b\" \"file\" \"" +
                        P("bg.png") +
                        "\"\n"
                        "al mount png color blend overlay \"c\" \"file\" 255 1 2 3\n" +
                        save("p://" + P("red.png"), "p.png") + save("b://" + P("same.png"), "same-out.png") +
                        save("b://" + P("dot.png"), "dot-out.png") + save("c://" + P("clear.png"), "c.png"),
                    {},
                    {},
                    {},
                    {"creating png archive overlay for file", "creating png blend archive overlay for file",
                     "creating png color blend archive overlay for file"}});
    EXPECT_EQ(MagickSize(P("p.png")), "2 1");
    EXPECT_EQ(MagickRgba(P("p.png")), "FF0000FFFF0000FF");
    // Identical to the background: fully transparent, of the smaller size.
    EXPECT_EQ(MagickSize(P("same-out.png")), "2 1");
    EXPECT_EQ(Hex(Shell("convert " + P("same-out.png") + " -alpha extract -depth 8 gray:-").second), "0000");
    EXPECT_EQ(MagickRgba(P("dot-out.png")).substr(8), "000000FF");
    EXPECT_EQ(MagickRgba(P("dot-out.png")).substr(6, 2), "00");
    // A clear pixel takes the colour given as A, R, G, B.
    EXPECT_EQ(MagickRgba(P("c.png")), "010203FF");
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
    for (const std::string& step :
         {std::string("fs file \"cz://d.xml\" read\n"), std::string("fs file \"cz://d.xml\" append \"x\"\n"),
          std::string("fs file \"cz://d.xml\" write (stream create 2)\n")})
        Run(TScriptCase{zip + step +
                            "$simple $back = (stream to byte string (fs file "
                            "\"z://d.xml\" read))\n",
                        {{"back", Hex(description)}}});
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
                    "$simple $fits = (stream size (fs file \"c://" + P("fits.xml") + "\" read))\n"
                    "$simple $n = (stream size (fs file \"c://" + P("big.xml") + "\" read))\n",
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
