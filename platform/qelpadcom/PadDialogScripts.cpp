#include "PadDialogScripts.h"

#include "FeatureCommands.h"
#include "PadModel.h"
#include "SimBytes.h"

#include <algorithm>

namespace qelsim {

namespace {


// Execution results (group in the top byte).
constexpr uint32_t kAluSuccess = 0x00000000;
constexpr uint32_t kAluNotFound = 0x00FFFFFE;
constexpr uint32_t kGeneralFailure = 0x00FFFFFF;
constexpr uint32_t kMetaSuccess = 0x01000000;
constexpr uint32_t kMetaFailure = 0x01FFFFFF;
constexpr uint32_t kToolsSuccess = 0x02000000;
constexpr uint32_t kToolsNotFound = 0x02FFFFFE;
constexpr uint32_t kToolsFailure = 0x02FFFFFF;
constexpr uint32_t kCouldNotReadVariable = 0xFE000001;

// Reads the tagged operands of one instruction; every read fails past the end.
class Operands {
public:
    explicit Operands(std::span<const uint8_t> bytes) : m_b(bytes) {}

    bool Raw(uint8_t& v) { return Take(1) && (v = m_b[m_i - 1], true); }
    uint8_t Peek() const { return m_i < m_b.size() ? m_b[m_i] : 0xFF; }
    bool Number(uint32_t& v)
    {
        uint8_t tag = 0;
        if (!Raw(tag) || tag > 2)
            return false;
        std::size_t n = tag == 0 ? 1 : tag == 1 ? 2 : 4;
        if (!Take(n))
            return false;
        v = 0;
        for (std::size_t k = 0; k < n; ++k)
            v |= static_cast<uint32_t>(m_b[m_i - n + k]) << (8 * k);
        return true;
    }
    bool Bytes(std::string& s)
    {
        uint8_t tag = 0;
        uint32_t n = 0;
        if (!Raw(tag) || tag != 4 || !Number(n) || !Take(n))
            return false;
        s.assign(m_b.begin() + static_cast<std::ptrdiff_t>(m_i - n), m_b.begin() + static_cast<std::ptrdiff_t>(m_i));
        return true;
    }
    bool Pointer(uint32_t& first, uint32_t& second)
    {
        uint8_t tag = 0, flags = 0, count = 0;
        return Raw(tag) && tag == 3 && Raw(flags) && Number(first) && Number(second) && Raw(count) &&
               Take(2u * count);
    }

private:
    bool Take(std::size_t n)
    {
        if (n > m_b.size() - m_i)
            return false;
        m_i += n;
        return true;
    }
    std::span<const uint8_t> m_b;
    std::size_t m_i = 0;
};

std::string ErrorText(uint32_t error)
{
    switch (error) {
    case kAluSuccess:
    case kMetaSuccess:
    case kToolsSuccess: return {};
    case kAluNotFound:
    case kToolsNotFound: return "command not found";
    case kCouldNotReadVariable: return "could not read variable";
    default: return "general failure";
    }
}

} // namespace

void PadDialogScripts::Record(Script script)
{
    if (m_scripts.size() >= kMaxScripts)
        m_scripts.erase(m_scripts.begin());
    m_scripts.push_back(std::move(script));
}

bool PadDialogScripts::GetValue(uint32_t metaId, uint32_t variableId, Value& value) const
{
    auto it = m_values.find({metaId, variableId});
    if (it == m_values.end())
        return false;
    value = it->second;
    return true;
}

uint8_t PadDialogScripts::ButtonState(uint32_t button) const
{
    auto it = m_buttons.find(button);
    return it == m_buttons.end() ? 0 : it->second;
}

uint32_t PadDialogScripts::Execute(std::span<const uint8_t> script)
{
    Operands in(script);
    uint8_t group = 0, opcode = 0;
    if (!in.Raw(group) || !in.Raw(opcode))
        return kGeneralFailure;
    m_lastGroup = group;
    m_lastOpcode = opcode;
    switch (group) {
    case 0: {
        if (opcode != 0)
            return kAluNotFound;
        uint32_t button = 0, what = 0, button2 = 0, state = 0, n = 0;
        uint8_t raw = 0;
        if (!in.Pointer(button, what) || !in.Pointer(button2, state) || !in.Raw(raw) || !in.Number(n) ||
            !in.Number(n) || !in.Number(n))
            return kGeneralFailure;
        if (what == 9 && (state == 0x0A || state == 0x0C))
            m_buttons[button] = static_cast<uint8_t>(state);
        return kAluSuccess;
    }
    case 1: {
        if (opcode != 6)
            return kMetaFailure;
        uint32_t meta = 0, variable = 0;
        if (!in.Number(meta) || !in.Number(variable))
            return kCouldNotReadVariable;
        Value value;
        value.tag = in.Peek();
        bool ok = false;
        if (value.tag <= 2) {
            ok = in.Number(value.number);
        } else if (value.tag == 4) {
            ok = in.Bytes(value.text);
        } else if (value.tag == 5) {
            uint8_t raw = 0;
            uint32_t kind = 0, offset = 0, size = 0;
            ok = in.Raw(raw) && in.Number(kind) && in.Number(offset) && in.Number(size);
            value.number = offset;
            value.text = std::to_string(size);
        }
        if (!ok)
            return kCouldNotReadVariable;
        m_values[{meta, variable}] = value;
        return kMetaSuccess;
    }
    case 2: {
        uint32_t n = 0, first = 0, second = 0;
        uint8_t raw = 0;
        std::string text;
        switch (opcode) {
        case 0:
            if (!in.Number(n))
                return kToolsFailure;
            m_values.clear();
            m_buttons.clear();
            return kToolsSuccess;
        case 3:
            if (!in.Number(n))
                return kToolsFailure;
            m_guiElement = n;
            return kToolsSuccess;
        case 24: {
            if (!in.Pointer(first, second) || !in.Raw(raw))
                return kToolsFailure;
            // The font's source numbers up to the closing (empty) string.
            while (in.Peek() <= 2)
                if (!in.Number(n))
                    return kToolsFailure;
            return in.Bytes(text) ? kToolsSuccess : kToolsFailure;
        }
        default: return kToolsNotFound;
        }
    }
    default: return kGeneralFailure;
    }
}

uint8_t PadDialogScripts::Command(const Report& request, Report& answer,
                                  const std::function<bool(const std::string&)>& fileExists)
{
    if (request[1] != feature::kDialog) {
        // Command 42: the result of the last script.
        Put32(answer, 3, m_lastError);
        answer[7] = m_lastGroup;
        answer[8] = m_lastOpcode;
        for (std::size_t i = 0; i < m_lastErrorText.size() && 9 + i < answer.size(); ++i)
            answer[9 + i] = static_cast<uint8_t>(m_lastErrorText[i]);
        return RETVAL_SUCCESS;
    }
    switch (request[2]) {
    case 0: {
        Script script;
        script.baseMetaId = Get32(request, 3);
        script.source = request[7];
        uint32_t error = 0;
        switch (script.source) {
        case 0:
            for (std::size_t i = 8; i < 8 + 19 && request[i] != 0; ++i)
                script.fileName.push_back(static_cast<char>(request[i]));
            if (script.fileName.empty())
                return RETVAL_INVALID_VALUE;
            if (fileExists && !fileExists(script.fileName))
                return RETVAL_FOPEN_FAILED;
            m_lastGroup = m_lastOpcode = 0;
            break;
        case 1:
            script.offset = Get32(request, 8);
            script.size = Get32(request, 12);
            m_lastGroup = m_lastOpcode = 0;
            break;
        case 2: {
            std::size_t length = request[8];
            if (length == 0 || length > kMaxInline)
                return RETVAL_INVALID_VALUE;
            script.bytes.assign(request.begin() + 9, request.begin() + 9 + static_cast<std::ptrdiff_t>(length));
            error = Execute(script.bytes);
            break;
        }
        default: return RETVAL_INVALID_VALUE;
        }
        m_lastError = error;
        m_lastErrorText = ErrorText(error);
        Record(std::move(script));
        return RETVAL_SUCCESS;
    }
    case 1:
        Put32(answer, 3, static_cast<uint32_t>(m_lastEvent));
        m_lastEvent = -1;
        return RETVAL_SUCCESS;
    case 2: {
        uint32_t meta = Get32(request, 3), variable = Get32(request, 7);
        auto it = m_values.find({meta, variable});
        if (it == m_values.end())
            return RETVAL_INVALID_VALUE;
        const Value& v = it->second;
        Put32(answer, 3, meta);
        Put32(answer, 7, variable);
        answer[11] = v.tag;
        switch (v.tag) {
        case 0: answer[12] = static_cast<uint8_t>(v.number); break;
        case 1:
            answer[12] = static_cast<uint8_t>(v.number);
            answer[13] = static_cast<uint8_t>(v.number >> 8);
            break;
        case 2: Put32(answer, 12, v.number); break;
        case 4:
            answer[12] = 2; // the length as a 32-bit number
            Put32(answer, 13, static_cast<uint32_t>(v.text.size()));
            for (std::size_t i = 0; i < v.text.size() && 17 + i < answer.size(); ++i)
                answer[17 + i] = static_cast<uint8_t>(v.text[i]);
            break;
        default: Put32(answer, 12, v.number); break;
        }
        return RETVAL_SUCCESS;
    }
    default: return RETVAL_COMMAND_NOT_IMPLEMENTED;
    }
}

namespace {

uint8_t DialogCommand(FeatureCall& call)
{
    PadFileSystem& files = call.pad.files;
    return call.pad.dialogs.Command(call.request, call.answer,
                                    [&files](const std::string& name) { return files.Find(name) != nullptr; });
}

constexpr FeatureCommand kCommands[] = {
    {feature::kDialogLastResult, DialogCommand},
    {feature::kDialog, DialogCommand},
};

} // namespace

std::span<const FeatureCommand> PadDialogScripts::Commands()
{
    return kCommands;
}

} // namespace qelsim
