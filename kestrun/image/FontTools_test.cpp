/*
 * Checks the attribute names in both directions, the exact error texts, the 256-character table
 * and the limits of rendering. The name tests need no font, whereas the rendering tests go through
 * fontconfig and FreeType and so need at least one usable font installed. They compare stream
 * sizes and errors, not pixels, because the glyph shapes depend on the fonts and the FreeType of
 * the machine.
 */
#include "image/FontTools.h"

#include "base/Exceptions.h"
#include "base/Text.h"

#include <gtest/gtest.h>

#include <string>

using namespace kestrun;

namespace {

std::string Message(const Exception& e)
{
    return Utf16ToUtf8(e.Message());
}

} // namespace

TEST(QelFont, NamesBothWays)
{
    // The loop bounds follow the enum values, so a value added to an enum needs its bound raised
    // here to be covered.
    for (int v = 0; v <= 3; ++v) {
        const auto style = static_cast<TFontStyle>(v);
        EXPECT_EQ(TQelFont::StringToFontStyle(TQelFont::FontStyleToString(style)), style);
    }
    for (int v = 0; v <= 6; ++v) {
        const auto quality = static_cast<TFontQuality>(v);
        EXPECT_EQ(TQelFont::StringToFontQuality(TQelFont::FontQualityToString(quality)), quality);
    }
    for (int v = 0; v <= 2; ++v) {
        const auto pitch = static_cast<TFontPitch>(v);
        EXPECT_EQ(TQelFont::StringToFontPitch(TQelFont::FontPitchToString(pitch)), pitch);
    }
    // The charset codes have gaps, so they are listed one by one instead of counted through.
    const int charsets[] = {0, 1, 2, 128, 129, 134, 136, 255, 130, 177, 178, 161, 162, 163, 222, 238, 204, 77, 186};
    for (int v : charsets) {
        const auto charset = static_cast<TFontCharset>(v);
        EXPECT_EQ(TQelFont::StringToFontCharset(TQelFont::FontCharsetToString(charset)), charset);
    }
    // A round trip can not notice two names swapped in a table, since both directions would agree;
    // these fixed pairs can.
    EXPECT_EQ(TQelFont::FontStyleToString(TFontStyle::fsStrikeOut), u"StrikeOut");
    EXPECT_EQ(TQelFont::FontQualityToString(TFontQuality::fqClearTypeNatural), u"ClearTypeNatural");
    EXPECT_EQ(TQelFont::FontPitchToString(TFontPitch::fpFixed), u"Fixed");
    EXPECT_EQ(TQelFont::FontCharsetToString(204), u"RUSSIAN");
    EXPECT_EQ(TQelFont::FontCharsetToString(1), u"DEFAULT");
}

TEST(QelFont, NamesIgnoreCase)
{
    EXPECT_EQ(TQelFont::StringToFontStyle(u"bold"), TFontStyle::fsBold);
    EXPECT_EQ(TQelFont::StringToFontStyle(u"STRIKEOUT"), TFontStyle::fsStrikeOut);
    EXPECT_EQ(TQelFont::StringToFontQuality(u"nonantialiased"), TFontQuality::fqNonAntialiased);
    EXPECT_EQ(TQelFont::StringToFontPitch(u"fixed"), TFontPitch::fpFixed);
    EXPECT_EQ(TQelFont::StringToFontCharset(u"Russian"), 204);
    EXPECT_EQ(TQelFont::StringToFontCharset(u"RUSSIAN"), 204);
    EXPECT_EQ(TQelFont::StringToFontCharset(u"default"), 1);
}

TEST(QelFont, UnknownNamesAndValues)
{
    struct Case {
        void (*call)();
        const char* message;
    };
    // The lambdas capture nothing and so convert to plain function pointers. The empty quality
    // name leaves two spaces in a row in its message, and each number used is one without a row in
    // its table.
    const Case cases[] = {
        {[] { TQelFont::StringToFontStyle(u"Heavy"); }, "TFontStyle: Heavy is unknown!"},
        {[] { TQelFont::StringToFontQuality(u""); }, "TFontQuality:  is unknown!"},
        {[] { TQelFont::StringToFontPitch(u"Wide"); }, "TFontPitch: Wide is unknown!"},
        {[] { TQelFont::StringToFontCharset(u"KLINGON"); }, "TFontCharset: KLINGON is unknown!"},
        {[] { TQelFont::FontStyleToString(static_cast<TFontStyle>(4)); }, "TFontStyle: 4 is unknown!"},
        {[] { TQelFont::FontQualityToString(static_cast<TFontQuality>(7)); }, "TFontQuality: 7 is unknown!"},
        {[] { TQelFont::FontPitchToString(static_cast<TFontPitch>(3)); }, "TFontPitch: 3 is unknown!"},
        {[] { TQelFont::FontCharsetToString(3); }, "TFontCharset: 3 is unknown!"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            // Records the failure and goes on, so the remaining cases still run.
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const Exception& e) {
            EXPECT_EQ(Message(e), c.message);
        }
    }
}

TEST(QelFont, AsciiTableHoldsEveryByteOnce)
{
    const std::u16string table = TQelFont::GenerateAsciiTable();
    ASSERT_EQ(table.size(), 256u);
    EXPECT_EQ(table[0], u'\0');
    // The character serves as the index as well: position 65 has to hold the character of byte 65.
    EXPECT_EQ(table[u'A'], u'A');
    EXPECT_EQ(table[0x80], u'\x20AC'); // the euro sign of the 8-bit code page
    EXPECT_EQ(table[255], u'\xFF');
}

TEST(QelFont, EmptyListAndOversizedGlyphsAreRefused)
{
    TQelFont font;
    EXPECT_THROW(font.Initialize(u"", u"DejaVu Sans", 12, 0, TFontQuality::fqDefault, TFontPitch::fpDefault, 1),
                 Exception);
    try {
        // 300 points at 96 dots per inch are 400 pixels to the em, which makes a W wider than the
        // 255 pixels a width byte can hold.
        font.Initialize(u"W", u"DejaVu Sans", 300, 0, TFontQuality::fqDefault, TFontPitch::fpDefault, 1);
        ADD_FAILURE() << "a glyph above 255 pixels was accepted";
    } catch (const Exception& e) {
        EXPECT_NE(Message(e).find("a width byte holds at most 255"), std::string::npos) << Message(e);
    }
    // Both calls raised before the members were assigned, so the font still has no image.
    EXPECT_TRUE(font.Image().IsNull());
}

TEST(QelFont, OneRowOfCells)
{
    TQelFont font;
    font.Initialize(u"ab", u"DejaVu Sans", 12, 0, TFontQuality::fqDefault, TFontPitch::fpDefault, 1);
    // One byte for each of the two characters.
    EXPECT_EQ(font.Widths()->Size(), 2);
    // A PNG signature alone takes 8 bytes, so the image has to hold more than that.
    EXPECT_GT(font.Image()->Size(), 8);
}
