#include "archive/RelationHandler.h"

#include "archive/XmlDocument.h"
#include "base/Text.h"

#include <pugixml.hpp>

namespace kestrun {

namespace {

// Nested relations deeper than this are refused rather than read by a
// recursion that could run out of stack.
constexpr int kMaxRelationDepth = 256;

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
        for (const pugi::xml_node& child : root.children("item"))
            m_globalItems.push_back(ReadItem(child));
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

    const TRelationItem& FindRelationItem(const std::u16string& target) const
    {
        for (const TRelationItem& item : m_globalItems)
            if (item.Id == target) return item;
        throw ERelationParserException(u"can not find item with name: " + target);
    }

    TRelation ReadRelation(const pugi::xml_node& element, int depth)
    {
        if (depth > kMaxRelationDepth)
            throw ERelationParserException(u"relations nested deeper than " + IntToStr(kMaxRelationDepth));
        TRelation relation;
        relation.Id = Text(element.attribute("id").value());
        relation.TypeName = Text(element.attribute("type").value());
        for (const pugi::xml_node& child : element.children()) {
            if (child.type() != pugi::node_element) continue;
            const std::string name = child.name();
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
    LoadXmlDocument(document, srcStream);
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
