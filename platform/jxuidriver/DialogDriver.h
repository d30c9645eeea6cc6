#pragma once
// One dialog driver of the stand-in: the dialogs, states and variables that
// its configuration XML describes, and their values. Lookups raise JxError
// with the library's codes.

#include <cstdint>
#include <string>
#include <vector>

namespace jxsim {

inline constexpr uint64_t kFirstVariableId = (uint64_t{1} << 32) + 1;

struct DriverVariable {
    std::u16string name;
    std::vector<uint8_t> value; // text values as UTF-16LE
};

struct DriverState {
    std::u16string name;
    uint32_t type = 0;
    std::vector<uint64_t> variables;
};

struct DriverDialog {
    std::u16string name;
    std::vector<uint32_t> dialogs; // child dialog ids
    std::vector<uint32_t> states;  // state ids
    std::vector<uint64_t> variables;
    uint32_t currentState = 0;
};

class DialogDriver {
public:
    // Replaces the content; on failure (JXUIDEC_INVALID_CONFIGURATION) the
    // driver stays as it was.
    void Configure(std::u16string_view xml);

    const std::u16string& Name() const { return m_name; }
    const std::vector<uint32_t>& TopDialogs() const { return m_topDialogs; }
    const std::vector<uint64_t>& Variables() const { return m_variables; }

    DriverDialog& Dialog(uint32_t id);
    // The state `state` of dialog `dialog`.
    DriverState& State(uint32_t dialog, uint32_t state);
    DriverVariable& Variable(uint64_t id);

    uint32_t DialogByName(const std::u16string& name) const;
    uint64_t VariableByName(const std::vector<uint64_t>& among, const std::u16string& name,
                            const std::string& where) const;

    std::size_t DialogCount() const { return m_dialogs.size(); }
    std::size_t StateCount() const { return m_states.size(); }
    std::size_t VariableCount() const { return m_allVariables.size(); }

private:
    std::u16string m_name;
    std::vector<DriverDialog> m_dialogs;        // id - 1
    std::vector<DriverState> m_states;          // id - 1
    std::vector<DriverVariable> m_allVariables; // id - kFirstVariableId
    std::vector<uint32_t> m_topDialogs;
    std::vector<uint64_t> m_variables;
};

// The value bytes of a text, and the text of value bytes.
std::vector<uint8_t> TextToValue(const std::u16string& text);
std::u16string ValueToText(const std::vector<uint8_t>& value);

[[noreturn]] void ThrowIndexError(uint32_t index, std::size_t count, const std::string& what);

// The element at `index`, or JXUIDEC_INDEX_OUT_OF_RANGE.
template <class T>
const T& AtIndex(const std::vector<T>& items, uint32_t index, const std::string& what)
{
    if (index >= items.size()) ThrowIndexError(index, items.size(), what);
    return items[index];
}

} // namespace jxsim
