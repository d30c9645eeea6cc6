#pragma once
// XML documents of firmware packages on pugixml: reading from a stream in any
// encoding the document announces (a byte-order mark, UTF-8 by default), and
// writing indented UTF-8 with an XML declaration.

#include "base/Exceptions.h"
#include "base/Stream.h"

#include <pugixml.hpp>

namespace kestrun {

KESTRUN_DECLARE_EXCEPTION(EXmlDocumentException, Exception);

// Parses the stream from its position to its end into `document`. A document
// that is not well-formed raises EXmlDocumentException "XML error: <what> at
// offset <n>".
void LoadXmlDocument(pugi::xml_document& document, TStream& stream);
// Empties `document` and gives it the UTF-8 declaration; returns the document
// node to append the root to.
pugi::xml_node NewXmlDocument(pugi::xml_document& document);
// Writes the document, indented by two blanks, at the stream's position.
void SaveXmlDocument(const pugi::xml_document& document, TStream& stream);

} // namespace kestrun
