/*
 * Turns configuration XML into flat tables of dialogs, states and variables that refer to one
 * another by id, and answers lookups on them. Configure has a ConfigurationReader fill fresh
 * tables and moves them into the driver only once the whole tree has been accepted. An id is a
 * table position plus an offset, 1 for dialogs and states and kFirstVariableId for variables, so
 * the code that hands out ids and the lookups have to agree on it. A new configuration replaces
 * the tables, which ends the validity of references and ids obtained before.
 */
#include "DialogDriver.h"

#include "JxCommon.h"
#include "jxUiDriver.h"

#include <pugixml.hpp>

#include <cstring>

namespace jxsim {

namespace {

// Builds the content of a driver from its configuration, element by element.
class ConfigurationReader {
public:
    std::vector<DriverDialog> dialogs;
    std::vector<DriverState> states;
    std::vector<DriverVariable> variables;

    uint64_t AddVariable(const pugi::xml_node& node)
    {
        // pugixml answers an empty string for an absent attribute, so a missing name and an empty
        // one are refused alike, while a missing value gives an empty value.
        if (!std::strlen(node.attribute("name").value())) Fail("a variable without a name");
        variables.push_back(
            {ToUtf16(node.attribute("name").value()), TextToValue(ToUtf16(node.attribute("value").value()))});
        // Taken after the push: the first variable gets 4294967297, which no 32-bit dialog or
        // state id can equal.
        return kFirstVariableId + variables.size() - 1;
    }

    uint32_t AddState(const pugi::xml_node& node)
    {
        const std::string name = node.attribute("name").value();
        if (name.empty()) Fail("a state without a name");
        auto type = ParseNumber(node.attribute("type").value(), 0, 4);
        if (!type)
            Fail("the state \"" + name + "\" has the type \"" + node.attribute("type").value() +
                 "\"; types are 0 to 4");
        states.push_back({ToUtf16(name), static_cast<uint32_t>(*type), {}});
        const uint32_t id = static_cast<uint32_t>(states.size());
        for (const pugi::xml_node& child : node.children()) {
            // Text between the elements is skipped without complaint; only elements of the wrong
            // kind are refused.
            if (child.type() != pugi::node_element) continue;
            if (std::strcmp(child.name(), "variable") != 0)
                Fail("a <" + std::string(child.name()) + "> inside the state \"" + name + "\"");
            uint64_t variable = AddVariable(child);
            states[id - 1].variables.push_back(variable);
        }
        return id;
    }

    // Enters the dialog before its children, so ids follow document order: a dialog A holding B,
    // followed by C, gives A 1, B 2 and C 3. Nested dialogs recurse and land in the same table,
    // and the parent keeps just their ids.
    uint32_t AddDialog(const pugi::xml_node& node)
    {
        const std::string name = node.attribute("name").value();
        if (name.empty()) Fail("a dialog without a name");
        dialogs.push_back({ToUtf16(name), {}, {}, {}, 0});
        const uint32_t id = static_cast<uint32_t>(dialogs.size());
        for (const pugi::xml_node& child : node.children()) {
            if (child.type() != pugi::node_element) continue;
            const std::string kind = child.name();
            if (kind == "variable") {
                uint64_t variable = AddVariable(child);
                dialogs[id - 1].variables.push_back(variable);
            } else if (kind == "state") {
                uint32_t state = AddState(child);
                dialogs[id - 1].states.push_back(state);
            } else if (kind == "dialog") {
                // The id goes into a local first, and the parent is looked up by index afterwards:
                // the recursive call can grow the vector and move its elements, so a reference
                // taken before it would dangle.
                uint32_t dialog = AddDialog(child);
                dialogs[id - 1].dialogs.push_back(dialog);
            } else {
                Fail("a <" + kind + "> inside the dialog \"" + name + "\"");
            }
        }
        // No more dialogs are added from here on, so holding a reference is fine. The first state
        // listed becomes the current one; 0 means none, as ids start at 1.
        DriverDialog& dialog = dialogs[id - 1];
        dialog.currentState = dialog.states.empty() ? 0 : dialog.states.front();
        return id;
    }

    // Static, so that Configure can report failures before a reader exists.
    [[noreturn]] static void Fail(const std::string& what)
    {
        throw JxError(JXUIDEC_INVALID_CONFIGURATION, "invalid configuration: " + what);
    }
};

} // namespace

// Defined here rather than in the AtIndex template, which keeps JxError and the error codes out of
// the header.
void ThrowIndexError(uint32_t index, std::size_t count, const std::string& what)
{
    throw JxError(JXUIDEC_INDEX_OUT_OF_RANGE,
                  "index " + std::to_string(index) + " out of range: " + what + " has " + std::to_string(count));
}

std::vector<uint8_t> TextToValue(const std::u16string& text)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t unit : text) {
        // Low byte first whatever the machine's byte order: U+20AC becomes AC 20.
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return bytes;
}

std::u16string ValueToText(const std::vector<uint8_t>& value)
{
    std::u16string text;
    // A trailing odd byte is ignored, and the text ends at the first zero unit: 41 00 00 00 42 00
    // reads as "A".
    for (std::size_t i = 0; i + 1 < value.size(); i += 2) {
        char16_t unit = static_cast<char16_t>(value[i] | (value[i + 1] << 8));
        if (unit == 0) break;
        text.push_back(unit);
    }
    return text;
}

void DialogDriver::Configure(std::u16string_view xml)
{
    // The caller's text is read where it stands and parsed in place: the
    // configuration is held once more, in UTF-8, besides its tree.
    std::string utf8 = ToUtf8(xml);
    const std::string refusal = XmlShapeRefusal(utf8);
    if (!refusal.empty()) ConfigurationReader::Fail(refusal);
    // Parsing in place leaves the tree pointing into utf8, so that string must stay unchanged and
    // outlive the document; being declared earlier, it is destroyed later.
    pugi::xml_document document;
    // The text arrives decoded: an encoding named in its declaration no
    // longer applies.
    pugi::xml_parse_result parsed =
        document.load_buffer_inplace(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed)
        ConfigurationReader::Fail(std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset));
    pugi::xml_node root = document.document_element();
    if (std::strcmp(root.name(), "driver") != 0)
        ConfigurationReader::Fail("the root element is <" + std::string(root.name()) + ">, not <driver>");

    ConfigurationReader reader;
    std::vector<uint32_t> topDialogs;
    std::vector<uint64_t> variables;
    for (const pugi::xml_node& child : root.children()) {
        if (child.type() != pugi::node_element) continue;
        const std::string kind = child.name();
        if (kind == "variable") variables.push_back(reader.AddVariable(child));
        else if (kind == "dialog") topDialogs.push_back(reader.AddDialog(child));
        else ConfigurationReader::Fail("a <" + kind + "> inside <driver>");
    }
    // The conversion of the name is the last step that can fail. The moves after it do not throw,
    // so the driver never holds a mix of old and new tables.
    m_name = ToUtf16(root.attribute("name").value());
    m_dialogs = std::move(reader.dialogs);
    m_states = std::move(reader.states);
    m_allVariables = std::move(reader.variables);
    m_topDialogs = std::move(topDialogs);
    m_variables = std::move(variables);
}

DriverDialog& DialogDriver::Dialog(uint32_t id)
{
    // Zero has to be refused before the subtraction, which would wrap around.
    if (id == 0 || id > m_dialogs.size())
        throw JxError(JXUIDEC_UNKNOWN_DIALOG, "no dialog with the id " + std::to_string(id));
    return m_dialogs[id - 1];
}

DriverState& DialogDriver::State(uint32_t dialog, uint32_t state)
{
    // Searches the dialog's own list instead of indexing m_states directly, so a state that exists
    // but belongs to another dialog counts as unknown.
    const DriverDialog& owner = Dialog(dialog);
    for (uint32_t id : owner.states)
        if (id == state) return m_states[id - 1];
    throw JxError(JXUIDEC_UNKNOWN_STATE,
                  "no state with the id " + std::to_string(state) + " in the dialog " + std::to_string(dialog));
}

DriverVariable& DialogDriver::Variable(uint64_t id)
{
    // With three variables, the ids 4294967297 to 4294967299 pass.
    if (id < kFirstVariableId || id - kFirstVariableId >= m_allVariables.size())
        throw JxError(JXUIDEC_UNKNOWN_VARIABLE, "no variable with the id " + std::to_string(id));
    return m_allVariables[id - kFirstVariableId];
}

uint32_t DialogDriver::DialogByName(const std::u16string& name) const
{
    // Covers nested dialogs as well as top ones; among equal names the lowest id wins, so an outer
    // dialog comes before those inside it.
    for (std::size_t i = 0; i < m_dialogs.size(); ++i)
        if (m_dialogs[i].name == name) return static_cast<uint32_t>(i + 1);
    throw JxError(JXUIDEC_NOT_FOUND, "no dialog named \"" + ToUtf8(name) + "\"");
}

uint64_t DialogDriver::VariableByName(const std::vector<uint64_t>& among, const std::u16string& name,
                                      const std::string& where) const
{
    // The ids in the list index the table unchecked, so they must come from this driver's current
    // configuration. The first match in list order wins, and `where` serves only the message.
    for (uint64_t id : among)
        if (m_allVariables[id - kFirstVariableId].name == name) return id;
    throw JxError(JXUIDEC_NOT_FOUND, "no variable named \"" + ToUtf8(name) + "\" in " + where);
}

} // namespace jxsim
