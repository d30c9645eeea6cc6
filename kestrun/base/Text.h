#pragma once
// Text inside Kestrun is std::u16string, the form of the exported texts. This
// module holds the conversions (UTF-8, the 8-bit code page) and the number and
// case helpers that the class library offered, in one place.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrun {

// UTF-8 <-> UTF-16. Invalid sequences become U+FFFD; nothing throws.
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
// The bytes that name a host file: the name's UTF-8, byte for byte. Every
// route that turns a script's text into a name for the OS (a file, a
// folder, a program, a device) goes through here. A name that cannot be
// written byte for byte is refused, so that no two names that the engine
// keeps apart reach one file: an unpaired surrogate has no UTF-8 form (its
// U+FFFD would name the file of the name that holds U+FFFD), and a NUL would
// end the name at the OS. EArgumentException "The file name "NAME" cannot
// name a host file: it holds \ud800, an unpaired surrogate, which has no
// UTF-8 form", the name shown with each such unit written as \uXXXX. The rule
// and its text are common/UtfText.h's HostNameRefusal, which the image
// libraries apply to the file names they are given.
std::string ToOsPath(std::u16string_view name);
// UTF-8 where the bytes are valid UTF-8; each byte that is not part of a
// valid sequence is read in the 8-bit code page (below), so nothing is lost.
std::u16string Utf8OrAnsiToUtf16(std::string_view bytes);
// True when the bytes are valid UTF-8 throughout.
bool IsValidUtf8(std::string_view bytes);

// The system's default 8-bit code page ("ANSI"): Windows-1252 with the five
// undefined bytes 81, 8D, 8F, 90 and 9D mapped to the C1 controls of the same
// value, so every byte survives a round trip. Units without a byte become '?'.
std::u16string AnsiToUtf16(std::string_view bytes);
std::string Utf16ToAnsi(std::u16string_view text);
char16_t AnsiCharToUtf16(unsigned char byte);

// Plain ASCII input, for literals and numbers.
std::u16string AsciiToUtf16(std::string_view text);

// Numbers to text.
std::u16string IntToStr(std::int64_t value);
std::u16string UIntToStr(std::uint64_t value);
// Upper-case hexadecimal with at least `digits` digits (more when needed).
std::u16string IntToHex(std::uint64_t value, int digits);

// Text to numbers, the way the class library reads them: leading blanks are
// skipped, an optional sign, then decimal digits or hexadecimal digits after
// "$", "x", "X", "0x" or "0X". Nothing may follow. A hexadecimal value may use
// the full unsigned width and wraps into the signed range (so "$FFFFFFFF" is
// -1 as a 32-bit value); a decimal value must fit the signed range.
std::optional<std::int32_t> TryStrToInt(std::u16string_view text);
std::optional<std::int64_t> TryStrToInt64(std::u16string_view text);
// As above; raise EConvertError "'text' is not a valid integer value".
std::int32_t StrToInt(std::u16string_view text);
std::int64_t StrToInt64(std::u16string_view text);
// The 32 bits of `value`, a number read from `text` where a 32-bit number is
// wanted: a value within the signed or the unsigned 32-bit range keeps its
// two's-complement bits ("-1", "4294967295" and "$FFFFFFFF" give the same
// bits). Any other value raises the EConvertError of StrToInt for `text`:
// its low bits would silently be another number.
std::uint32_t NumberTo32Bits(std::int64_t value, std::u16string_view text);

// Blanks and control characters (units up to U+0020) at either end.
std::u16string Trim(std::u16string_view text);
// The same without a copy: the part of `text` between the blanks. Most texts
// have none at either end, which is told here without a call.
std::u16string_view TrimBlankEnds(std::u16string_view text);
inline std::u16string_view TrimView(std::u16string_view text)
{
    if (text.empty() || (text.front() > u' ' && text.back() > u' ')) return text;
    return TrimBlankEnds(text);
}
std::u16string TrimRight(std::u16string_view text);

// ASCII letter case, as the class library's UpperCase/LowerCase/SameText.
std::u16string UpperCase(std::u16string_view text);
std::u16string LowerCase(std::u16string_view text);
char16_t UpCase(char16_t c);
bool SameText(std::u16string_view a, std::u16string_view b);
// <0, 0, >0 comparing ASCII letters without case.
int CompareText(std::u16string_view a, std::u16string_view b);
bool StartsStr(std::u16string_view prefix, std::u16string_view text);
bool EndsStr(std::u16string_view suffix, std::u16string_view text);

// Letter case of every script the system knows (the class library's
// locale-aware AnsiSameText): simple Unicode case mapping of each UTF-16
// unit; surrogates stay as they are.
bool AnsiSameText(std::u16string_view a, std::u16string_view b);
// The text with every letter in upper case as AnsiSameText compares it.
std::u16string AnsiUpperCase(std::u16string_view text);

// Pads with blanks on the left to `width`; a longer text keeps only its last
// `width` characters.
std::u16string FitLeft(std::u16string_view text, std::size_t width);
// Pads with blanks on the left to `width`; never cuts.
std::u16string PadLeft(std::u16string_view text, std::size_t width);
// Pads with blanks on the right to `width`; never cuts.
std::u16string PadRight(std::u16string_view text, std::size_t width);

// A name for a field of `width` units that keeps only the characters up to
// `highest`: whether it fits, and the text that says why not: "<what>
// "<name>" is longer than <width> bytes", "<what> "<name>" holds "é", a
// character <beyond>" (a character beyond U+FFFF shown whole), or "<what>
// "<name>" fits".
bool FitsField(std::u16string_view name, std::size_t width, char16_t highest);
std::u16string FieldUnfitText(std::u16string_view what, std::u16string_view name, std::size_t width, char16_t highest,
                              std::u16string_view beyond);

// "True" / "False", the class library's BoolToStr without numbers.
std::u16string BoolToStr(bool value);

} // namespace kestrun
