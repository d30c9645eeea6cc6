#include "archive/RelationHandler.h"

#include "archive/XmlDocument.h"
#include "base/ScriptRun.h"
#include "base/Text.h"

#include <pugixml.hpp>

#include <cstdint>
#include <unordered_map>

namespace kestrun {

namespace {

// Nested relations deeper than this are refused rather than read by a
// recursion that could run out of stack.
constexpr int kMaxRelationDepth = 256;
// A package holds at most this many updates (relations at any depth), meta
// informations and items (each copy a ref makes counting) in all, as the
// commands that set its counts hold it; the document's elements are held to
// a few for each, which bounds its attributes too.
constexpr std::size_t kMaxPackageRecords = 65536;
constexpr std::size_t kMaxRelationElements = 4 * kMaxPackageRecords;
// The characters that the copies of refs take in all: each copies the text
// of its item, which the document holds once.
constexpr std::size_t kMaxCopiedCharacters = 16777216;
// Records read between two looks at a stop request.
constexpr std::size_t kRecordsPerStopCheck = 4096;

std::u16string Text(const char* utf8)
{
    return Utf8ToUtf16(utf8);
}

std::string Utf8(const std::u16string& text)
{
    return Utf16ToUtf8(text);
}

// Reads one document: the global item table lives only as long as the read.
class TRelationReader {
public:
    TRelationArray Read(const pugi::xml_node& root)
    {
        for (const pugi::xml_node& child : root.children("item")) {
            TRelationItem item = ReadItem(child);
            m_globalIndex.emplace(item.Id, m_globalItems.size());
            m_globalItems.push_back(std::move(item));
        }
        TRelationArray relations;
        for (const pugi::xml_node& child : root.children("relation"))
            relations.push_back(ReadRelation(child, 1));
        return relations;
    }

private:
    static TRelationItem ReadItem(const pugi::xml_node& element)
    {
        return {Text(element.attribute("id").value()), Text(element.attribute("type").value()),
                Text(element.child_value())};
    }

    // The first root-level item of that id.
    const TRelationItem& FindRelationItem(const std::u16string& target)
    {
        const auto found = m_globalIndex.find(target);
        if (found == m_globalIndex.end()) throw ERelationParserException(u"can not find item with name: " + target);
        const TRelationItem& item = m_globalItems[found->second];
        m_copied += item.Id.size() + item.TypeName.size() + item.Location.size();
        if (m_copied > kMaxCopiedCharacters)
            throw ERelationParserException(u"the items that refs copy pass " + UIntToStr(kMaxCopiedCharacters) +
                                           u" characters in all");
        return item;
    }

    // Counts one update, meta information or item of the package; a stop
    // request of the script ends the read.
    void Count()
    {
        if (++m_records > kMaxPackageRecords)
            throw ERelationParserException(u"a package must not hold more than " + UIntToStr(kMaxPackageRecords) +
                                           u" updates, meta informations and items in all: " + UIntToStr(m_records));
        if (m_records % kRecordsPerStopCheck == 0 && TScriptRun::StopRequested())
            throw ERelationParserException(u"the read of the relations was stopped");
    }

    TRelation ReadRelation(const pugi::xml_node& element, int depth)
    {
        if (depth > kMaxRelationDepth)
            throw ERelationParserException(u"relations nested deeper than " + IntToStr(kMaxRelationDepth));
        Count();
        TRelation relation;
        relation.Id = Text(element.attribute("id").value());
        relation.TypeName = Text(element.attribute("type").value());
        for (const pugi::xml_node& child : element.children()) {
            if (child.type() != pugi::node_element) continue;
            const std::string name = child.name();
            if (name == "meta" || name == "ref" || name == "item") Count();
            if (name == "relation") {
                relation.Relations.push_back(ReadRelation(child, depth + 1));
            } else if (name == "meta") {
                relation.MetaInformations.push_back({Text(child.attribute("xml:lang").value()),
                                                     Text(child.child("name").child_value()),
                                                     Text(child.child("description").child_value())});
            } else if (name == "attribute") {
                relation.Attributes.push_back({Text(child.attribute("name").value()), Text(child.child_value())});
            } else if (name == "ref") {
                relation.Items.push_back(FindRelationItem(Text(child.attribute("target").value())));
            } else if (name == "item") {
                relation.Items.push_back(ReadItem(child));
            }
        }
        return relation;
    }

    TRelationItemArray m_globalItems;
    std::unordered_map<std::u16string, std::size_t> m_globalIndex;
    std::size_t m_records = 0;
    std::size_t m_copied = 0;
};

void WriteRelation(pugi::xml_node parent, const TRelation& relation)
{
    pugi::xml_node element = parent.append_child("relation");
    element.append_attribute("id") = Utf8(relation.Id).c_str();
    element.append_attribute("type") = Utf8(relation.TypeName).c_str();
    for (const TRelationMetaInformation& meta : relation.MetaInformations) {
        pugi::xml_node node = element.append_child("meta");
        node.append_attribute("xml:lang") = Utf8(meta.Language).c_str();
        node.append_child("name").text() = Utf8(meta.Name).c_str();
        node.append_child("description").text() = Utf8(meta.Description).c_str();
    }
    for (const TRelationAttribute& attribute : relation.Attributes) {
        pugi::xml_node node = element.append_child("attribute");
        node.append_attribute("name") = Utf8(attribute.Name).c_str();
        node.text() = Utf8(attribute.Value).c_str();
    }
    for (const TRelation& nested : relation.Relations)
        WriteRelation(element, nested);
    for (const TRelationItem& item : relation.Items) {
        pugi::xml_node node = element.append_child("item");
        node.append_attribute("id") = Utf8(item.Id).c_str();
        node.append_attribute("type") = Utf8(item.TypeName).c_str();
        node.text() = Utf8(item.Location).c_str();
    }
}

} // namespace

TRelationArray TRelationHandler::ReadRelations(TStream& srcStream)
{
    pugi::xml_document document;
    // The reader bounds the nesting of relations itself, with its own text;
    // the parser builds a tree of any depth without recursion.
    LoadXmlDocument(document, srcStream, kMaxRelationElements, SIZE_MAX);
    const pugi::xml_node root = document.document_element();
    if (std::string(root.name()) != "relations")
        throw ERelationParserException(u"root node unknown: " + Text(root.name()));
    return TRelationReader().Read(root);
}

void TRelationHandler::WriteRelations(TStream& dstStream, const TRelationArray& relations)
{
    pugi::xml_document document;
    pugi::xml_node root = NewXmlDocument(document).append_child("relations");
    for (const TRelation& relation : relations)
        WriteRelation(root, relation);
    SaveXmlDocument(document, dstStream);
}

} // namespace kestrun
