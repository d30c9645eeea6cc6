#pragma once
// UTF-8, UTF-16 and code-point conversions shared by every library and program
// of the project. The libraries share no code at run time (each is loaded on
// its own and exports only its C functions), so this header is compiled into
// each of them: one definition of the rules, several copies of the code.
//
// The rules: an invalid UTF-8 sequence (bad lead byte, missing or stray
// continuation byte, overlong form, surrogate, value above U+10FFFF, cut off
// at the end) gives one U+FFFD for its first byte and decoding goes on with
// the next byte; an unpaired UTF-16 surrogate and a code point that UTF cannot
// carry become U+FFFD. Nothing throws except allocation.

#include <cstddef>
#include <string>
#include <string_view>

namespace utf_text {

inline constexpr char32_t kReplacement = 0xFFFD;

// True for a value that UTF-8 and UTF-16 can carry (no surrogate, at most
// U+10FFFF).
constexpr bool IsScalar(char32_t cp)
{
    return cp <= 0x10FFFF && !(cp >= 0xD800 && cp < 0xE000);
}

struct TDecoded {
    char32_t cp;        // the code point, kReplacement when invalid
    std::size_t length; // bytes or units taken, at least 1
    bool valid;
};

// Decodes the character that starts at text[i] (i < text.size()).
constexpr TDecoded DecodeUtf8(std::string_view text, std::size_t i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) return {lead, 1, true};
    std::size_t need = 0;
    if (lead >= 0xC2 && lead < 0xE0) need = 2;
    else if (lead >= 0xE0 && lead < 0xF0) need = 3;
    else if (lead >= 0xF0 && lead < 0xF5) need = 4;
    if (need == 0 || i + need > text.size()) return {kReplacement, 1, false};
    char32_t cp = lead & (0x7F >> need);
    for (std::size_t k = 1; k < need; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return {kReplacement, 1, false};
        cp = (cp << 6) | (next & 0x3F);
    }
    const char32_t min = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
    if (cp < min || !IsScalar(cp)) return {kReplacement, 1, false};
    return {cp, need, true};
}

// Decodes the character that starts at text[i] (i < text.size()); a high
// surrogate pairs only with a low one that follows it.
constexpr TDecoded DecodeUtf16(std::u16string_view text, std::size_t i)
{
    const char32_t unit = text[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
        return {0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00), 2, true};
    }
    if (unit >= 0xD800 && unit < 0xE000) return {kReplacement, 1, false};
    return {unit, 1, true};
}

inline void AppendUtf8(std::string& out, char32_t cp)
{
    if (!IsScalar(cp)) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

inline void AppendUtf16(std::u16string& out, char32_t cp)
{
    if (!IsScalar(cp)) cp = kReplacement;
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

// True when every sequence of `text` is valid UTF-8.
constexpr bool IsValidUtf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const TDecoded d = DecodeUtf8(text, i);
        if (!d.valid) return false;
        i += d.length;
    }
    return true;
}

inline std::u16string Utf8ToUtf16(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const TDecoded d = DecodeUtf8(text, i);
        AppendUtf16(out, d.cp);
        i += d.length;
    }
    return out;
}

inline std::string Utf16ToUtf8(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const TDecoded d = DecodeUtf16(text, i);
        AppendUtf8(out, d.cp);
        i += d.length;
    }
    return out;
}

// Host file names. A name from UTF-16 names a host file by its UTF-8, byte
// for byte; a name that cannot be written so is refused, so that no two names
// that a library keeps apart reach one file: an unpaired surrogate has no
// UTF-8 form (its U+FFFD would name the file of the name that holds U+FFFD),
// and a NUL would end the name at the OS.

// True for a unit that no host file name can hold as it is (text[i]).
constexpr bool UnwritableInHostName(std::u16string_view name, std::size_t i)
{
    return name[i] == 0 || !DecodeUtf16(name, i).valid;
}

// A unit as a refusal writes it: \uXXXX, in lower case.
inline std::u16string UnitText(char16_t unit)
{
    static constexpr char16_t kDigits[] = u"0123456789abcdef";
    std::u16string text = u"\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        text.push_back(kDigits[(unit >> shift) & 0xF]);
    return text;
}

// A name as a refusal shows it: each unit that no host file name can hold
// written as \uXXXX, a valid pair whole.
inline std::u16string ShownName(std::u16string_view name)
{
    std::u16string shown;
    for (std::size_t i = 0; i < name.size();) {
        const std::size_t length = DecodeUtf16(name, i).length;
        if (UnwritableInHostName(name, i)) shown += UnitText(name[i]);
        else shown.append(name.substr(i, length));
        i += length;
    }
    return shown;
}

// Empty when every unit of `name` can be written byte for byte (Utf16ToUtf8
// then gives its bytes); else the refusal: The KIND name "NAME" cannot name
// TARGET: it holds \ud800, an unpaired surrogate, which has no UTF-8 form
// (or \u0000, which ends NULENDS), the name shown (ShownName) and the first
// such unit named.
inline std::u16string UnwritableNameRefusal(std::u16string_view name, std::u16string_view kind,
                                            std::u16string_view target, std::u16string_view nulEnds)
{
    std::size_t first = name.size();
    for (std::size_t i = 0; i < name.size() && first == name.size(); i += DecodeUtf16(name, i).length)
        if (UnwritableInHostName(name, i)) first = i;
    if (first == name.size()) return {};
    std::u16string refusal = u"The ";
    refusal.append(kind).append(u" name \"").append(ShownName(name)).append(u"\" cannot name ").append(target);
    refusal.append(u": it holds ").append(UnitText(name[first]));
    if (name[first] == 0) refusal.append(u", which ends ").append(nulEnds);
    else refusal.append(u", an unpaired surrogate, which has no UTF-8 form");
    return refusal;
}

// The refusal of a host file name (see above): The file name "NAME" cannot
// name a host file: it holds ... (a NUL: "which ends a name at the OS").
inline std::u16string HostNameRefusal(std::u16string_view name)
{
    return UnwritableNameRefusal(name, u"file", u"a host file", u"a name at the OS");
}

// Windows-1252 bytes 80 to 9F; the five bytes that the code page leaves
// undefined (81, 8D, 8F, 90, 9D) map to the C1 controls of the same value, so
// that every byte survives a round trip.
inline constexpr char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                             0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                             0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                             0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char16_t Cp1252ToUtf16(unsigned char byte)
{
    return byte >= 0x80 && byte < 0xA0 ? kCp1252High[byte - 0x80] : static_cast<char16_t>(byte);
}

} // namespace utf_text
