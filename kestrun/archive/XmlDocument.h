#pragma once
// XML documents of firmware packages on pugixml: reading from a stream in any
// encoding the document announces (a byte-order mark, UTF-8 by default), and
// writing indented UTF-8 with an XML declaration.

#include "base/Exceptions.h"
#include "base/Stream.h"

#include <pugixml.hpp>

namespace kestrun {

KESTRUN_DECLARE_EXCEPTION(EXmlDocumentException, Exception);

// The elements and the nesting a document read by LoadXmlDocument may hold
// unless its reader names others; the tree of an element takes tens of bytes
// however little text it is made of.
constexpr std::size_t kMaxXmlElements = 262144;
constexpr std::size_t kMaxXmlDepth = 256;

// Parses the stream from its position to its end into `document`. A document
// that is not well-formed raises EXmlDocumentException "XML error: <what> at
// offset <n>". The text is measured before its tree is built
// (common/XmlShape.h): more than `maxElements` elements raise "XML error: more
// than <n> elements", a nesting deeper than `maxDepth` "XML error: elements
// nested deeper than <n>", and a stop request of the script that reads it
// "XML error: the read was stopped".
void LoadXmlDocument(pugi::xml_document& document, TStream& stream, std::size_t maxElements = kMaxXmlElements,
                     std::size_t maxDepth = kMaxXmlDepth);
// Empties `document` and gives it the UTF-8 declaration; returns the document
// node to append the root to.
pugi::xml_node NewXmlDocument(pugi::xml_document& document);
// Writes the document, indented by two blanks, at the stream's position.
void SaveXmlDocument(const pugi::xml_document& document, TStream& stream);

} // namespace kestrun
