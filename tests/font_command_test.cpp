// The font command driven through the exports: a system font rendered into
// a glyph PNG and a width table, read back by ImageMagick. Glyph pixels are
// FreeType's, so the checks are layout rules and relations between
// renderings, not pixels of another renderer.

#include "ScriptTable.h"

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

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

// One rendering: the width bytes and the glyph image as ImageMagick reads it.
struct TRendering {
    std::string widths;
    std::string png;
    int width = 0, height = 0;
    std::string colorType, bitDepth;
    std::string rgba; // 4 bytes a pixel, row by row

    int Max() const
    {
        int m = 0;
        for (unsigned char w : widths)
            m = std::max(m, int{w});
        return m;
    }
    int CellHeight() const { return height / 16; }
    const unsigned char* Pixel(int x, int y) const
    {
        return reinterpret_cast<const unsigned char*>(&rgba[(static_cast<std::size_t>(y) * width + x) * 4]);
    }
    // The RGBA bytes of the cell of one character.
    std::string Cell(int index) const
    {
        const int w = Max(), h = CellHeight();
        std::string cell;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                cell.append(reinterpret_cast<const char*>(Pixel((index % 16) * w + x, (index / 16) * h + y)), 4);
        return cell;
    }
    static bool Blank(const std::string& cell)
    {
        return std::all_of(cell.begin(), cell.end(), [](char c) { return c == 0; });
    }
};

class FontCommand : public ScriptTest {
protected:
    FontCommand()
    {
        const char* tmp = std::getenv("TMPDIR");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_dir = fs::path(tmp && *tmp ? tmp : "/tmp") / (std::string("font_") + info->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    ~FontCommand() override
    {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    std::string P(const std::string& name) const { return (m_dir / name).string(); }
    std::string Read(const std::string& name) const
    {
        std::ifstream in(P(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Runs "font create" with the arguments and reads both streams back.
    TRendering Render(const std::string& arguments)
    {
        Run(TScriptCase{"font create " + arguments + "\nfs file \"" + P("f.png") + "\" write $result.png\nfs file \"" +
                            P("f.wid") + "\" write $result.wid",
                        {{"cmdRes", "0"}}});
        TRendering r;
        r.widths = Read("f.wid");
        r.png = Read("f.png");
        std::istringstream info(
            Shell("identify -format '%w %h %[png:IHDR.color-type-orig] %[png:IHDR.bit-depth-orig]' " + P("f.png"))
                .second);
        info >> r.width >> r.height >> r.colorType >> r.bitDepth;
        r.rgba = Shell("convert " + P("f.png") + " -depth 8 rgba:-").second;
        return r;
    }

    fs::path m_dir;
};

const std::string kSans = "\"DejaVu Sans\" 12";

TEST_F(FontCommand, LayoutOfTheGlyphImage)
{
    const TRendering r = Render(kSans);
    ASSERT_EQ(r.widths.size(), 256u);
    EXPECT_EQ(r.width, 16 * r.Max());
    EXPECT_GT(r.CellHeight(), 0);
    EXPECT_EQ(r.height, 16 * r.CellHeight());
    EXPECT_EQ(r.colorType, "6"); // RGB with alpha
    EXPECT_EQ(r.bitDepth, "8");
    ASSERT_EQ(r.rgba.size(), static_cast<std::size_t>(r.width) * r.height * 4);
    // White on black, alpha the largest channel: in every pixel.
    int drawn = 0;
    for (int y = 0; y < r.height; ++y) {
        for (int x = 0; x < r.width; ++x) {
            const unsigned char* p = r.Pixel(x, y);
            ASSERT_EQ(p[3], std::max({p[0], p[1], p[2]})) << x << "," << y;
            if (p[3]) ++drawn;
        }
    }
    EXPECT_GT(drawn, 0);
    // A letter is drawn in its cell, a blank is not; byte 255 is its own
    // character (y with diaeresis: as wide as y, and not the cell of byte 0).
    EXPECT_FALSE(TRendering::Blank(r.Cell('A')));
    EXPECT_TRUE(TRendering::Blank(r.Cell(' ')));
    EXPECT_EQ(r.widths[255], r.widths['y']);
    EXPECT_FALSE(TRendering::Blank(r.Cell(255)));
    EXPECT_NE(r.Cell(255), r.Cell(0));
    EXPECT_NE(r.Cell(255), r.Cell('y'));
    // Widths follow the font: W is wider than i.
    EXPECT_GT(static_cast<unsigned char>(r.widths['W']), static_cast<unsigned char>(r.widths['i']));
}

TEST_F(FontCommand, OptionalParametersDefault)
{
    const TRendering plain = Render(kSans);
    const TRendering spelled = Render(kSans + " \"\" \"Default\" \"Default\" \"Default\"");
    EXPECT_EQ(plain.widths, spelled.widths);
    EXPECT_EQ(plain.png, spelled.png);
    EXPECT_EQ(plain.png, Render(kSans + " \"\"").png);
    EXPECT_EQ(plain.png, Render(kSans + " \"\" \"Default\"").png);
    EXPECT_EQ(plain.png, Render(kSans + " \"\" \"Default\" \"Default\"").png);
    // Proof and antialiased are the default grey rendering.
    EXPECT_EQ(plain.png, Render(kSans + " \"\" \"Antialiased\"").png);
    EXPECT_EQ(plain.png, Render(kSans + " \"\" \"Proof\"").png);
}

TEST_F(FontCommand, StylesQualitiesAndPitch)
{
    const TRendering regular = Render(kSans);
    const TRendering bold = Render(kSans + " \"Bold\"");
    int wider = 0;
    for (int i = 0; i < 256; ++i) {
        EXPECT_GE(static_cast<unsigned char>(bold.widths[i]), static_cast<unsigned char>(regular.widths[i])) << i;
        if (bold.widths[i] != regular.widths[i]) ++wider;
    }
    EXPECT_GT(wider, 0);
    // Style names: a list, any case, blanks around the commas; twice is once.
    EXPECT_EQ(Render(kSans + " \"Bold,Bold\"").png, bold.png);
    EXPECT_EQ(Render(kSans + " \"bold\"").png, bold.png);
    const TRendering boldItalic = Render(kSans + " \"Bold, italic\"");
    EXPECT_NE(boldItalic.png, bold.png);
    EXPECT_EQ(boldItalic.widths, Render(kSans + " \"italic,BOLD\"").widths);
    // Underline draws a bar even under a blank.
    const TRendering underlined = Render(kSans + " \"Underline\"");
    EXPECT_FALSE(TRendering::Blank(underlined.Cell(' ')));
    EXPECT_FALSE(TRendering::Blank(Render(kSans + " \"StrikeOut\"").Cell(' ')));
    // Monochrome: every channel is 0 or 255.
    for (const char* quality : {"NonAntialiased", "Draft"}) {
        const TRendering mono = Render(kSans + " \"\" \"" + quality + "\"");
        EXPECT_TRUE(std::all_of(mono.rgba.begin(), mono.rgba.end(), [](char c) {
            return c == 0 || static_cast<unsigned char>(c) == 255;
        })) << quality;
    }
    // Subpixel: coloured edges, alpha still the largest channel.
    for (const char* quality : {"ClearType", "ClearTypeNatural"}) {
        const TRendering lcd = Render(kSans + " \"\" \"" + quality + "\"");
        bool coloured = false;
        for (std::size_t i = 0; i + 3 < lcd.rgba.size(); i += 4) {
            const auto* p = reinterpret_cast<const unsigned char*>(&lcd.rgba[i]);
            if (p[0] != p[1] || p[1] != p[2]) coloured = true;
            ASSERT_EQ(p[3], std::max({p[0], p[1], p[2]}));
        }
        EXPECT_TRUE(coloured) << quality;
    }
    // A fixed pitch gives every printable character one width.
    const TRendering fixed = Render("\"monospace\" 12 \"\" \"Default\" \"Fixed\"");
    for (int c = 0x21; c < 0x7F; ++c)
        EXPECT_EQ(fixed.widths[c], fixed.widths[0x20]) << c;
    // Character sets in any case; an unknown family gets a substitute.
    EXPECT_EQ(Render(kSans + " \"\" \"Default\" \"Default\" \"Russian\"").widths.size(), 256u);
    EXPECT_EQ(Render(kSans + " \"\" \"Default\" \"Default\" \"RUSSIAN\"").widths.size(), 256u);
    EXPECT_EQ(Render("\"No Such Family\" 12").widths.size(), 256u);
    // A larger size gives larger cells.
    const TRendering large = Render("\"DejaVu Sans\" 24");
    EXPECT_GT(large.CellHeight(), regular.CellHeight());
    EXPECT_GT(large.Max(), regular.Max());
}

// The result kept in a struct variable holds both streams byte for byte,
// also after later commands have replaced "result".
TEST_F(FontCommand, ResultKeptInAStruct)
{
    const TRendering direct = Render(kSans);
    Run(TScriptCase{"font create " + kSans + "\n$struct $f = $result\nstr other\nfs file \"" + P("kept.png") +
                        "\" write $f.png\nfs file \"" + P("kept.wid") + "\" write $f.wid",
                    {{"cmdRes", "0"}}});
    EXPECT_EQ(Read("kept.png"), direct.png);
    EXPECT_EQ(Read("kept.wid"), direct.widths);
    EXPECT_EQ(Shell("identify -format '%w %h' " + P("kept.png")).second,
              std::to_string(direct.width) + " " + std::to_string(direct.height));
}

TEST_F(FontCommand, UnknownNamesAndOversizedGlyphs)
{
    Run({
        {"font create " + kSans + " \"Heavy\"", {}, "Exception", "TFontStyle: Heavy is unknown!"},
        {"font create " + kSans + " \"Bold, \"", {}, "Exception", "TFontStyle:  is unknown!"},
        {"font create " + kSans + " \"\" \"Smooth\"", {}, "Exception", "TFontQuality: Smooth is unknown!"},
        {"font create " + kSans + " \"\" \"Default\" \"Wide\"", {}, "Exception", "TFontPitch: Wide is unknown!"},
        {"font create " + kSans + " \"\" \"Default\" \"Default\" \"Klingon\"",
         {},
         "Exception",
         "TFontCharset: Klingon is unknown!"},
        // A glyph wider than 255 pixels does not fit its width byte.
        {"font create \"DejaVu Sans\" 300",
         {},
         "Exception",
         "TQelFont: the glyph of character $0023 is 335 pixels wide; a width byte holds at most 255"},
    });
}

} // namespace
} // namespace e2e
