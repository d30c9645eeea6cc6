/*
 * Moves XML between streams and pugixml trees. Loading reads the rest of the stream into memory,
 * measures it against the limits and only then builds the tree; saving passes pugixml's output on
 * to the stream through a small writer.
 */
#include "archive/XmlDocument.h"

#include "base/ScriptRun.h"
#include "base/Text.h"

#include "XmlShape.h"

#include <string>
#include <vector>

namespace kestrun {

void LoadXmlDocument(pugi::xml_document& document, TStream& stream, std::size_t maxElements, std::size_t maxDepth)
{
    const std::vector<std::uint8_t> bytes = stream.ReadAll();
    // A refusal here leaves the caller's document as it was, whereas the parse below replaces its
    // content even when it fails.
    const xml_shape::TShape shape = xml_shape::Measure(bytes.data(), bytes.size(), maxElements, maxDepth,
                                                       [] { return TScriptRun::StopRequested(); });
    switch (shape.verdict) {
    case xml_shape::TVerdict::Fits:
        break;
    case xml_shape::TVerdict::TooManyElements:
        throw EXmlDocumentException(u"XML error: more than " + UIntToStr(maxElements) + u" elements");
    case xml_shape::TVerdict::TooDeep:
        throw EXmlDocumentException(u"XML error: elements nested deeper than " + UIntToStr(maxDepth));
    case xml_shape::TVerdict::Stopped:
        throw EXmlDocumentException(u"XML error: the read was stopped");
    }
    // pugixml parses a copy of its own, so the bytes may go when this returns. The default flags
    // drop comments and the declaration.
    const pugi::xml_parse_result result =
        document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
    if (!result)
        throw EXmlDocumentException(u"XML error: " + Utf8ToUtf16(result.description()) + u" at offset " +
                                    IntToStr(result.offset));
    if (!document.document_element()) throw EXmlDocumentException(u"XML error: no document element");
}

pugi::xml_node NewXmlDocument(pugi::xml_document& document)
{
    // Node handles taken from the earlier content are invalid from here on.
    document.reset();
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    // The result is a handle, not a copy: it is valid only as long as the document lives.
    return document;
}

namespace {

class TStreamWriter : public pugi::xml_writer {
public:
    explicit TStreamWriter(TStream& stream) : m_stream(stream) {}
    // pugixml may call this several times for one document, so each piece goes at the stream's
    // current position.
    void write(const void* data, size_t size) override { m_stream.WriteBuffer(data, static_cast<std::int64_t>(size)); }

private:
    TStream& m_stream;
};

} // namespace

void SaveXmlDocument(const pugi::xml_document& document, TStream& stream)
{
    TStreamWriter writer(stream);
    document.save(writer, "  ", pugi::format_indent, pugi::encoding_utf8);
}

} // namespace kestrun
