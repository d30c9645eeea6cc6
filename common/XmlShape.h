#pragma once
// The shape of an XML text, measured before a parser builds its tree: how
// many elements it holds and how deep they nest. A tree costs tens of bytes
// per element whatever the element holds, so a text of "<a/>" repeated takes
// about sixteen times its size as a tree; measured first, such a text is
// refused before that memory is taken, and a reader that walks the tree by
// recursion never meets a nesting deeper than its bound. Shared by every
// library that reads XML (compiled into each of them, see UtfText.h).
//
// The measure follows the markup only as far as counting needs it:
// comments, CDATA sections, processing instructions and a document type
// (with its internal subset) are skipped, a tag's attribute values may hold
// ">" in quotes, "<x/>" opens nothing and "</x>" closes one level. Text that
// is no XML is measured as far as it goes; the parser refuses it afterwards.
// The text is read in code units of 1, 2 or 4 bytes as its start tells (a
// byte-order mark, or "<" in the first unit), so that a UTF-16 or UTF-32
// document is measured as its parser will read it.

#include <cstddef>
#include <cstdint>
#include <functional>

namespace xml_shape {

enum class TVerdict { Fits, TooManyElements, TooDeep, Stopped };

struct TShape {
    TVerdict verdict = TVerdict::Fits;
    std::size_t elements = 0; // counted up to the refusal
    std::size_t depth = 0;    // the deepest nesting met (up to the refusal)
};

namespace detail {

class TUnits {
public:
    TUnits(const unsigned char* data, std::size_t size) : m_data(data), m_size(size)
    {
        const auto at = [&](std::size_t i) { return i < size ? data[i] : 0x100; };
        if (at(0) == 0 && at(1) == 0 && at(2) == 0xFE && at(3) == 0xFF) Set(4, true, 4);
        else if (at(0) == 0xFF && at(1) == 0xFE && at(2) == 0 && at(3) == 0) Set(4, false, 4);
        else if (at(0) == 0xFE && at(1) == 0xFF) Set(2, true, 2);
        else if (at(0) == 0xFF && at(1) == 0xFE) Set(2, false, 2);
        else if (at(0) == 0 && at(1) == 0 && at(2) == 0 && at(3) == '<') Set(4, true, 0);
        else if (at(0) == '<' && at(1) == 0 && at(2) == 0 && at(3) == 0) Set(4, false, 0);
        else if (at(0) == 0 && at(1) == '<') Set(2, true, 0);
        else if (at(0) == '<' && at(1) == 0) Set(2, false, 0);
        else Set(1, false, 0);
    }

    std::size_t Count() const { return m_count; }
    std::uint32_t operator[](std::size_t i) const
    {
        const unsigned char* p = m_data + m_skip + i * m_width;
        std::uint32_t unit = 0;
        for (std::size_t k = 0; k < m_width; ++k)
            unit |= static_cast<std::uint32_t>(p[m_bigEndian ? m_width - 1 - k : k]) << (8 * k);
        return unit;
    }

private:
    void Set(std::size_t width, bool bigEndian, std::size_t skip)
    {
        m_width = width;
        m_bigEndian = bigEndian;
        m_skip = skip;
        m_count = m_size >= skip ? (m_size - skip) / width : 0;
    }

    const unsigned char* m_data;
    std::size_t m_size;
    std::size_t m_width = 1;
    bool m_bigEndian = false;
    std::size_t m_skip = 0;
    std::size_t m_count = 0;
};

inline bool At(const TUnits& text, std::size_t i, const char* word)
{
    for (std::size_t k = 0; word[k]; ++k)
        if (i + k >= text.Count() || text[i + k] != static_cast<unsigned char>(word[k])) return false;
    return true;
}

// The index just past the next `word` from i, or the end.
inline std::size_t PastNext(const TUnits& text, std::size_t i, const char* word)
{
    for (; i < text.Count(); ++i)
        if (At(text, i, word)) {
            std::size_t length = 0;
            while (word[length])
                ++length;
            return i + length;
        }
    return text.Count();
}

} // namespace detail

// Measures `size` bytes of XML; stops at the first element past
// `maxElements` or nesting past `maxDepth`. `stopped`, when given, is asked
// every 64 Ki units; a true answer ends the measure with Stopped.
inline TShape Measure(const void* data, std::size_t size, std::size_t maxElements, std::size_t maxDepth,
                      const std::function<bool()>& stopped = {})
{
    using detail::At;
    using detail::PastNext;
    const detail::TUnits text(static_cast<const unsigned char*>(data), size);
    const std::size_t n = text.Count();
    TShape shape;
    std::size_t depth = 0;
    std::size_t nextAsk = 65536;
    for (std::size_t i = 0; i < n;) {
        if (i >= nextAsk) {
            nextAsk = i + 65536;
            if (stopped && stopped()) {
                shape.verdict = TVerdict::Stopped;
                return shape;
            }
        }
        if (text[i] != '<') {
            ++i;
            continue;
        }
        if (At(text, i, "<!--")) {
            i = PastNext(text, i + 4, "-->");
        } else if (At(text, i, "<![CDATA[")) {
            i = PastNext(text, i + 9, "]]>");
        } else if (At(text, i, "<?")) {
            i = PastNext(text, i + 2, "?>");
        } else if (At(text, i, "<!")) {
            // A document type: its internal subset in brackets may hold
            // declarations with ">" of their own.
            std::size_t brackets = 0;
            std::uint32_t quote = 0;
            for (i += 2; i < n; ++i) {
                const std::uint32_t c = text[i];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '[') {
                    ++brackets;
                } else if (c == ']' && brackets) {
                    --brackets;
                } else if (c == '>' && !brackets) {
                    break;
                }
            }
            ++i;
        } else if (At(text, i, "</")) {
            if (depth) --depth;
            i = PastNext(text, i + 2, ">");
        } else {
            if (++shape.elements > maxElements) {
                shape.verdict = TVerdict::TooManyElements;
                return shape;
            }
            std::uint32_t quote = 0;
            std::uint32_t last = 0;
            for (++i; i < n; ++i) {
                const std::uint32_t c = text[i];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
                last = c;
            }
            ++i;
            if (last != '/') {
                ++depth;
                if (depth > shape.depth) shape.depth = depth;
                if (depth > maxDepth) {
                    shape.verdict = TVerdict::TooDeep;
                    return shape;
                }
            }
        }
    }
    return shape;
}

} // namespace xml_shape
