// The tool set's font command: a system font rendered into a glyph PNG and a
// width table for the 256 characters of the 8-bit code page.

#include "tool_commands/ToolHandlers.h"

#include "base/MyTools.h"
#include "base/StringList.h"
#include "image/FontTools.h"
#include "interpreter/CommandContext.h"
#include "interpreter/CommandTable.h"
#include "interpreter/StreamCommandVariable.h"
#include "interpreter/StructCommandVariable.h"

#include <string>

namespace kestrun::tool {

namespace {

// An optional text parameter, or its default when the line has none.
std::u16string OptionalText(TCommandContext& context, int index, const char16_t* fallback)
{
    return index < context.VariableStackSize() ? context.ReadVariableStack(index)->GetValueAsString()
                                               : std::u16string(fallback);
}

} // namespace

TCommandResult FontCreate(TCommandContext& context, const std::u16string&)
{
    const std::u16string name = context.ReadVariableStack(0)->GetValueAsString();
    const std::uint32_t size = context.ReadVariableStack(1)->GetValueAsCardinal();
    const std::u16string styleText = OptionalText(context, 2, u"");
    const std::u16string quality = OptionalText(context, 3, u"Default");
    const std::u16string pitch = OptionalText(context, 4, u"Default");
    const std::u16string charset = OptionalText(context, 5, u"Default");

    TFontStyles styles = 0;
    const auto parts = SplitString(styleText, u",", true);
    for (int i = 0; i < parts->Count(); ++i)
        styles |= FontStyleBit(TQelFont::StringToFontStyle((*parts)[i]));

    TQelFont font;
    const TFontQuality fontQuality = TQelFont::StringToFontQuality(quality);
    const TFontPitch fontPitch = TQelFont::StringToFontPitch(pitch);
    const TFontCharset fontCharset = TQelFont::StringToFontCharset(charset);
    font.Initialize(TQelFont::GenerateAsciiTable(), name, size, styles, fontQuality, fontPitch, fontCharset);

    return Result(context, MakeSmart<TStructCommandVariable>(
                               TNamedCommandVariableArray{{u"png", MakeSmart<TStreamCommandVariable>(font.Image())},
                                                          {u"wid", MakeSmart<TStreamCommandVariable>(font.Widths())}}));
}

} // namespace kestrun::tool
