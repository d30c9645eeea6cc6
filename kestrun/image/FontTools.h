#pragma once
// A system font rendered into a bitmap font: a PNG holding the glyphs of a
// list of characters in a grid of 16 columns, white on transparent, and one
// width byte per character.
//
// Fonts are matched with fontconfig (an unknown family gets fontconfig's
// substitute) and rasterised with FreeType at the size in points and 96 dots
// per inch, so the glyph pixels are FreeType's and differ from those of other
// text renderers.

#include "base/SmartPointer.h"
#include "base/Stream.h"

#include <cstdint>
#include <string>

namespace kestrun {

enum class TFontStyle : std::uint8_t { fsBold = 0, fsItalic = 1, fsUnderline = 2, fsStrikeOut = 3 };
// A set of styles: bit n stands for the style of value n.
using TFontStyles = std::uint8_t;
inline constexpr TFontStyles FontStyleBit(TFontStyle style)
{
    return TFontStyles(1u << static_cast<unsigned>(style));
}

enum class TFontQuality : std::uint8_t {
    fqDefault = 0,
    fqDraft = 1,
    fqProof = 2,
    fqNonAntialiased = 3,
    fqAntialiased = 4,
    fqClearType = 5,
    fqClearTypeNatural = 6,
};

enum class TFontPitch : std::uint8_t { fpDefault = 0, fpVariable = 1, fpFixed = 2 };

// The character-set codes of the fonts' attribute values.
using TFontCharset = std::uint8_t;

class TQelFont {
public:
    // Renders the characters with the font and replaces Image and Widths.
    // Widths are the glyphs' advances in pixels; one above 255 does not fit
    // its byte and raises. An empty list raises.
    void Initialize(const std::u16string& chars, const std::u16string& name, std::uint32_t size, TFontStyles styles,
                    TFontQuality quality, TFontPitch pitch, TFontCharset charset);

    // The glyph PNG: 16 columns of cells as wide as the widest glyph and as
    // high as the font's ascent plus descent; RGBA with 8 bits per channel,
    // alpha the largest of red, green and blue.
    const TSmartPointer<TStream>& Image() const { return m_image; }
    const TSmartPointer<TStream>& Widths() const { return m_widths; }

    // The characters of the bytes 0 to 255 in the 8-bit code page.
    static std::u16string GenerateAsciiTable();

    // Names by the attribute tables, ignoring case; an unknown name raises
    // "TFontStyle: <name> is unknown!" (and so on for the others).
    static TFontStyle StringToFontStyle(const std::u16string& name);
    static TFontQuality StringToFontQuality(const std::u16string& name);
    static TFontPitch StringToFontPitch(const std::u16string& name);
    static TFontCharset StringToFontCharset(const std::u16string& name);
    // The reverse; an unknown value raises the same message with its number.
    static std::u16string FontStyleToString(TFontStyle value);
    static std::u16string FontQualityToString(TFontQuality value);
    static std::u16string FontPitchToString(TFontPitch value);
    static std::u16string FontCharsetToString(TFontCharset value);

private:
    TSmartPointer<TStream> m_image;
    TSmartPointer<TStream> m_widths;
};

} // namespace kestrun
