/*
 * Turns a list of characters into one glyph sheet and a stream of advance widths, and converts the
 * font attributes to and from their names. Initialize drives the work: MatchFace lets fontconfig
 * pick a font file, TFreeType opens it, a first pass over the characters measures them and a
 * second draws them into a TCanvas, which SaveGlyphPng turns into PNG bytes. The measuring has to
 * come first because the widest advance sets the size of the cells and so of the canvas. The
 * fontconfig configuration is shared by the whole process and used under a lock, while the
 * FreeType library and face belong to a single call.
 */
#include "image/FontTools.h"

#include "base/Exceptions.h"
#include "base/Text.h"

#include "ShownText.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H
#include FT_LCD_FILTER_H
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace kestrun {

namespace {

// ---- name tables ----

template <class T>
struct TNamed {
    const char16_t* name;
    T value;
};

const TNamed<TFontStyle> kStyles[] = {{u"Bold", TFontStyle::fsBold},
                                      {u"Italic", TFontStyle::fsItalic},
                                      {u"Underline", TFontStyle::fsUnderline},
                                      {u"StrikeOut", TFontStyle::fsStrikeOut}};

const TNamed<TFontQuality> kQualities[] = {{u"Default", TFontQuality::fqDefault},
                                           {u"Draft", TFontQuality::fqDraft},
                                           {u"Proof", TFontQuality::fqProof},
                                           {u"NonAntialiased", TFontQuality::fqNonAntialiased},
                                           {u"Antialiased", TFontQuality::fqAntialiased},
                                           {u"ClearType", TFontQuality::fqClearType},
                                           {u"ClearTypeNatural", TFontQuality::fqClearTypeNatural}};

const TNamed<TFontPitch> kPitches[] = {
    {u"Default", TFontPitch::fpDefault}, {u"Variable", TFontPitch::fpVariable}, {u"Fixed", TFontPitch::fpFixed}};

struct TCharsetRow {
    const char16_t* name;
    TFontCharset value;
    // The language fontconfig is asked to cover; none for the sets that
    // name no script of their own.
    const char* language;
};

// clang-format off
const TCharsetRow kCharsets[] = {
    {u"ANSI", 0, nullptr},         {u"DEFAULT", 1, nullptr},     {u"SYMBOL", 2, nullptr},
    {u"SHIFTJIS", 128, "ja"},      {u"HANGEUL", 129, "ko"},      {u"GB2312", 134, "zh-cn"},
    {u"CHINESEBIG5", 136, "zh-tw"}, {u"OEM", 255, nullptr},      {u"JOHAB", 130, "ko"},
    {u"HEBREW", 177, "he"},        {u"ARABIC", 178, "ar"},       {u"GREEK", 161, "el"},
    {u"TURKISH", 162, "tr"},       {u"VIETNAMESE", 163, "vi"},   {u"THAI", 222, "th"},
    {u"EASTEUROPE", 238, "pl"},    {u"RUSSIAN", 204, "ru"},      {u"MAC", 77, nullptr},
    {u"BALTIC", 186, "lt"},
};
// clang-format on

template <class T, std::size_t N>
T FromName(const TNamed<T> (&table)[N], const char16_t* prefix, const std::u16string& name)
{
    for (const auto& row : table) {
        if (AnsiSameText(name, row.name)) return row.value;
    }
    // An empty name equals no row either, so it ends here and the message shows nothing between
    // the prefix and "is unknown!".
    throw Exception(std::u16string(prefix) + shown_text::Shown(name) + u" is unknown!");
}

// Compares the value stored in each row, not the row's position, so the tables may be in any
// order. A number cast to the enum without a row, such as style 4, falls through to the exception.
template <class T, std::size_t N>
std::u16string ToName(const TNamed<T> (&table)[N], const char16_t* prefix, T value)
{
    for (const auto& row : table) {
        if (row.value == value) return row.name;
    }
    throw Exception(std::u16string(prefix) + UIntToStr(static_cast<unsigned>(value)) + u" is unknown!");
}

// Returns null for a code without a row. MatchFace then asks for no language, while
// FontCharsetToString raises.
const TCharsetRow* CharsetRow(TFontCharset value)
{
    for (const auto& row : kCharsets) {
        if (row.value == value) return &row;
    }
    return nullptr;
}

// ---- font matching ----

// The fontconfig configuration, loaded once for the process and released
// when the library goes.
class TFontConfig {
public:
    // A failed load leaves a null pointer instead of raising; FontConfig checks for it.
    TFontConfig() : m_config(FcInitLoadConfigAndFonts()) {}
    ~TFontConfig()
    {
        if (m_config) FcConfigDestroy(m_config);
    }
    TFontConfig(const TFontConfig&) = delete;
    TFontConfig& operator=(const TFontConfig&) = delete;
    FcConfig* Get() const { return m_config; }

private:
    FcConfig* m_config;
};

// The local static is built on the first call, and the language makes that safe between threads. A
// failed load is kept too, so later calls raise again without another attempt.
FcConfig* FontConfig()
{
    static const TFontConfig config;
    if (!config.Get()) throw Exception(u"TQelFont: the fontconfig configuration could not be loaded");
    return config.Get();
}

// What fontconfig chose, copied out of its pattern. The initial values stay in place when the
// match has no such property, so a face of unknown weight counts as regular and one of unknown
// slant as upright.
struct TMatchedFace {
    std::string file;
    int index = 0;
    int weight = FC_WEIGHT_REGULAR;
    int slant = FC_SLANT_ROMAN;
};

// Builds a pattern from the wishes, lets fontconfig complete it and reads the best match. Bold and
// italic take part in the matching; underline and strike-out do not, since Initialize draws them
// as bars.
TMatchedFace MatchFace(const std::u16string& name, TFontStyles styles, TFontPitch pitch, TFontCharset charset)
{
    static std::mutex lock;
    // fontconfig takes the family ended by NUL: a name holding one would
    // match the family of the part before it.
    if (name.find(u'\0') != std::u16string::npos)
        throw Exception(u"TQelFont: the font name holds a NUL character at " + UIntToStr(name.find(u'\0')));
    // The lock covers the first load of the configuration as well as the matching, so one thread
    // at a time works with the shared FcConfig.
    const std::lock_guard<std::mutex> guard(lock);
    FcConfig* config = FontConfig();
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) throw Exception(u"TQelFont: out of memory");
    const std::string family = Utf16ToUtf8(name);
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT,
                        (styles & FontStyleBit(TFontStyle::fsBold)) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT,
                        (styles & FontStyleBit(TFontStyle::fsItalic)) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // Spacing is a preference that fontconfig weighs against the others. Default and variable
    // pitch add nothing to the pattern.
    if (pitch == TFontPitch::fpFixed) FcPatternAddInteger(pattern, FC_SPACING, FC_MONO);
    if (const TCharsetRow* row = CharsetRow(charset); row && row->language) {
        FcLangSet* languages = FcLangSetCreate();
        FcLangSetAdd(languages, reinterpret_cast<const FcChar8*>(row->language));
        // The pattern keeps its own copy of the language set, so the local one is released
        // straight away.
        FcPatternAddLangSet(pattern, FC_LANG, languages);
        FcLangSetDestroy(languages);
    }
    // FcFontMatch expects both substitutions to have been done, the configuration's rules first
    // and then the defaults for whatever is still unset.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    // The request is released before the result is tested, so the exception below does not leak
    // it.
    FcPatternDestroy(pattern);
    if (!match) throw Exception(u"TQelFont: no font matches " + shown_text::Shown(name));
    TMatchedFace face;
    FcChar8* file = nullptr;
    // The string returned here belongs to the match, so it is copied into face.file before the
    // match is destroyed.
    if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
        face.file = reinterpret_cast<const char*>(file);
    }
    // The index selects the face inside a file that holds several. Weight and slant tell
    // Initialize which styles the face already has.
    FcPatternGetInteger(match, FC_INDEX, 0, &face.index);
    FcPatternGetInteger(match, FC_WEIGHT, 0, &face.weight);
    FcPatternGetInteger(match, FC_SLANT, 0, &face.slant);
    FcPatternDestroy(match);
    if (face.file.empty())
        throw Exception(u"TQelFont: the font matched for " + shown_text::Shown(name) + u" has no file");
    return face;
}

// ---- FreeType ----

class TFreeType {
public:
    TFreeType()
    {
        if (FT_Init_FreeType(&library) != 0) throw Exception(u"TQelFont: FreeType could not be started");
    }
    ~TFreeType()
    {
        // The face goes before the library: FT_Done_FreeType also discards the faces opened from
        // it, and releasing one afterwards would touch freed memory.
        if (face) FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
    TFreeType(const TFreeType&) = delete;
    TFreeType& operator=(const TFreeType&) = delete;

    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

enum class TRenderKind { Mono, Grey, Subpixel };

// Draft and NonAntialiased give one-bit glyphs and both ClearType values give subpixel ones;
// Default, Proof and Antialiased share the grey rendering.
TRenderKind RenderKind(TFontQuality quality)
{
    switch (quality) {
    case TFontQuality::fqDraft:
    case TFontQuality::fqNonAntialiased:
        return TRenderKind::Mono;
    case TFontQuality::fqClearType:
    case TFontQuality::fqClearTypeNatural:
        return TRenderKind::Subpixel;
    default:
        return TRenderKind::Grey;
    }
}

// FreeType measures in 1/64 pixel. This rounds up: 64 gives 1 and 65 gives 2.
int CeilPixels(FT_Pos value)
{
    return static_cast<int>((value + 63) >> 6);
}
// Rounds to the nearest pixel, halves upwards: 95 gives 1 and 96 gives 2.
int RoundPixels(FT_Pos value)
{
    return static_cast<int>((value + 32) >> 6);
}

// The RGB pixels of the glyph image; alpha is derived when it is saved.
struct TCanvas {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb; // 3 bytes a pixel

    // Keeps the larger value of each channel, so a bar crossing a glyph never darkens it. The
    // position is not checked here; callers test it with TCell::Contains first. In a canvas 100
    // pixels wide, x 5 and y 2 start at byte (2 * 100 + 5) * 3 = 615.
    void Max(int x, int y, std::uint8_t r, std::uint8_t g, std::uint8_t b)
    {
        std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + x) * 3];
        p[0] = std::max(p[0], r);
        p[1] = std::max(p[1], g);
        p[2] = std::max(p[2], b);
    }
};

// The clip rectangle of one cell.
struct TCell {
    int left, top, right, bottom;
    // Right and bottom are exclusive, so neighbouring cells share no pixel.
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

// Copies a rendered glyph onto the canvas with its top left pixel at originX, originY, cutting off
// whatever leaves the cell.
void DrawBitmap(TCanvas& canvas, const TCell& cell, const FT_Bitmap& bitmap, int originX, int originY)
{
    const int rows = static_cast<int>(bitmap.rows);
    const int pitch = bitmap.pitch < 0 ? -bitmap.pitch : bitmap.pitch;
    const bool subpixel = bitmap.pixel_mode == FT_PIXEL_MODE_LCD;
    // The width of an LCD bitmap counts subpixels, three to a pixel: 30 means 10 columns.
    const int columns = static_cast<int>(bitmap.width) / (subpixel ? 3 : 1);
    for (int row = 0; row < rows; ++row) {
        // With a negative pitch the rows are stored bottom up. For 4 rows and a pitch of -8, the
        // top row starts at byte 3 * 8 = 24.
        const std::uint8_t* line =
            bitmap.buffer + static_cast<std::ptrdiff_t>(bitmap.pitch < 0 ? rows - 1 - row : row) * pitch;
        for (int column = 0; column < columns; ++column) {
            const int x = originX + column;
            const int y = originY + row;
            // Slanted or overhanging glyphs can reach past their advance; without this test they
            // would mark the next cell or index outside the canvas.
            if (!cell.Contains(x, y)) continue;
            switch (bitmap.pixel_mode) {
            case FT_PIXEL_MODE_MONO:
                // Eight pixels share a byte, the leftmost in the highest bit: column 10 is bit 5
                // of byte 1.
                if ((line[column >> 3] >> (7 - (column & 7))) & 1) canvas.Max(x, y, 255, 255, 255);
                break;
            case FT_PIXEL_MODE_GRAY: {
                const std::uint8_t v = line[column];
                canvas.Max(x, y, v, v, v);
                break;
            }
            case FT_PIXEL_MODE_LCD:
                canvas.Max(x, y, line[3 * column], line[3 * column + 1], line[3 * column + 2]);
                break;
            default:
                break;
            }
        }
    }
}

void DrawBar(TCanvas& canvas, const TCell& cell, int left, int width, int top, int thickness)
{
    for (int y = top; y < top + thickness; ++y) {
        for (int x = left; x < left + width; ++x) {
            if (cell.Contains(x, y)) canvas.Max(x, y, 255, 255, 255);
        }
    }
}

// libpng hands over the file in pieces. The vector registered with png_set_write_fn collects them
// in order.
void WritePngBytes(png_structp png, png_bytep data, png_size_t count)
{
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + count);
}

// An empty function is needed because libpng replaces a null one with its default, which treats
// the io pointer as a FILE.
void FlushNothing(png_structp) {}

// libpng requires that an error handler does not return. The jump lands in EncodeRgbaPng, which
// reports false; the message text is dropped.
void OnPngError(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}
void OnPngWarning(png_structp, png_const_charp) {}

// libpng reports failures by longjmp; nothing with a destructor lives
// between the setjmp and the calls that may jump.
bool EncodeRgbaPng(std::vector<std::uint8_t>& out, std::vector<png_bytep>& rows, int width, int height)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // A missing info struct and a later jump share this cleanup. The setjmp has to run before the
    // first call that can fail in libpng, and out may hold part of a file when false is returned.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, &out, WritePngBytes, FlushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

std::vector<std::uint8_t> SaveGlyphPng(const TCanvas& canvas)
{
    const std::size_t rowBytes = static_cast<std::size_t>(canvas.width) * 4;
    std::vector<std::uint8_t> rgba(rowBytes * static_cast<std::size_t>(canvas.height));
    for (std::size_t i = 0, n = static_cast<std::size_t>(canvas.width) * canvas.height; i < n; ++i) {
        const std::uint8_t* s = &canvas.rgb[3 * i];
        std::uint8_t* d = &rgba[4 * i];
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        // Untouched pixels are black and so become fully transparent, while a grey edge of 128
        // becomes 128, 128, 128 with alpha 128.
        d[3] = std::max({s[0], s[1], s[2]});
    }
    std::vector<png_bytep> rows(static_cast<std::size_t>(canvas.height));
    // The row pointers point into rgba, which must keep its size until the encoding is done.
    for (int y = 0; y < canvas.height; ++y)
        rows[static_cast<std::size_t>(y)] = &rgba[rowBytes * y];
    std::vector<std::uint8_t> out;
    if (!EncodeRgbaPng(out, rows, canvas.width, canvas.height)) {
        throw Exception(u"TQelFont: the glyph image could not be encoded as PNG");
    }
    return out;
}

} // namespace

// The members are replaced only at the very end, so a call that raises leaves the previous image
// and widths in place.
void TQelFont::Initialize(const std::u16string& chars, const std::u16string& name, std::uint32_t size,
                          TFontStyles styles, TFontQuality quality, TFontPitch pitch, TFontCharset charset)
{
    if (chars.empty()) throw Exception(u"TQelFont: no characters to render");
    if (size == 0 || size > 0xFFFF) throw Exception(u"TQelFont: font size " + UIntToStr(size) + u" is out of range");
    const TMatchedFace matched = MatchFace(name, styles, pitch, charset);

    // Its destructor releases face and library on each way out, including the exceptions below.
    TFreeType ft;
    if (FT_New_Face(ft.library, matched.file.c_str(), matched.index, &ft.face) != 0) {
        throw Exception(u"TQelFont: the font file " + Utf8ToUtf16(matched.file) + u" could not be opened");
    }
    FT_Face face = ft.face;
    // The size is passed in 1/64 point: 12 becomes 768, which at 96 dots per inch makes 16 pixels
    // to the em. The zero width means the same as the height.
    if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(size) * 64, 96, 96) != 0) {
        throw Exception(u"TQelFont: the font can not be set to size " + UIntToStr(size));
    }
    // Styles the matched face lacks are made from the regular one.
    const bool emboldenGlyphs = (styles & FontStyleBit(TFontStyle::fsBold)) && matched.weight < FC_WEIGHT_DEMIBOLD;
    // An oblique match already leans, so only an upright face is sheared.
    const bool slantGlyphs = (styles & FontStyleBit(TFontStyle::fsItalic)) && matched.slant == FC_SLANT_ROMAN;
    if (slantGlyphs) {
        // The face keeps the transform and applies it at each later load. A point 100 units above
        // the baseline moves about 21 to the right; the advance has no vertical part and stays as
        // it was.
        FT_Matrix shear{0x10000, 0x0366A, 0, 0x10000}; // x' = x + 0.2126 y
        FT_Set_Transform(face, &shear, nullptr);
    }

    const TRenderKind kind = RenderKind(quality);
    FT_Int32 loadFlags = FT_LOAD_DEFAULT;
    FT_Render_Mode renderMode = FT_RENDER_MODE_NORMAL;
    // The load target picks the hinting and the render mode picks the bitmap format; the two have
    // to be chosen together for the hinting to suit the pixels.
    switch (kind) {
    case TRenderKind::Mono:
        loadFlags |= FT_LOAD_TARGET_MONO;
        renderMode = FT_RENDER_MODE_MONO;
        break;
    case TRenderKind::Subpixel:
        loadFlags |= FT_LOAD_TARGET_LCD;
        renderMode = FT_RENDER_MODE_LCD;
        FT_Library_SetLcdFilter(ft.library, FT_LCD_FILTER_DEFAULT);
        break;
    case TRenderKind::Grey:
        loadFlags |= FT_LOAD_TARGET_NORMAL;
        break;
    }

    // The scale turns font units into 1/64 pixel. With 2048 units to the em and 16 pixels, an
    // ascender of 1900 becomes 950 and rounds up to 15 pixels.
    const FT_Fixed yScale = face->size->metrics.y_scale;
    const int ascent = CeilPixels(FT_MulFix(face->ascender, yScale));
    // The descender is negative below the baseline, so it is negated to give a height.
    const int descent = CeilPixels(FT_MulFix(-face->descender, yScale));
    const int h = ascent + descent;

    // Loads one UTF-16 unit into the face's single glyph slot, overwriting the glyph before it.
    // Both passes use it, so the widths are measured on the same emboldened glyph that is drawn.
    auto load = [&](char16_t c) {
        // A character the face lacks loads the face's missing-glyph shape and is no error here.
        if (FT_Load_Char(face, c, loadFlags) != 0) {
            throw Exception(u"TQelFont: the glyph of character $" + IntToHex(c, 4) + u" could not be loaded");
        }
        if (emboldenGlyphs) FT_GlyphSlot_Embolden(face->glyph);
    };

    // The widths first: they fix the cell width.
    auto widths = MakeSmart<TMemoryStream>();
    std::vector<int> advance(chars.size());
    int w = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        load(chars[i]);
        const int width = std::max(0, RoundPixels(face->glyph->advance.x));
        // Tested before the narrowing below, where 256 would turn into 0.
        if (width > 255) {
            throw Exception(u"TQelFont: the glyph of character $" + IntToHex(chars[i], 4) + u" is " + IntToStr(width) +
                            u" pixels wide; a width byte holds at most 255");
        }
        advance[i] = width;
        const auto byte = static_cast<std::uint8_t>(width);
        widths->WriteBuffer(&byte, 1);
        w = std::max(w, width);
    }
    // Such a font would give a canvas without pixels.
    if (w == 0 || h <= 0) throw Exception(u"TQelFont: the font gives glyphs of no size");

    // Rounds up to whole rows: 16 characters need one row, 17 need two.
    const int rows = static_cast<int>((chars.size() + 15) / 16);
    TCanvas canvas;
    // The sheet keeps its 16 columns for short lists too, so two characters with a widest advance
    // of 10 still give 160 pixels.
    canvas.width = 16 * w;
    canvas.height = rows * h;
    canvas.rgb.assign(static_cast<std::size_t>(canvas.width) * static_cast<std::size_t>(canvas.height) * 3, 0);

    // Bars at the face's metrics: the underline centred at its position below
    // the baseline, the strike-out from the OS/2 table or a third of the
    // ascent above it.
    const int lineThickness = std::max(1, RoundPixels(FT_MulFix(face->underline_thickness, yScale)));
    // Font coordinates grow upwards and canvas rows downwards, hence the sign: a scaled position
    // of -65 rounds to -1 and puts the centre one pixel below the baseline.
    const int underlineCentre = -RoundPixels(FT_MulFix(face->underline_position, yScale));
    // The distance from the baseline up to the top edge of the bar. An ascent of 15 and a
    // thickness of 1 give 5.
    int strikeTop = ascent / 3 + lineThickness / 2;
    int strikeThickness = lineThickness;
    // FreeType marks an absent OS/2 table with version 0xFFFF. Size and position are taken over
    // separately, each only when positive, so one may come from the table and the other from the
    // fallback.
    if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
        os2 && os2->version != 0xFFFF) {
        if (os2->yStrikeoutSize > 0) strikeThickness = std::max(1, RoundPixels(FT_MulFix(os2->yStrikeoutSize, yScale)));
        if (os2->yStrikeoutPosition > 0) strikeTop = RoundPixels(FT_MulFix(os2->yStrikeoutPosition, yScale));
    }

    for (std::size_t i = 0; i < chars.size(); ++i) {
        // Cells fill from left to right, then downwards: character 18 lies in column 2 of row 1,
        // both counted from 0.
        const int left = static_cast<int>(i % 16) * w;
        const int top = static_cast<int>(i / 16) * h;
        const TCell cell{left, top, left + w, top + h};
        const int baseline = top + ascent;
        // Loaded again because the slot still holds the last glyph measured or drawn.
        load(chars[i]);
        // A glyph that can not be rendered leaves its cell empty instead of raising; its bars are
        // still drawn.
        if (FT_Render_Glyph(face->glyph, renderMode) == 0) {
            const FT_GlyphSlot slot = face->glyph;
            // bitmap_top counts upwards from the baseline to the bitmap's first row: with the
            // baseline at 15 and a top of 12 the glyph starts at row 3.
            DrawBitmap(canvas, cell, slot->bitmap, left + slot->bitmap_left, baseline - slot->bitmap_top);
        }
        // The bars span the character's own advance, not the cell, so a narrow character gets a
        // short bar.
        if (styles & FontStyleBit(TFontStyle::fsUnderline)) {
            DrawBar(canvas, cell, left, advance[i], baseline + underlineCentre - lineThickness / 2, lineThickness);
        }
        if (styles & FontStyleBit(TFontStyle::fsStrikeOut)) {
            DrawBar(canvas, cell, left, advance[i], baseline - strikeTop, strikeThickness);
        }
    }

    auto image = MakeSmart<TMemoryStream>();
    image->WriteBuffer(SaveGlyphPng(canvas));
    m_image = image;
    m_widths = widths;
}

std::u16string TQelFont::GenerateAsciiTable()
{
    std::u16string table;
    // The counter is an int because an unsigned char could never reach 256 and the loop would not
    // end.
    for (int i = 0; i < 256; ++i)
        table += AnsiCharToUtf16(static_cast<unsigned char>(i));
    return table;
}

TFontStyle TQelFont::StringToFontStyle(const std::u16string& name)
{
    return FromName(kStyles, u"TFontStyle: ", name);
}

TFontQuality TQelFont::StringToFontQuality(const std::u16string& name)
{
    return FromName(kQualities, u"TFontQuality: ", name);
}

TFontPitch TQelFont::StringToFontPitch(const std::u16string& name)
{
    return FromName(kPitches, u"TFontPitch: ", name);
}

// Searches by itself because the charset rows carry a language and do not fit the TNamed tables
// that FromName takes.
TFontCharset TQelFont::StringToFontCharset(const std::u16string& name)
{
    for (const auto& row : kCharsets) {
        if (AnsiSameText(name, row.name)) return row.value;
    }
    throw Exception(u"TFontCharset: " + shown_text::Shown(name) + u" is unknown!");
}

std::u16string TQelFont::FontStyleToString(TFontStyle value)
{
    return ToName(kStyles, u"TFontStyle: ", value);
}

std::u16string TQelFont::FontQualityToString(TFontQuality value)
{
    return ToName(kQualities, u"TFontQuality: ", value);
}

std::u16string TQelFont::FontPitchToString(TFontPitch value)
{
    return ToName(kPitches, u"TFontPitch: ", value);
}

std::u16string TQelFont::FontCharsetToString(TFontCharset value)
{
    if (const TCharsetRow* row = CharsetRow(value)) return row->name;
    throw Exception(u"TFontCharset: " + UIntToStr(value) + u" is unknown!");
}

} // namespace kestrun
