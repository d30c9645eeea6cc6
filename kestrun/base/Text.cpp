/*
 * Converts text between UTF-16, UTF-8 and the Windows-1252 code page, turns numbers into text and
 * back, and compares, trims, pads and fits texts. Both integer widths go through one parser; the
 * Try forms return nothing on bad input, and the others raise an error for the same cases. There
 * are two ways to ignore case: CompareText and SameText fold only ASCII letters, while the Ansi
 * functions use the Unicode mapping of a locale made once and shared. The field functions come in
 * pairs, a test and the sentence that explains a refusal, both built on the same search.
 */
#include "base/Text.h"

#include "base/Exceptions.h"
#include "base/FieldFit.h"

#include "ShownText.h"
#include "UtfText.h"

#include <algorithm>
#include <array>
#include <climits>
#include <clocale>
#include <cwctype>
#include <limits>
#include <locale.h>

namespace kestrun {

namespace {

bool IsBlank(char16_t c)
{
    // NUL, tab and line breaks count as blank as well, but a no-break space (U+00A0) does not.
    return c <= u' ';
}

int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Parses per the class library's rules into a magnitude; `maxHex` is the
// largest hexadecimal value, `maxDecimal` the largest positive decimal one.
std::optional<std::int64_t> ParseInteger(std::u16string_view text, std::uint64_t maxHex, std::uint64_t signedMax)
{
    // Only plain spaces before the number are skipped. A space after the sign or at the end makes
    // the text invalid.
    std::size_t i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    bool hex = false;
    // "$1F", "x1F" and "0x1F" all give 31, and a sign may stand before the prefix.
    if (i < text.size() && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        hex = true;
        i += 2;
    }
    // Refuses an empty text, and a sign or prefix with no digits after it.
    if (i >= text.size()) return std::nullopt;
    std::uint64_t value = 0;
    for (; i < text.size(); ++i) {
        if (hex) {
            const int digit = HexValue(text[i]);
            if (digit < 0) return std::nullopt;
            // Tested before the shift, so that no bits are lost. For 32 bits, a value above
            // 0x0FFFFFFF has no room for another digit; leading zeros cost nothing.
            if (value > (maxHex >> 4)) return std::nullopt;
            value = (value << 4) | static_cast<std::uint64_t>(digit);
        } else {
            if (text[i] < u'0' || text[i] > u'9') return std::nullopt;
            const std::uint64_t digit = text[i] - u'0';
            // Asks whether value * 10 + digit still fits, without computing it. After
            // 1844674407370955161 a 5 is taken, as it gives the largest 64-bit value, and a 6 is
            // refused.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
    }
    if (hex) {
        // Wraps into the signed range of the target width.
        std::int64_t result;
        if (maxHex == 0xFFFFFFFFull) {
            // For 32 bits the top bit becomes the sign: "$FFFFFFFF" gives -1 and not 4294967295.
            result = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
        } else {
            result = static_cast<std::int64_t>(value);
        }
        // Negated as unsigned, since the lowest 64-bit value has no positive counterpart and
        // negating it as signed would overflow.
        return negative ? static_cast<std::int64_t>(0ull - static_cast<std::uint64_t>(result)) : result;
    }
    if (negative) {
        // The negative side reaches one further: for 32 bits "-2147483648" is valid while
        // "2147483648" is not.
        if (value > signedMax + 1) return std::nullopt;
        return static_cast<std::int64_t>(0ull - value);
    }
    if (value > signedMax) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

[[noreturn]] void RaiseNotInteger(std::u16string_view text)
{
    throw EConvertError(u"'" + shown_text::Shown(text) + u"' is not a valid integer value");
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view text)
{
    return utf_text::Utf8ToUtf16(text);
}

std::u16string Utf8OrAnsiToUtf16(std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const utf_text::TDecoded d = utf_text::DecodeUtf8(bytes, i);
        // An invalid byte is read in the code page instead of being dropped, so mixed input keeps
        // its text. The loop relies on d.length being at least 1 for invalid bytes too.
        if (d.valid) utf_text::AppendUtf16(out, d.cp);
        else out.push_back(AnsiCharToUtf16(static_cast<unsigned char>(bytes[i])));
        i += d.length;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    return utf_text::Utf16ToUtf8(text);
}

namespace {

// The most bytes of a name that the OS takes (PATH_MAX, less the NUL that
// ends it); a longer one fails there with "File name too long".
constexpr std::size_t kMaxHostNameBytes = PATH_MAX - 1;
// How much of a name that long the refusal shows.
constexpr std::size_t kShownLongName = 64;

[[noreturn]] void RefuseLongHostName(std::u16string_view name)
{
    std::u16string_view start = name.substr(0, kShownLongName);
    // The cut after 64 units can split a surrogate pair, so a leading half left at the end is
    // dropped.
    if (!start.empty() && start.back() >= 0xD800 && start.back() < 0xDC00) start.remove_suffix(1);
    throw EArgumentException(u"The file name \"" + utf_text::ShownName(start) + u"...\" (" + UIntToStr(name.size()) +
                             u" characters) cannot name a host file: it is longer than " +
                             UIntToStr(kMaxHostNameBytes) + u" bytes");
}

} // namespace

std::string ToOsPath(std::u16string_view name)
{
    // Each unit is at least one byte of UTF-8: a name of more units than the
    // OS takes bytes is refused before it is converted.
    if (name.size() > kMaxHostNameBytes) RefuseLongHostName(name);
    const std::u16string refusal = utf_text::HostNameRefusal(name);
    if (!refusal.empty()) throw EArgumentException(refusal);
    std::string out = utf_text::Utf16ToUtf8(name);
    // The count of units was only a lower bound: 2000 euro signs pass the first check but take
    // 6000 bytes, more than a PATH_MAX of 4096 allows.
    if (out.size() > kMaxHostNameBytes) RefuseLongHostName(name);
    return out;
}

bool IsValidUtf8(std::string_view bytes)
{
    return utf_text::IsValidUtf8(bytes);
}

char16_t AnsiCharToUtf16(unsigned char byte)
{
    return utf_text::Cp1252ToUtf16(byte);
}

std::u16string AnsiToUtf16(std::string_view bytes)
{
    std::u16string out(bytes.size(), u'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out[i] = AnsiCharToUtf16(static_cast<unsigned char>(bytes[i]));
    }
    return out;
}

std::string Utf16ToAnsi(std::u16string_view text)
{
    std::string out(text.size(), '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        char byte = '?';
        // These characters have the same number in the code page. The bytes 0x80 to 0x9F do not,
        // and are looked up in the table, where the index plus 0x80 is the byte: the euro sign is
        // at index 0 and gives 0x80.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            byte = static_cast<char>(c);
        } else {
            for (std::size_t k = 0; k < std::size(utf_text::kCp1252High); ++k) {
                if (utf_text::kCp1252High[k] == c) {
                    byte = static_cast<char>(0x80 + k);
                    break;
                }
            }
        }
        out[i] = byte;
    }
    return out;
}

std::u16string AsciiToUtf16(std::string_view text)
{
    // Widens each char as it is, so the text must be ASCII: where char is signed, a byte from 0x80
    // up would turn into a wrong character.
    return std::u16string(text.begin(), text.end());
}

std::u16string IntToStr(std::int64_t value)
{
    return AsciiToUtf16(std::to_string(value));
}

std::u16string UIntToStr(std::uint64_t value)
{
    return AsciiToUtf16(std::to_string(value));
}

std::u16string IntToHex(std::uint64_t value, int digits)
{
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string out;
    // The loop body runs at least once, so that 0 gives "0" and not an empty text.
    do {
        out.insert(out.begin(), kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    // The digits are a minimum: 255 with 4 digits gives "00FF", while 0x12345 with 2 digits stays
    // "12345".
    if (digits > 0 && out.size() < static_cast<std::size_t>(digits)) {
        out.insert(0, static_cast<std::size_t>(digits) - out.size(), u'0');
    }
    return out;
}

std::optional<std::int32_t> TryStrToInt(std::u16string_view text)
{
    const auto v = ParseInteger(text, 0xFFFFFFFFull, 0x7FFFFFFFull);
    if (!v) return std::nullopt;
    // The cast changes the value only for "-$80000000", where the parser returns 2147483648 and
    // this gives -2147483648.
    return static_cast<std::int32_t>(*v);
}

std::optional<std::int64_t> TryStrToInt64(std::u16string_view text)
{
    return ParseInteger(text, std::numeric_limits<std::uint64_t>::max(),
                        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

std::int32_t StrToInt(std::u16string_view text)
{
    const auto v = TryStrToInt(text);
    if (!v) RaiseNotInteger(text);
    return *v;
}

std::int64_t StrToInt64(std::u16string_view text)
{
    const auto v = TryStrToInt64(text);
    if (!v) RaiseNotInteger(text);
    return *v;
}

std::uint32_t NumberTo32Bits(std::int64_t value, std::u16string_view text)
{
    // Takes the signed and the unsigned 32-bit range together, so -1 and 4294967295 both give
    // 0xFFFFFFFF. The text serves only for the error message.
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::uint32_t>::max())
        RaiseNotInteger(text);
    return static_cast<std::uint32_t>(value);
}

std::u16string TrimRight(std::u16string_view text)
{
    std::size_t e = text.size();
    while (e > 0 && IsBlank(text[e - 1]))
        --e;
    return std::u16string(text.substr(0, e));
}

std::u16string_view TrimBlankEnds(std::u16string_view text)
{
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && IsBlank(text[b]))
        ++b;
    while (e > b && IsBlank(text[e - 1]))
        --e;
    // The result is a view into the caller's text and lives no longer than that. A text of blanks
    // only gives an empty view, as both loops stop where b meets e.
    return text.substr(b, e - b);
}

std::u16string Trim(std::u16string_view text)
{
    return std::u16string(TrimView(text));
}

char16_t UpCase(char16_t c)
{
    // Changes ASCII letters only, whatever the locale, so a letter such as U+00E9 stays as it is.
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

namespace {
char16_t LoCase(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}
} // namespace

std::u16string UpperCase(std::u16string_view text)
{
    std::u16string out(text);
    for (auto& c : out)
        c = UpCase(c);
    return out;
}

std::u16string LowerCase(std::u16string_view text)
{
    std::u16string out(text);
    for (auto& c : out)
        c = LoCase(c);
    return out;
}

int CompareText(std::u16string_view a, std::u16string_view b)
{
    // The first differing unit decides, by its number after upper-casing: "a" against "C" gives 65
    // - 67 = -2. If one text begins with the other, the shorter comes first.
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int ca = UpCase(a[i]);
        const int cb = UpCase(b[i]);
        if (ca != cb) return ca - cb;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

namespace {

// The C.UTF-8 locale gives towupper the full Unicode mapping whatever locale
// the host has set.
locale_t UnicodeLocale()
{
    // Made on the first call and kept until the program ends. It is null if the system lacks this
    // locale, which AnsiUpCase has to check.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

char16_t AnsiUpCase(char16_t c)
{
    if (c < 0x80) return UpCase(c);
    // Half of a surrogate pair is no character to map, so characters beyond U+FFFF keep their case
    // and match only exactly.
    if (c >= 0xD800 && c <= 0xDFFF) return c;
    const locale_t locale = UnicodeLocale();
    // Without the locale only ASCII letters lose their case.
    if (locale == static_cast<locale_t>(nullptr)) return c;
    const wint_t upper = towupper_l(static_cast<wint_t>(c), locale);
    // An upper-case form that does not fit one unit is not used, as the callers replace unit by
    // unit.
    return upper <= 0xFFFF ? static_cast<char16_t>(upper) : c;
}

} // namespace

std::u16string AnsiUpperCase(std::u16string_view text)
{
    std::u16string out(text);
    for (auto& c : out)
        c = AnsiUpCase(c);
    return out;
}

bool AnsiSameText(std::u16string_view a, std::u16string_view b)
{
    // The mapping never changes the number of units, so texts of different length cannot match:
    // U+00DF is not the same as "SS".
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AnsiUpCase(a[i]) != AnsiUpCase(b[i])) return false;
    }
    return true;
}

bool SameText(std::u16string_view a, std::u16string_view b)
{
    return a.size() == b.size() && CompareText(a, b) == 0;
}

bool StartsStr(std::u16string_view prefix, std::u16string_view text)
{
    // substr stops at the end of the text, so a text shorter than the prefix just compares
    // unequal. An empty prefix matches every text.
    return text.substr(0, prefix.size()) == prefix;
}

bool EndsStr(std::u16string_view suffix, std::u16string_view text)
{
    // The length is tested first because the subtraction would wrap for a text shorter than the
    // suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::u16string FitLeft(std::u16string_view text, std::size_t width)
{
    // Keeps the right end: "12345" in width 3 gives "345", and "7" gives two spaces and "7".
    // PadLeft differs in that it never cuts.
    if (text.size() > width) return std::u16string(text.substr(text.size() - width));
    return std::u16string(width - text.size(), u' ') + std::u16string(text);
}

namespace {

// The first character of the name above `highest`; the name's size for none.
// The first unit of `name` that a field keeping the characters `keeps`
// takes cannot hold; a NUL never (it would end the name in its field).
template <class TKeeps>
std::size_t FirstUnfit(std::u16string_view name, TKeeps keeps)
{
    return static_cast<std::size_t>(
        std::find_if(name.begin(), name.end(), [&keeps](char16_t c) { return c == 0 || !keeps(c); }) - name.begin());
}

bool KeptByCodePage(char16_t c)
{
    // Must accept exactly the characters that Utf16ToAnsi can store, or a text said to fit would
    // be written with question marks.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return true;
    return std::find(std::begin(utf_text::kCp1252High), std::end(utf_text::kCp1252High), c) !=
           std::end(utf_text::kCp1252High);
}

template <class TKeeps>
std::u16string UnfitText(std::u16string_view what, std::u16string_view name, std::size_t width, TKeeps keeps,
                         std::u16string_view beyond)
{
    const std::u16string quoted = std::u16string(what) + u" \"" + shown_text::Shown(utf_text::ShownName(name)) + u"\"";
    // The length is reported before any unfit character, so a name with both troubles gets only
    // this sentence.
    if (name.size() > width) return quoted + u" is longer than " + UIntToStr(width) + u" bytes";
    const std::size_t at = FirstUnfit(name, keeps);
    // Keeps the read of name[at] below inside the name when the caller passes one that fits.
    if (at == name.size()) return quoted + u" fits";
    if (name[at] == 0) return quoted + u" holds \\u0000, which would end it in its field";
    // A surrogate pair is shown whole, since its first unit alone is not a character.
    const bool pair = at + 1 < name.size() && name[at] >= 0xD800 && name[at] < 0xDC00 && name[at + 1] >= 0xDC00 &&
                      name[at + 1] < 0xE000;
    return quoted + u" holds \"" + utf_text::ShownName(name.substr(at, pair ? 2 : 1)) + u"\", a character " +
           std::u16string(beyond);
}

} // namespace

bool FitsField(std::u16string_view name, std::size_t width, char16_t highest)
{
    // The width is compared with the number of UTF-16 units. A name that fills the field exactly
    // fits, with no unit kept back for a closing NUL.
    return name.size() <= width && FirstUnfit(name, [highest](char16_t c) { return c <= highest; }) == name.size();
}

std::u16string FieldUnfitText(std::u16string_view what, std::u16string_view name, std::size_t width, char16_t highest,
                              std::u16string_view beyond)
{
    return UnfitText(
        what, name, width, [highest](char16_t c) { return c <= highest; }, beyond);
}

bool FitsCodePageField(std::u16string_view text, std::size_t width)
{
    return text.size() <= width && FirstUnfit(text, KeptByCodePage) == text.size();
}

std::u16string CodePageFieldUnfitText(std::u16string_view what, std::u16string_view text, std::size_t width)
{
    return UnfitText(what, text, width, KeptByCodePage, u"outside the code page Windows-1252");
}

std::u16string PadLeft(std::u16string_view text, std::size_t width)
{
    if (text.size() >= width) return std::u16string(text);
    return std::u16string(width - text.size(), u' ') + std::u16string(text);
}

std::u16string PadRight(std::u16string_view text, std::size_t width)
{
    std::u16string out(text);
    // Without this test the subtraction would wrap for a text longer than the width.
    if (out.size() < width) out.append(width - out.size(), u' ');
    return out;
}

std::u16string BoolToStr(bool value)
{
    return value ? u"True" : u"False";
}

} // namespace kestrun
