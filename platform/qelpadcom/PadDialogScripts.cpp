/*
 * Answers the two dialog feature commands of a pad and keeps the state they share. A request
 * enters through Command; ExecuteRequest stores the script and, for inline bytes, Execute picks
 * Alu, Meta or Tools by the group byte. These read their operands through one cursor and change
 * the stored values, button states or GUI element. The outcome is kept apart from the command's
 * own return value, so the host learns it by asking for the last result afterwards. Values set by
 * a script are read back with ReadData.
 */
#include "PadDialogScripts.h"

#include "FeatureCommands.h"
#include "PadModel.h"
#include "SimBytes.h"

#include <algorithm>

namespace qelsim {

namespace {

// Execution results (group in the top byte).
constexpr uint32_t kAluSuccess = 0x00000000;
// Below the group byte, FFFFFE means an unknown opcode and FFFFFF a failure; 0x02FFFFFE is thus an
// unknown opcode of group 2.
constexpr uint32_t kAluNotFound = 0x00FFFFFE;
constexpr uint32_t kGeneralFailure = 0x00FFFFFF;
constexpr uint32_t kMetaSuccess = 0x01000000;
constexpr uint32_t kMetaFailure = 0x01FFFFFF;
constexpr uint32_t kToolsSuccess = 0x02000000;
constexpr uint32_t kToolsNotFound = 0x02FFFFFE;
constexpr uint32_t kToolsFailure = 0x02FFFFFF;
// The top byte FE is none of the groups below; Meta returns this code when its operands cannot be
// parsed.
constexpr uint32_t kCouldNotReadVariable = 0xFE000001;

// Instruction groups and the opcodes the pad carries out.
constexpr uint8_t kGroupAlu = 0;
constexpr uint8_t kGroupMeta = 1;
constexpr uint8_t kGroupTools = 2;
constexpr uint8_t kAluAssign = 0;
constexpr uint8_t kMetaSetVariable = 6;
constexpr uint8_t kToolsResetMetas = 0;
constexpr uint8_t kToolsSetGuiElement = 3;
constexpr uint8_t kToolsSetFont = 24;

// Operand tags.
constexpr uint8_t kTagNumber8 = 0;
constexpr uint8_t kTagNumber16 = 1;
constexpr uint8_t kTagNumber32 = 2;
constexpr uint8_t kTagPointer = 3;
constexpr uint8_t kTagBytes = 4;
constexpr uint8_t kTagBitmap = 5;

// An assign to a button's state attribute: ungrayed or grayed.
constexpr uint32_t kButtonStateAttribute = 9;
constexpr uint32_t kButtonUngrayed = dialog::kButtonUngrayed;
constexpr uint32_t kButtonGrayed = dialog::kButtonGrayed;

// Request and answer layout of the dialog commands.
constexpr std::size_t kBaseMetaIdAt = 3;
constexpr std::size_t kSourceAt = 7;
// Offset 8 is read in three ways, chosen by the source byte at 7: the start of a file name, a
// 32-bit buffer offset or the length of the inline bytes.
constexpr std::size_t kFileNameAt = 8;
constexpr std::size_t kMaxFileName = dialog::kMaxFileName;
constexpr std::size_t kBufferOffsetAt = 8;
constexpr std::size_t kBufferSizeAt = 12;
constexpr std::size_t kInlineLengthAt = 8;
constexpr std::size_t kInlineAt = 9;
constexpr std::size_t kDataAt = 3;
constexpr std::size_t kMetaIdAt = 3;
constexpr std::size_t kVariableIdAt = 7;
constexpr std::size_t kTagAt = 11;
constexpr std::size_t kValueAt = 12;
// Byte 12 holds the tag of the length in a text answer, so the length itself starts at 13 and,
// being four bytes wide, puts the text at 17.
constexpr std::size_t kTextLengthAt = 13;
constexpr std::size_t kTextAt = 17;
constexpr std::size_t kErrorGroupAt = 7;
constexpr std::size_t kErrorOpcodeAt = 8;
constexpr std::size_t kErrorTextAt = 9;

// Reads the tagged operands of one instruction; every read fails past the end.
class Operands {
public:
    explicit Operands(std::span<const uint8_t> bytes) : m_b(bytes) {}

    // Take moves the cursor first, so the byte just read lies at m_i - 1. The comma expression
    // makes the result true even when that byte is 0.
    bool Raw(uint8_t& v) { return Take(1) && (v = m_b[m_i - 1], true); }
    // Does not move the cursor. At the end it gives 0xFF, which is above all operand tags, so a
    // loop that runs while the tag is a number stops there.
    uint8_t Peek() const { return m_i < m_b.size() ? m_b[m_i] : 0xFF; }
    // The value is little-endian: 01 34 12 has tag 1, takes two bytes and gives 0x1234. On failure
    // v keeps its old value, but the tag may already be consumed, so callers give up instead of
    // trying another type.
    bool Number(uint32_t& v)
    {
        uint8_t tag = 0;
        if (!Raw(tag) || tag > kTagNumber32) return false;
        std::size_t n = tag == kTagNumber8 ? 1 : tag == kTagNumber16 ? 2 : 4;
        if (!Take(n)) return false;
        v = 0;
        for (std::size_t k = 0; k < n; ++k)
            v |= static_cast<uint32_t>(m_b[m_i - n + k]) << (8 * k);
        return true;
    }
    // The length is itself a tagged number: 04 00 03 61 62 63 is tag 4, an 8-bit length of 3 and
    // the text "abc".
    bool Bytes(std::string& s)
    {
        uint8_t tag = 0;
        uint32_t n = 0;
        if (!Raw(tag) || tag != kTagBytes || !Number(n) || !Take(n)) return false;
        s.assign(m_b.begin() + static_cast<std::ptrdiff_t>(m_i - n), m_b.begin() + static_cast<std::ptrdiff_t>(m_i));
        return true;
    }
    // Layout: tag, flags, two tagged numbers, a count and two bytes for each count. The flags and
    // the trailing bytes are stepped over without being kept. For example 03 00 00 07 00 09 00
    // gives first 7, second 9 and nothing to skip.
    bool Pointer(uint32_t& first, uint32_t& second)
    {
        uint8_t tag = 0, flags = 0, count = 0;
        return Raw(tag) && tag == kTagPointer && Raw(flags) && Number(first) && Number(second) && Raw(count) &&
               Take(2u * count);
    }

private:
    // m_i never passes the size, so the subtraction cannot wrap, while m_i + n could for a huge n
    // from the operands. A failed take leaves the cursor where it was.
    bool Take(std::size_t n)
    {
        if (n > m_b.size() - m_i) return false;
        m_i += n;
        return true;
    }
    std::span<const uint8_t> m_b;
    std::size_t m_i = 0;
};

// Codes without a case of their own, kMetaFailure among them, read as a general failure.
std::string ErrorText(uint32_t error)
{
    switch (error) {
    case kAluSuccess:
    case kMetaSuccess:
    case kToolsSuccess:
        return {};
    case kAluNotFound:
    case kToolsNotFound:
        return "command not found";
    case kCouldNotReadVariable:
        return "could not read variable";
    default:
        return "general failure";
    }
}

} // namespace

void PadDialogScripts::Record(Script script)
{
    // At the limit the oldest script is dropped before the new one is added, so indexes into
    // Scripts() shift by one from then on.
    if (m_scripts.size() >= kMaxScripts) m_scripts.erase(m_scripts.begin());
    m_scripts.push_back(std::move(script));
}

// An unknown pair of ids returns false and leaves the caller's value as it was.
bool PadDialogScripts::GetValue(uint32_t metaId, uint32_t variableId, Value& value) const
{
    auto it = m_values.find({metaId, variableId});
    if (it == m_values.end()) return false;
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
    if (script.size() < 2) return kGeneralFailure;
    uint8_t group = script[0], opcode = script[1];
    // Stored before the dispatch, so the last result names the instruction even when it fails or
    // is unknown. A script under two bytes returns earlier and leaves the previous pair in place.
    m_lastGroup = group;
    m_lastOpcode = opcode;
    std::span<const uint8_t> operands = script.subspan(2);
    switch (group) {
    case kGroupAlu:
        return Alu(opcode, operands);
    case kGroupMeta:
        return Meta(opcode, operands);
    case kGroupTools:
        return Tools(opcode, operands);
    default:
        return kGeneralFailure;
    }
}

// ALU assign: the button pointer, its state attribute, raw 2 and the
// screen's origin and size.
uint32_t PadDialogScripts::Alu(uint8_t opcode, std::span<const uint8_t> operands)
{
    if (opcode != kAluAssign) return kAluNotFound;
    Operands in(operands);
    uint32_t button = 0, attribute = 0, button2 = 0, state = 0, n = 0;
    uint8_t raw = 0;
    // The || chain reads the operands strictly in order and stops at the first that fails. The
    // last three numbers share n because they are only checked for presence.
    if (!in.Pointer(button, attribute) || !in.Pointer(button2, state) || !in.Raw(raw) || !in.Number(n) ||
        !in.Number(n) || !in.Number(n))
        return kGeneralFailure;
    // Another attribute or state is accepted as a success but stores nothing, so ButtonState only
    // ever reports the two known states or 0.
    if (attribute == kButtonStateAttribute && (state == kButtonUngrayed || state == kButtonGrayed))
        m_buttons[button] = static_cast<uint8_t>(state);
    return kAluSuccess;
}

// META set variable: meta id, variable id and a number, a byte string or a
// bitmap from the RAM buffer (raw 5, its kind, offset and size).
uint32_t PadDialogScripts::Meta(uint8_t opcode, std::span<const uint8_t> operands)
{
    if (opcode != kMetaSetVariable) return kMetaFailure;
    Operands in(operands);
    uint32_t meta = 0, variable = 0;
    if (!in.Number(meta) || !in.Number(variable)) return kCouldNotReadVariable;
    Value value;
    // Peek leaves the tag in place because Number and Bytes read it again themselves. The stored
    // tag later decides the width in which ReadData answers.
    value.tag = in.Peek();
    bool ok = false;
    if (value.tag <= kTagNumber32) {
        ok = in.Number(value.number);
    } else if (value.tag == kTagBytes) {
        ok = in.Bytes(value.text);
    } else if (value.tag == kTagBitmap) {
        uint8_t raw = 0;
        uint32_t kind = 0, offset = 0, size = 0;
        // The raw byte read here is the bitmap tag that Peek saw.
        ok = in.Raw(raw) && in.Number(kind) && in.Number(offset) && in.Number(size);
        // A bitmap has no fields of its own in Value: the offset goes into number and the size
        // into text as decimal digits, so a size of 1024 is kept as "1024". The kind is dropped.
        value.number = offset;
        value.text = std::to_string(size);
    }
    // Also reached with a pointer tag, an unknown tag or no operand left, since none of the
    // branches above sets ok then. Returning here keeps a half-read value out of the map.
    if (!ok) return kCouldNotReadVariable;
    m_values[{meta, variable}] = value;
    return kMetaSuccess;
}

// TOOLS reset metas and set GUI element (a number each), set font (pointer,
// raw byte, the font's source numbers and a closing empty string).
uint32_t PadDialogScripts::Tools(uint8_t opcode, std::span<const uint8_t> operands)
{
    Operands in(operands);
    uint32_t n = 0, first = 0, second = 0;
    uint8_t raw = 0;
    std::string text;
    switch (opcode) {
    case kToolsResetMetas:
        // The number must be present, but its value is not used. Button states are cleared along
        // with the values; the GUI element and the recorded scripts stay.
        if (!in.Number(n)) return kToolsFailure;
        m_values.clear();
        m_buttons.clear();
        return kToolsSuccess;
    case kToolsSetGuiElement:
        if (!in.Number(n)) return kToolsFailure;
        m_guiElement = n;
        return kToolsSuccess;
    case kToolsSetFont:
        if (!in.Pointer(first, second) || !in.Raw(raw)) return kToolsFailure;
        // The count of source numbers is not fixed: numbers are consumed until another tag
        // follows. If the operands end here, Peek gives 0xFF, the loop stops and Bytes fails.
        while (in.Peek() <= kTagNumber32)
            if (!in.Number(n)) return kToolsFailure;
        return in.Bytes(text) ? kToolsSuccess : kToolsFailure;
    default:
        return kToolsNotFound;
    }
}

uint8_t PadDialogScripts::Command(const Report& request, Report& answer,
                                  const std::function<bool(const std::string&)>& fileExists)
{
    if (request[1] != feature::kDialog) return LastResult(answer);
    switch (request[2]) {
    case dialog::kExecute:
        return ExecuteRequest(request, fileExists);
    case dialog::kLastEvent:
        return LastEvent(answer);
    case dialog::kReadData:
        return ReadData(request, answer);
    default:
        return RETVAL_COMMAND_NOT_IMPLEMENTED;
    }
}

// Command 42: the result of the last script, its group and opcode and the
// error text.
uint8_t PadDialogScripts::LastResult(Report& answer) const
{
    // Data starts at 3 because PadFeatures::Answer fills bytes 1 and 2 with the command and the
    // return value.
    Put32(answer, kDataAt, m_lastError);
    answer[kErrorGroupAt] = m_lastGroup;
    answer[kErrorOpcodeAt] = m_lastOpcode;
    PutText(answer, kErrorTextAt, m_lastErrorText, m_lastErrorText.size());
    return RETVAL_SUCCESS;
}

// Sub-command 0: records the script; an inline one is carried out at once,
// files and RAM-buffer scripts read as a success of group 0, opcode 0.
uint8_t PadDialogScripts::ExecuteRequest(const Report& request,
                                         const std::function<bool(const std::string&)>& fileExists)
{
    // Each refusal below returns before any member is changed, so a rejected request is not
    // recorded and the previous result stays readable.
    Script script;
    script.baseMetaId = Get32(request, kBaseMetaIdAt);
    script.source = request[kSourceAt];
    uint32_t error = 0;
    switch (script.source) {
    case dialog::kSourceFile:
        script.fileName = GetText(request, kFileNameAt, kMaxFileName);
        if (script.fileName.empty()) return RETVAL_INVALID_VALUE;
        if (fileExists && !fileExists(script.fileName)) return RETVAL_FOPEN_FAILED;
        m_lastGroup = m_lastOpcode = 0;
        break;
    case dialog::kSourceBuffer:
        script.offset = Get32(request, kBufferOffsetAt);
        script.size = Get32(request, kBufferSizeAt);
        m_lastGroup = m_lastOpcode = 0;
        break;
    case dialog::kSourceInline: {
        std::size_t length = request[kInlineLengthAt];
        // subspan does not check its range, so the length must be bounded first. The longest
        // script, 56 bytes from offset 9, ends at byte 64.
        if (length == 0 || length > kMaxInline) return RETVAL_INVALID_VALUE;
        auto bytes = std::span<const uint8_t>(request).subspan(kInlineAt, length);
        script.bytes.assign(bytes.begin(), bytes.end());
        error = Execute(script.bytes);
        break;
    }
    default:
        return RETVAL_INVALID_VALUE;
    }
    // A script that fails is still recorded, and the request still returns RETVAL_SUCCESS; the
    // failure shows only in the stored error code and text.
    m_lastError = error;
    m_lastErrorText = ErrorText(error);
    Record(std::move(script));
    return RETVAL_SUCCESS;
}

// Sub-command 1: the last event, -1 when none; it is answered once.
uint8_t PadDialogScripts::LastEvent(Report& answer)
{
    // With no event pending the host receives FFFFFFFF, the 32-bit pattern of -1.
    Put32(answer, kDataAt, static_cast<uint32_t>(m_lastEvent));
    m_lastEvent = -1;
    return RETVAL_SUCCESS;
}

// Sub-command 2: a stored value by meta and variable id; numbers in their
// width, texts with their 32-bit length.
uint8_t PadDialogScripts::ReadData(const Report& request, Report& answer) const
{
    uint32_t meta = Get32(request, kMetaIdAt), variable = Get32(request, kVariableIdAt);
    auto it = m_values.find({meta, variable});
    // Nothing is written to the answer before this check, so an unknown pair of ids returns only
    // the error.
    if (it == m_values.end()) return RETVAL_INVALID_VALUE;
    const Value& v = it->second;
    Put32(answer, kMetaIdAt, meta);
    Put32(answer, kVariableIdAt, variable);
    answer[kTagAt] = v.tag;
    switch (v.tag) {
    case kTagNumber8:
        answer[kValueAt] = static_cast<uint8_t>(v.number);
        break;
    case kTagNumber16:
        Put16(answer, kValueAt, v.number);
        break;
    case kTagBytes:
        // The text "abc" is answered as tag 4 at 11, tag 2 at 12, the length 3 from 13 and the
        // characters from 17.
        answer[kValueAt] = kTagNumber32; // the length's tag
        Put32(answer, kTextLengthAt, static_cast<uint32_t>(v.text.size()));
        PutText(answer, kTextAt, v.text, v.text.size());
        break;
    default:
        // Takes 32-bit numbers and bitmaps. For a bitmap this is the buffer offset; its size is
        // not sent.
        Put32(answer, kValueAt, v.number);
        break;
    }
    return RETVAL_SUCCESS;
}

namespace {

// Adapts the member function to the plain handler type of the command tables. The lambda may hold
// files by reference because Command uses it only during the call and does not store it.
uint8_t DialogCommand(FeatureCall& call)
{
    PadFileSystem& files = call.pad.files;
    return call.pad.dialogs.Command(call.request, call.answer,
                                    [&files](const std::string& name) { return files.Find(name) != nullptr; });
}

// Both commands share one handler; Command tells them apart by the command byte of the request.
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
