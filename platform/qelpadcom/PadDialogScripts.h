#pragma once
// The dialog scripts of a simulated pad (feature command 220, and 42 for
// the result of the last script). The pad records every script it is asked
// to run and carries out the small inline scripts that the host sends: one
// instruction, a group byte and an opcode followed by tagged operands (0 an
// 8-bit, 1 a 16-bit, 2 a 32-bit number, 3 a pointer, 4 a byte string).
//
// Understood inline instructions: META set variable (1 6) with a number, a
// byte string or a bitmap from the RAM buffer (raw 5, a number, two 32-bit
// numbers); TOOLS reset metas (2 0), set GUI element (2 3) and set font
// (2 24); ALU assign (0 0) of button pointers. Anything else runs with a
// "command not found" result.

#include "PadCommand.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qelsim {

class PadDialogScripts {
public:
    static constexpr std::size_t kMaxInline = 56;

    // One script the pad was asked to run.
    struct Script {
        uint8_t source = 0; // 0 a pad file, 1 the RAM buffer, 2 inline
        uint32_t baseMetaId = 0;
        std::string fileName;
        uint32_t offset = 0;
        uint32_t size = 0;
        std::vector<uint8_t> bytes; // inline scripts
    };

    // A dialog variable: its tag (0, 1, 2 numbers, 4 text, 5 bitmap) and bytes.
    struct Value {
        uint8_t tag = 0;
        uint32_t number = 0;
        std::string text;
    };

    // Command 220 or 42. `fileExists` tells whether the pad has a file; an
    // empty function: every file exists.
    uint8_t Command(const Report& request, Report& answer, const std::function<bool(const std::string&)>& fileExists);

    const std::vector<Script>& Scripts() const { return m_scripts; }
    void SetLastEvent(int32_t event) { m_lastEvent = event; }
    bool GetValue(uint32_t metaId, uint32_t variableId, Value& value) const;
    uint32_t GuiElement() const { return m_guiElement; }
    // 0x0A or 0x0C as the last assign gave it; 0 when never set.
    uint8_t ButtonState(uint32_t button) const;
    uint32_t LastError() const { return m_lastError; }
    void Reset() { *this = PadDialogScripts(); }

    static std::span<const FeatureCommand> Commands();

private:
    static constexpr std::size_t kMaxScripts = 1024;

    void Record(Script script);
    // The sub-commands of command 220 and command 42.
    uint8_t ExecuteRequest(const Report& request, const std::function<bool(const std::string&)>& fileExists);
    uint8_t LastEvent(Report& answer);
    uint8_t ReadData(const Report& request, Report& answer) const;
    uint8_t LastResult(Report& answer) const;
    // Carries out an inline script; returns the execution result code.
    uint32_t Execute(std::span<const uint8_t> script);
    // One instruction of a group, on the operands after group and opcode.
    uint32_t Alu(uint8_t opcode, std::span<const uint8_t> operands);
    uint32_t Meta(uint8_t opcode, std::span<const uint8_t> operands);
    uint32_t Tools(uint8_t opcode, std::span<const uint8_t> operands);

    std::vector<Script> m_scripts;
    std::map<std::pair<uint32_t, uint32_t>, Value> m_values;
    std::map<uint32_t, uint8_t> m_buttons;
    int32_t m_lastEvent = -1;
    uint32_t m_guiElement = 0;
    uint32_t m_lastError = 0;
    uint8_t m_lastGroup = 0;
    uint8_t m_lastOpcode = 0;
    std::string m_lastErrorText;
};

} // namespace qelsim
