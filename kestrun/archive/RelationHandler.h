#pragma once
// The relations document of a firmware update package ("[RELATIONS].xml"):
// relations with their language descriptions, attributes, nested relations
// and items. TRelationHandler reads it from a stream and writes it into one.
//
// Reading resolves `ref` elements against the root-level `item` elements of
// the same document (a copy of the item takes the ref's place); writing puts
// every item inline, so a document read and written back holds no `ref`.

#include "base/Exceptions.h"
#include "base/Stream.h"

#include <string>
#include <vector>

namespace kestrun {

KESTRUN_DECLARE_EXCEPTION(ERelationParserException, Exception);

struct TRelationItem {
    std::u16string Id;
    std::u16string TypeName;
    std::u16string Location;
};
using TRelationItemArray = std::vector<TRelationItem>;

struct TRelationMetaInformation {
    std::u16string Language;
    std::u16string Name;
    std::u16string Description;
};
using TRelationMetaInformationArray = std::vector<TRelationMetaInformation>;

struct TRelationAttribute {
    std::u16string Name;
    std::u16string Value;
};
using TRelationAttributeArray = std::vector<TRelationAttribute>;

struct TRelation {
    std::u16string Id;
    std::u16string TypeName;
    TRelationMetaInformationArray MetaInformations;
    TRelationAttributeArray Attributes;
    std::vector<TRelation> Relations;
    TRelationItemArray Items;
};
using TRelationArray = std::vector<TRelation>;

class TRelationHandler {
public:
    // The relations of the document's root, in document order. Raises
    // ERelationParserException "root node unknown: <name>" for another root,
    // "can not find item with name: <target>" for a ref that names no
    // root-level item; a document that is not well-formed raises
    // EXmlDocumentException with the XML parser's description.
    static TRelationArray ReadRelations(TStream& srcStream);
    // Writes a new, indented UTF-8 document holding the relations.
    static void WriteRelations(TStream& dstStream, const TRelationArray& relations);
};

} // namespace kestrun
