#pragma once
// Text conversions for programs that drive libkestrun.so from outside (the
// host kestrun-run and the end-to-end tests): they do not link the library's
// internals, so they compile in the shared conversions of UtfText.h.

#include "UtfText.h"

#include <optional>
#include <string>
#include <string_view>

namespace host_text {

inline std::string ToUtf8(std::u16string_view text)
{
    return utf_text::Utf16ToUtf8(text);
}

// Strict UTF-8 decoding; nullopt when the bytes are no valid UTF-8.
inline std::optional<std::u16string> FromUtf8(std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size()); // never more units than bytes
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            out += static_cast<char16_t>(byte);
            ++i;
            continue;
        }
        const utf_text::TDecoded d = utf_text::DecodeUtf8(bytes, i);
        if (!d.valid) return std::nullopt;
        utf_text::AppendUtf16(out, d.cp);
        i += d.length;
    }
    return out;
}

// Windows-1252, the 8-bit code page the library uses for files without a
// byte-order mark; the five undefined bytes map to the C1 controls.
inline std::u16string FromCp1252(std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size());
    for (char ch : bytes)
        out += utf_text::Cp1252ToUtf16(static_cast<unsigned char>(ch));
    return out;
}

inline std::u16string FromUtf16(std::string_view bytes, bool bigEndian)
{
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        out += static_cast<char16_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
    }
    return out;
}

} // namespace host_text
