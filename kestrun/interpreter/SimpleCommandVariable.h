#pragma once
// The "simple" kind: one text. Numbers and booleans are read from the text.
// Every text a simple value takes is held to kMaxValueTextLength here, so
// that no command makes or grows a text past it ("str add $s $s" in a loop).

#include "interpreter/CommandVariable.h"

#include <cstdint>
#include <optional>

namespace kestrun {

class TSimpleCommandVariable : public TAbstractCommandVariable {
public:
    TSimpleCommandVariable() : TAbstractCommandVariable(u"simple") {}
    explicit TSimpleCommandVariable(std::u16string value);
    explicit TSimpleCommandVariable(const char16_t* value) : TSimpleCommandVariable(std::u16string(value)) {}
    // Unsigned and signed decimal texts.
    explicit TSimpleCommandVariable(std::uint32_t value);
    explicit TSimpleCommandVariable(std::int32_t value);
    // "-1" for true, "0" for false.
    explicit TSimpleCommandVariable(bool value);

    // A new simple variable made from the text (the "simple" builder).
    static TCommandVariablePtr Builder(const std::u16string& src);
    // A new simple variable holding the signed decimal text of `value`.
    static TCommandVariablePtr FromInteger(std::int64_t value);

    std::u16string ValueToString() const override { return m_value; }
    std::size_t TextLength(std::size_t) const override { return m_value.size(); }
    // The text itself, without a copy.
    const std::u16string& Text() const { return m_value; }
    TCommandVariablePtr Copy() const override;
    // Takes `src` exactly, untrimmed.
    void Parse(const std::u16string& src) override
    {
        CheckValueTextLength(src.size(), VarType());
        m_value = src;
        m_number.reset();
        m_decimal = false;
    }
    // Takes the text and number of another simple variable.
    void Assign(const TSimpleCommandVariable& other)
    {
        m_value = other.m_value;
        m_number = other.m_number;
        m_decimal = other.m_decimal;
    }
    // Takes `text` as Parse does; the same text keeps the number read from it
    // (a loop passes the same parameters on every pass).
    void SetText(std::u16string_view text)
    {
        if (m_value == text) return;
        CheckValueTextLength(text.size(), VarType());
        TakeChars(text);
        m_number.reset();
        m_decimal = false;
    }
    // Takes the signed decimal text of `value`.
    void SetInteger(std::int64_t value)
    {
        if (!m_decimal || m_number != value) WriteInteger(value);
    }

    // The text read as a number; the text is read once and the number kept
    // until the text changes (a loop counter is read on every pass).
    std::uint64_t GetValueAsUInt64() const override;
    // A decimal text that SetInteger wrote (a comparison's "-1" or "0") is
    // true unless it is zero, as its text reads; any other text is read.
    bool GetValueAsBoolean() const override
    {
        return m_decimal ? *m_number != 0 : TAbstractCommandVariable::GetValueAsBoolean();
    }
    // A simple variable has no members: EMemberUnknownException.
    TCommandVariablePtr GetMember(const std::u16string& name) override;

private:
    void WriteInteger(std::int64_t value);
    // Puts `text` in place of the text. Characters from elsewhere are
    // appended to the emptied text, which checks for no overlap and keeps the
    // room it has; a part of the text itself is assigned.
    void TakeChars(std::u16string_view text)
    {
        const auto begin = reinterpret_cast<std::uintptr_t>(m_value.data());
        const auto from = reinterpret_cast<std::uintptr_t>(text.data());
        if (from + text.size() * sizeof(char16_t) <= begin ||
            from >= begin + (m_value.capacity() + 1) * sizeof(char16_t)) {
            m_value.clear();
            m_value.append(text);
        } else {
            m_value.assign(text);
        }
    }

    std::u16string m_value;
    mutable std::optional<std::int64_t> m_number; // m_value as a number, once read
    // m_value is the decimal text SetInteger made of m_number, so the same
    // number again changes nothing ("cmdRes" is 0 after most commands).
    bool m_decimal = false;
};

} // namespace kestrun
