/*
 * Keeps the state behind the exports: a start count, a map of exceptions by handle, the logging
 * callback and the test controls. A function answers 0 for success or the handle of a stored
 * exception, which the caller then looks up through Find. Guard in the header and the start and
 * stop functions ask ForcedFailure first, so the controls can make a call fail before it has any
 * effect. The text writers and parsers at the end throw JxError or return an empty result, and
 * leave it to Guard to make a handle.
 */
#include "JxCommon.h"

#include "UtfText.h"
#include "XmlShape.h"

#include <algorithm>

namespace jxsim {

namespace {

// Handles that no reader knows: far above the handles Store counts up.
constexpr uint32_t kUnreadableHandle = 0xFFFFFF00u;

// Splits at '|' and drops empty parts: "a||b" gives a and b, and an empty value gives the empty
// set.
std::set<std::string> SplitNames(const std::string& value)
{
    std::set<std::string> names;
    std::size_t start = 0;
    while (start <= value.size()) {
        std::size_t end = value.find('|', start);
        if (end == std::string::npos) end = value.size();
        if (end > start) names.insert(value.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

} // namespace

std::u16string ToUtf16(const std::string& utf8)
{
    return utf_text::Utf8ToUtf16(utf8);
}

std::string ToUtf8(std::u16string_view utf16)
{
    return utf_text::Utf16ToUtf8(utf16);
}

JxLibrary::JxLibrary(std::string type, std::string prefix, std::string tag,
                     std::function<std::string(uint32_t)> codeName)
    : m_type(std::move(type)), m_prefix(std::move(prefix)), m_tag(std::move(tag)), m_codeName(std::move(codeName))
{
}

uint32_t JxLibrary::Initialize()
{
    std::lock_guard lock(m_mutex);
    // The forced failures come before the count changes, so a failed start needs no matching
    // Deinitialize.
    if (m_failInitialize) return Store(kSimulatedFailure, "Initialize failed as a test asked");
    if (uint32_t forced = ForcedFailure("Initialize")) return forced;
    ++m_startCount;
    return 0;
}

uint32_t JxLibrary::Deinitialize()
{
    std::lock_guard lock(m_mutex);
    if (m_failDeinitialize) return Store(kSimulatedFailure, "Deinitialize failed as a test asked");
    if (uint32_t forced = ForcedFailure("Deinitialize")) return forced;
    if (m_startCount == 0) return Store(kNotInitialized, "Deinitialize: the library is not initialized");
    // Starts nest, and only the stop that brings the count to 0 clears up. Handles given out
    // before that are unknown afterwards, so their texts must be read earlier.
    if (--m_startCount == 0) {
        m_exceptions.clear();
        ForgetLibraryState();
    }
    return 0;
}

uint32_t JxLibrary::Store(uint32_t code, const std::string& message)
{
    // Guard calls this with the lock already held, other callers without it; the recursive mutex
    // allows both.
    std::lock_guard lock(m_mutex);
    try {
        uint32_t handle = m_nextHandle++;
        // Wraps to 1, since 0 means success and the top range is kept for the unreadable handle.
        // After a wrap a new exception replaces an old one under the same number.
        if (m_nextHandle >= kUnreadableHandle) m_nextHandle = 1;
        // Prefix, word and number: with the prefix JXUIDEC_, a code 12 whose word is
        // UNKNOWN_DIALOG would read JXUIDEC_UNKNOWN_DIALOG[12].
        std::string name = m_prefix + m_codeName(code) + "[" + std::to_string(code) + "]";
        m_exceptions[handle] = KeptException{ToUtf16(m_type), code, ToUtf16(name), ToUtf16(message)};
        return handle;
    } catch (...) {
        // Nothing could be kept: a handle no reader knows still reads as failure.
        return kUnreadableHandle;
    }
}

// The reference points into the map, so use it under the lock and before the last Deinitialize.
const KeptException& JxLibrary::Find(uint32_t handle) const
{
    auto it = m_exceptions.find(handle);
    if (it == m_exceptions.end())
        throw JxError(kUnknownHandle, "no exception is kept under the handle " + std::to_string(handle));
    return it->second;
}

void JxLibrary::Log(const std::string& line)
{
    if (JxLoggingCallback callback = m_callback) {
        std::u16string text = u"\r\n[" + ToUtf16(m_tag) + u"] " + ToUtf16(line);
        // The text lives only until the callback returns; a callback that wants to keep it must
        // copy it.
        callback(text.c_str());
    }
}

void JxLibrary::WriteText(const std::u16string& text, char16_t* buffer, uint32_t capacity, uint32_t* length)
{
    // length is required, but a null buffer with capacity 0 is accepted and asks for the length
    // alone. The length reported is that of the whole text, even when less was copied.
    NeedPointer(length, "length");
    if (capacity > 0) NeedPointer(buffer, "buffer");
    if (buffer) {
        std::size_t n = std::min<std::size_t>(text.size(), capacity);
        std::copy_n(text.data(), n, buffer);
        buffer[n] = 0;
    }
    *length = static_cast<uint32_t>(text.size());
}

void JxLibrary::WriteResultText(std::u16string text, char16_t* buffer, uint32_t capacity, uint32_t* length)
{
    // Forces the text to the set length by cutting it or padding it with x, then moves that length
    // by the growth for the next call. With length 5 and growth 2, "abc" is answered as "abcxx"
    // and next time padded to 7, so a text can grow between asking its length and fetching it.
    if (m_textLength && *m_textLength >= 0) {
        std::size_t n = static_cast<std::size_t>(*m_textLength);
        text.resize(std::min(text.size(), n));
        text.append(n - text.size(), u'x');
        m_textLength = std::max<int64_t>(0, *m_textLength + m_textGrowth);
    }
    WriteText(text, buffer, capacity, length);
}

uint32_t JxLibrary::ForcedFailure(const std::string& function)
{
    // Nothing is stored for this handle, so reading it fails too. It wins when a function is in
    // both sets.
    if (m_failUnreadable.count(function)) return kUnreadableHandle;
    if (m_fail.count(function)) return Store(kSimulatedFailure, function + " failed as a test asked");
    return 0;
}

bool JxLibrary::Control(const std::string& key, const std::string& value)
{
    std::lock_guard lock(m_mutex);
    // Clears the test settings only; the start count, the kept exceptions and the callback stay.
    if (key == "reset") {
        m_failInitialize = m_failDeinitialize = false;
        m_fail.clear();
        m_failUnreadable.clear();
        m_textLength.reset();
        m_textGrowth = 0;
        return true;
    }
    if (key == "fail_initialize" || key == "fail_deinitialize") {
        if (value != "0" && value != "1") return false;
        (key == "fail_initialize" ? m_failInitialize : m_failDeinitialize) = value == "1";
        return true;
    }
    if (key == "fail") {
        // Replaces the earlier set, so an empty value switches these failures off.
        m_fail = SplitNames(value);
        return true;
    }
    if (key == "fail_unreadable") {
        m_failUnreadable = SplitNames(value);
        return true;
    }
    if (key == "text_length") {
        if (value.empty() || value == "-1") {
            m_textLength.reset();
            return true;
        }
        auto n = ParseNumber(value, 0, 1 << 24);
        if (!n) return false;
        m_textLength = *n;
        return true;
    }
    if (key == "text_growth") {
        // A negative growth makes the text shorter from call to call, down to 0.
        auto n = ParseNumber(value, -(1 << 24), 1 << 24);
        if (!n) return false;
        m_textGrowth = *n;
        return true;
    }
    return false;
}

void NeedPointer(const void* pointer, const char* name)
{
    if (!pointer) throw JxError(kInvalidParameter, std::string("null pointer: ") + name);
}

std::u16string TextIn(const char16_t* text)
{
    return text ? std::u16string(text) : std::u16string();
}

std::u16string_view TextView(const char16_t* text)
{
    // The view points into the caller's memory and is valid only as long as that text is.
    return text ? std::u16string_view(text) : std::u16string_view();
}

std::string XmlShapeRefusal(const std::string& utf8)
{
    switch (xml_shape::Measure(utf8.data(), utf8.size(), kMaxXmlElements, kMaxXmlDepth).verdict) {
    case xml_shape::TVerdict::TooManyElements:
        return "more than " + std::to_string(kMaxXmlElements) + " elements";
    case xml_shape::TVerdict::TooDeep:
        return "elements nested deeper than " + std::to_string(kMaxXmlDepth);
    default:
        return {};
    }
}

std::optional<int64_t> ParseNumber(const std::string& text, int64_t low, int64_t high)
{
    // At most 18 characters keep the value below 10^18, which fits int64_t, so the loop needs no
    // overflow check.
    if (text.empty() || text.size() > 18) return std::nullopt;
    std::size_t i = text[0] == '-' ? 1 : 0;
    // A lone "-" is not a number.
    if (i == text.size()) return std::nullopt;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    if (text[0] == '-') value = -value;
    // Both bounds belong to the range.
    if (value < low || value > high) return std::nullopt;
    return value;
}

} // namespace jxsim
