#pragma once
// TAbstractCommandVariable: the base of every value a script handles. A
// variable has a kind name, a text form that its kind parses back, typed
// reads, optional members and five comparisons. The kinds are simple, struct,
// array, stream (their own modules) and date, time, version.

#include "base/Exceptions.h"
#include "base/Logger.h"
#include "base/SmartPointer.h"
#include "base/Stream.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrun {

KESTRUN_DECLARE_EXCEPTION(EMemberUnknownException, Exception);
KESTRUN_DECLARE_EXCEPTION(EParseVariableException, Exception);
KESTRUN_DECLARE_EXCEPTION(ENoNumberException, Exception);
KESTRUN_DECLARE_EXCEPTION(EBuilderNotFoundException, Exception);
// Raised when nested commands, function calls, script runs or the structs and
// arrays of a value text go deeper than the engine allows; the script ends
// with it instead of overflowing the thread's stack.
KESTRUN_DECLARE_EXCEPTION(ENestingTooDeepException, Exception);

// Raised when a value would pass its bound: a text of more than
// kMaxValueTextLength characters (a simple value's, or the text form of a
// struct, an array or a stream). A value that holds itself again and again doubles each time, and is
// stopped before it takes the host's memory.
KESTRUN_DECLARE_EXCEPTION(EValueTooLargeException, Exception);

// The most characters a value's text may have: room for a firmware package of
// several MiB in a stream member, far below the host's memory.
inline constexpr std::size_t kMaxValueTextLength = 16 * 1024 * 1024;

// The one check of that bound, wherever a text is made or a value grows:
// EValueTooLargeException "Value too large: the text of the <kind> would pass
// 16777216 characters" when `length` passes it.
void CheckValueTextLength(std::size_t length, std::u16string_view kind);

class TAbstractCommandVariable;

// The length of a struct's or array's whole text as last measured, moved on
// by each member or element set since: a set checks the whole value against
// the bound without measuring all of it again. A member changed in place is
// not seen until the estimate passes the bound; the value is then measured
// anew, so nothing is refused on a stale estimate.
class TTextEstimate {
public:
    // Checks `whole` losing `removed` characters of its text and gaining
    // `added`: EValueTooLargeException as CheckValueTextLength when the text
    // would pass kMaxValueTextLength.
    void Change(const TAbstractCommandVariable& whole, std::size_t removed, std::size_t added);
    // Measures `whole` now, no further than `limit`, and returns its length:
    // the next change starts from it and refuses without measuring again.
    // For a change that costs as much as the value (a copy of it), which a
    // stale estimate must not let pass the bound.
    std::size_t Measure(const TAbstractCommandVariable& whole, std::size_t limit);
    // The value changed as a whole; the next change measures it.
    void Forget()
    {
        m_length = kUnknown;
        m_measured = false;
    }

private:
    static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
    std::size_t m_length = kUnknown;
    bool m_measured = false;
};

using TCommandVariablePtr = TSmartPointer<TAbstractCommandVariable>;

template <class T>
using TSmartPointerArray = std::vector<TSmartPointer<T>>;

struct TNamedCommandVariable {
    TNamedCommandVariable() = default;
    TNamedCommandVariable(std::u16string name, TCommandVariablePtr value)
        : name(std::move(name)), value(std::move(value))
    {
    }
    std::u16string name;
    TCommandVariablePtr value;
};
using TNamedCommandVariableArray = std::vector<TNamedCommandVariable>;

class TAbstractCommandVariable {
public:
    explicit TAbstractCommandVariable(std::u16string varType) : m_varType(std::move(varType)) {}
    virtual ~TAbstractCommandVariable() = default;
    TAbstractCommandVariable(const TAbstractCommandVariable&) = delete;
    TAbstractCommandVariable& operator=(const TAbstractCommandVariable&) = delete;

    // "simple", "struct", "array", "stream", "date", "time" or "version".
    const std::u16string& VarType() const { return m_varType; }

    // The kind's text form, which Parse of the same kind reads back.
    virtual std::u16string ValueToString() const = 0;
    // A new variable of the same kind; how much it shares is up to the kind.
    virtual TCommandVariablePtr Copy() const = 0;
    // Replaces the value by the one `src` describes.
    virtual void Parse(const std::u16string& src) = 0;
    // A copy that shares nothing with this value: members and elements are
    // copied the same way, a stream's bytes into a stream of their own. Kinds
    // without members or streams give Copy().
    virtual TCommandVariablePtr CopyValue() const { return Copy(); }
    // Takes a copy of the value of `source`, a variable of the same kind, as
    // CopyValue makes it, so that no byte goes through the text form. The
    // base parses the source's text.
    virtual void AssignValue(const TAbstractCommandVariable& source) { Parse(source.ValueToString()); }

    // The length of ValueToString() without making the text. A value with
    // members stops counting once the length passes `limit`, so that it
    // measures a value that shares its members many times in little time.
    virtual std::size_t TextLength(std::size_t limit) const;
    // The estimate of the whole text that a struct or array keeps for the
    // sets into it; none for a kind without members.
    virtual TTextEstimate* TextEstimate() { return nullptr; }

    virtual std::u16string GetValueAsString() const { return ValueToString(); }
    // The integer reads of 32 bits and less take the bits of GetValueAs32Bits;
    // a word and a byte keep their low bits of these (300 as a byte is 44, -1
    // as a word is 65535).
    virtual std::int32_t GetValueAsInteger() const;
    virtual std::uint32_t GetValueAsCardinal() const;
    virtual std::uint16_t GetValueAsWord() const;
    // The text read as a signed 64-bit number (decimal, or hexadecimal after
    // "$", "x" or "0x"), its bits unchanged. EConvertError when it is none.
    virtual std::uint64_t GetValueAsUInt64() const;
    // The number comparisons use: the full signed 64-bit value of the text;
    // kinds with a number of their own (date, time) give that.
    virtual std::int64_t GetValueAsInt64() const;
    // Any nonzero number is true; "True"/"False" in any case; else EConvertError.
    virtual bool GetValueAsBoolean() const;
    virtual std::uint8_t GetValueAsByte() const;
    // The number as 32 bits: GetValueAsUInt64 when it lies within the signed
    // or the unsigned 32-bit range, in two's complement (4294967295 and -1
    // alike); a number beyond both raises EConvertError rather than being
    // cut to another number.
    virtual std::uint32_t GetValueAs32Bits() const;
    // A new stream of the text in the 8-bit code page, at position 0.
    virtual TSmartPointer<TStream> GetValueAsStream() const;

    virtual bool HasMember(const std::u16string& name) const;
    virtual TCommandVariablePtr GetMember(const std::u16string& name) = 0;
    virtual TNamedCommandVariableArray GetMembers();

    // Numeric (as signed 32-bit integers) when both sides have a number,
    // otherwise the texts in the locale's case-sensitive order.
    virtual bool LessThan(const TAbstractCommandVariable& other) const;
    virtual bool LessOrEqualThan(const TAbstractCommandVariable& other) const;
    virtual bool GreaterThan(const TAbstractCommandVariable& other) const;
    virtual bool GreaterOrEqualThan(const TAbstractCommandVariable& other) const;
    virtual bool EqualThan(const TAbstractCommandVariable& other) const;

    std::u16string ToString() const { return GetValueAsString(); }
    // Walks the members named by the parts of a dotted path after the first
    // (which names this variable). A path of one part gives a null value.
    TCommandVariablePtr GetNestedValue(const std::u16string& path);

private:
    // <0, 0 or >0, numerically when both sides read as integers.
    int Compare(const TAbstractCommandVariable& other) const;

    const std::u16string m_varType;
};

// Splits a text of fields at `delimiter` ("." or ":"): blanks and control
// characters around parts are skipped, a part in double quotes may hold the
// delimiter ("" stands for one quote), blanks alone also separate parts.
// "1..2" gives 1, "", 2 and "1." gives 1, "".
std::vector<std::u16string> SplitDottedText(std::u16string_view text, char16_t delimiter);

// Trims the text and, when it then starts with a double quote, drops its
// first and last character.
std::u16string StripSurroundingQuotes(std::u16string_view text);

// Text order of the system's locale, case-sensitive: letters compare without
// case first, and at equal letters lower case comes before upper case.
int CompareStrLocale(std::u16string_view a, std::u16string_view b);

// Logs "type: name = text", or for a value with members "type: name" and
// each member indented by two more blanks.
void PrintNamedVariable(const TNamedCommandVariable& named, TLogger& logger);

// Every text between `openMarker` and its matching `closeMarker`, outermost
// level only (markers nest). Malformed text raises Exception "malformed src
// string: ...".
// Counts the struct and array texts being parsed on this thread, one inside
// the other; beyond kMaxDepth the parse ends in ENestingTooDeepException.
class TValueTextDepthGuard {
public:
    static constexpr int kMaxDepth = 64;
    // How many are being parsed, copied or measured on this thread now: 0
    // outside of them, 1 in the outermost.
    static int Depth();
    TValueTextDepthGuard();
    ~TValueTextDepthGuard();
    TValueTextDepthGuard(const TValueTextDepthGuard&) = delete;
    TValueTextDepthGuard& operator=(const TValueTextDepthGuard&) = delete;
};

// True when `value` is a struct or array whose member list is `list` or holds,
// at any depth, a value that shares it.
bool ValueSharesList(const TCommandVariablePtr& value, const void* list);
// `value`, or, when storing it into `list` would make a value that holds
// itself, an independent copy built from its text.
TCommandVariablePtr DetachedFrom(const void* list, TCommandVariablePtr value);

std::vector<std::u16string> ExtractEnclosedTexts(const std::u16string& src, const std::u16string& openMarker,
                                                 const std::u16string& closeMarker);

} // namespace kestrun
