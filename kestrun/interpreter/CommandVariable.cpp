/*
 * Gives script values their default behaviour on top of the one text that a kind supplies. The
 * integer reads and the five comparisons come down to GetValueAsUInt64, which parses
 * ValueToString, so a kind that replaces that read changes the others with it unless it replaces
 * them too. Dotted paths are split here and walked member by member. Two bounds hold large values
 * in check: a nesting count per thread, moved by a guard object, and a running length estimate
 * that measures the whole value only when it is unknown or seems to pass the limit.
 */
#include "interpreter/CommandVariable.h"

#include "base/MyTools.h"
#include "base/Text.h"

#include "ShownText.h"

#include <algorithm>
#include <limits>

namespace kestrun {

namespace {
bool IsBlankOrControl(char16_t c)
{
    return c <= 0x20;
}

bool IsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// The class library's floating-point syntax with "." as decimal separator:
// an optional sign, digits with an optional fraction, an optional exponent;
// blanks around it are allowed. Sets `isZero` for a value of zero.
bool ReadFloatSyntax(std::u16string_view text, bool& isZero)
{
    const std::u16string_view t = TrimView(text);
    std::size_t i = 0;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) ++i;
    bool digits = false;
    isZero = true;
    for (; i < t.size() && IsDigit(t[i]); ++i) {
        digits = true;
        if (t[i] != u'0') isZero = false;
    }
    if (i < t.size() && t[i] == u'.') {
        for (++i; i < t.size() && IsDigit(t[i]); ++i) {
            digits = true;
            if (t[i] != u'0') isZero = false;
        }
    }
    if (!digits) return false;
    if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
        ++i;
        if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) ++i;
        // An exponent without a digit, as in "1e" or "1e+", is no number. The exponent does not
        // touch isZero, so "0e5" stays zero.
        if (i >= t.size() || !IsDigit(t[i])) return false;
        while (i < t.size() && IsDigit(t[i]))
            ++i;
    }
    return i == t.size();
}

char16_t LowerAscii(char16_t c)
{
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
}
} // namespace

std::int32_t TAbstractCommandVariable::GetValueAsInteger() const
{
    return static_cast<std::int32_t>(GetValueAs32Bits());
}

std::uint32_t TAbstractCommandVariable::GetValueAsCardinal() const
{
    return GetValueAs32Bits();
}

std::uint16_t TAbstractCommandVariable::GetValueAsWord() const
{
    return static_cast<std::uint16_t>(GetValueAs32Bits());
}

std::uint8_t TAbstractCommandVariable::GetValueAsByte() const
{
    return static_cast<std::uint8_t>(GetValueAs32Bits());
}

std::uint32_t TAbstractCommandVariable::GetValueAs32Bits() const
{
    const auto value = static_cast<std::int64_t>(GetValueAsUInt64());
    // The window runs from -2147483648 to 4294967295 and is tested in 64 bits before the cut. Both
    // 4294967295 and -1 come out as 0xFFFFFFFF; 4294967296 falls through to the conversion error
    // instead of becoming 0.
    if (value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::uint32_t>::max())
        return static_cast<std::uint32_t>(value);
    return NumberTo32Bits(value, ValueToString());
}

std::uint64_t TAbstractCommandVariable::GetValueAsUInt64() const
{
    return static_cast<std::uint64_t>(StrToInt64(ValueToString()));
}

std::int64_t TAbstractCommandVariable::GetValueAsInt64() const
{
    return static_cast<std::int64_t>(GetValueAsUInt64());
}

bool TAbstractCommandVariable::GetValueAsBoolean() const
{
    const std::u16string text = ValueToString();
    bool isZero = true;
    // The number syntax goes first and knows no hexadecimal, so "$1" raises here although the
    // integer reads take it.
    if (ReadFloatSyntax(text, isZero)) return !isZero;
    if (SameText(text, u"True")) return true;
    if (SameText(text, u"False")) return false;
    throw EConvertError(u"'" + shown_text::Shown(text) + u"' is not a valid boolean value");
}

TSmartPointer<TStream> TAbstractCommandVariable::GetValueAsStream() const
{
    return MakeSmart<TStringStream>(ValueToString());
}

bool TAbstractCommandVariable::HasMember(const std::u16string&) const
{
    return false;
}

TNamedCommandVariableArray TAbstractCommandVariable::GetMembers()
{
    return {};
}

int TAbstractCommandVariable::Compare(const TAbstractCommandVariable& other) const
{
    // Numbers compare as 64-bit values: 4294967296 is not 0 and 2147483648
    // is above 1, although 32-bit arithmetic would wrap them.
    std::int64_t a = 0;
    std::int64_t b = 0;
    try {
        a = GetValueAsInt64();
        b = other.GetValueAsInt64();
    } catch (...) {
        // One side without a number is enough to compare both as texts: "10" against "9a" gives -1
        // because "1" sorts before "9".
        return CompareStrLocale(GetValueAsString(), other.GetValueAsString());
    }
    // Subtracting could overflow for values far apart, so only the order is tested.
    return a < b ? -1 : (a > b ? 1 : 0);
}

bool TAbstractCommandVariable::LessThan(const TAbstractCommandVariable& other) const
{
    return Compare(other) < 0;
}
bool TAbstractCommandVariable::LessOrEqualThan(const TAbstractCommandVariable& other) const
{
    return Compare(other) <= 0;
}
bool TAbstractCommandVariable::GreaterThan(const TAbstractCommandVariable& other) const
{
    return Compare(other) > 0;
}
bool TAbstractCommandVariable::GreaterOrEqualThan(const TAbstractCommandVariable& other) const
{
    return Compare(other) >= 0;
}
bool TAbstractCommandVariable::EqualThan(const TAbstractCommandVariable& other) const
{
    return Compare(other) == 0;
}

TCommandVariablePtr TAbstractCommandVariable::GetNestedValue(const std::u16string& path)
{
    // Quotes around the whole path are removed first; left on, they would make the path a single
    // part and the result null.
    const std::vector<std::u16string> parts = SplitDottedText(StripSurroundingQuotes(path), u'.');
    if (parts.size() < 2) return {};
    TCommandVariablePtr current = GetMember(parts[1]);
    for (std::size_t i = 2; i < parts.size(); ++i) {
        // A null member is refused only when a further part must be read from it; at the last part
        // it is returned as it is.
        if (current.IsNull()) throw EMemberUnknownException(u"no value to take the member " + parts[i] + u" from");
        current = current->GetMember(parts[i]);
    }
    return current;
}

std::vector<std::u16string> SplitDottedText(std::u16string_view text, char16_t delimiter)
{
    std::vector<std::u16string> parts;
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto skipBlanks = [&] {
        while (i < n && IsBlankOrControl(text[i]))
            ++i;
    };
    skipBlanks();
    // Each pass starts on a character that is not blank and takes at least it or the delimiter,
    // which is what ends the loop. In "1..2" the second pass meets "." at once and stores an empty
    // part.
    while (i < n) {
        std::u16string part;
        if (text[i] == u'"') {
            ++i;
            while (i < n) {
                if (text[i] == u'"') {
                    if (i + 1 < n && text[i + 1] == u'"') {
                        part += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                part += text[i++];
            }
        } else {
            while (i < n && text[i] != delimiter && !IsBlankOrControl(text[i]))
                part += text[i++];
        }
        parts.push_back(std::move(part));
        skipBlanks();
        if (i < n && text[i] == delimiter) {
            // A delimiter that is the last character still opens a part, which the loop would not
            // reach: "1." gives "1" and "".
            if (i + 1 == n) parts.emplace_back();
            ++i;
            skipBlanks();
        }
    }
    return parts;
}

std::u16string StripSurroundingQuotes(std::u16string_view text)
{
    std::u16string t = Trim(text);
    if (!t.empty() && t.front() == u'"') {
        t.erase(0, 1);
        // A lone quote is already empty here, and pop_back on an empty string is undefined.
        if (!t.empty()) t.pop_back();
    }
    return t;
}

int CompareStrLocale(std::u16string_view a, std::u16string_view b)
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t la = LowerAscii(a[i]);
        const char16_t lb = LowerAscii(b[i]);
        if (la != lb) return la < lb ? -1 : 1;
    }
    // Length decides before case does, so "ab" sorts before "ABC"; the case pass below runs only
    // on texts of equal length.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return LowerAscii(a[i]) == a[i] ? -1 : 1;
    return 0;
}

void PrintNamedVariable(const TNamedCommandVariable& named, TLogger& logger)
{
    if (named.value.IsNull()) {
        logger.PrintLn(u"simple: " + named.name + u" = nil");
        return;
    }
    const TNamedCommandVariableArray members = named.value->GetMembers();
    if (members.empty()) {
        logger.PrintLn(named.value->VarType() + u": " + named.name + u" = " + named.value->ValueToString());
        return;
    }
    logger.PrintLn(named.value->VarType() + u": " + named.name);
    for (const auto& member : members) {
        // The margin is moved around each single member and taken back on an exception too, so the
        // logger keeps the margin it came with.
        logger.AddMargin(2);
        try {
            PrintNamedVariable(member, logger);
        } catch (...) {
            logger.AddMargin(-2);
            throw;
        }
        logger.AddMargin(-2);
    }
}

namespace {
thread_local int t_valueTextDepth = 0;
} // namespace

TValueTextDepthGuard::TValueTextDepthGuard()
{
    // Each level copies its inner text once, so the bound also keeps the
    // work and memory of a parse within a small multiple of the text.
    if (t_valueTextDepth >= kMaxDepth)
        throw ENestingTooDeepException(u"Nesting too deep: the value text nests more than " + IntToStr(kMaxDepth) +
                                       u" structs and arrays");
    // Counted only after the check: a constructor that throws gets no destructor call, so a count
    // raised earlier would stay too high on this thread. The 64th level passes, the 65th raises.
    ++t_valueTextDepth;
}

TValueTextDepthGuard::~TValueTextDepthGuard()
{
    --t_valueTextDepth;
}

int TValueTextDepthGuard::Depth()
{
    return t_valueTextDepth;
}

void CheckValueTextLength(std::size_t length, std::u16string_view kind)
{
    if (length > kMaxValueTextLength)
        throw EValueTooLargeException(u"Value too large: the text of the " + std::u16string(kind) + u" would pass " +
                                      UIntToStr(kMaxValueTextLength) + u" characters");
}

void TTextEstimate::Change(const TAbstractCommandVariable& whole, std::size_t removed, std::size_t added)
{
    constexpr std::size_t bound = kMaxValueTextLength;
    // A stale estimate may be smaller than `removed`; capping the subtraction keeps the unsigned
    // length from wrapping round.
    const auto after = [&](std::size_t length) { return length - std::min(removed, length) + added; };
    std::size_t length = m_length == kUnknown ? kUnknown : after(m_length);
    const bool measured = m_measured;
    m_measured = false;
    if (length > bound) {
        // An estimate of 16777210 losing 4 and gaining 20 gives 16777226, past 16777216, so the
        // value is measured again before it is refused, unless Measure has just done so. Counting
        // to `bound + removed` suffices: a longer text still passes the bound once `removed` is
        // gone.
        if (!measured || m_length == kUnknown) length = after(whole.TextLength(bound + removed));
        if (length > bound)
            throw EValueTooLargeException(u"Value too large: the text of the " + whole.VarType() + u" would pass " +
                                          UIntToStr(kMaxValueTextLength) + u" characters");
    }
    m_length = length;
}

std::size_t TTextEstimate::Measure(const TAbstractCommandVariable& whole, std::size_t limit)
{
    m_length = whole.TextLength(limit);
    m_measured = true;
    return m_length;
}

std::size_t TAbstractCommandVariable::TextLength(std::size_t) const
{
    // Without members there is nothing to stop at, so the limit is ignored and the text is made
    // just to be counted.
    return ValueToString().size();
}

std::vector<std::u16string> ExtractEnclosedTexts(const std::u16string& src, const std::u16string& openMarker,
                                                 const std::u16string& closeMarker)
{
    TStringList pieces;
    ExtractEnclosed(src, openMarker, closeMarker, pieces);
    return {pieces.begin(), pieces.end()};
}

} // namespace kestrun
