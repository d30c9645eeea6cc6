#include "archive/XmlDocument.h"

#include "base/Text.h"

#include <string>
#include <vector>

namespace kestrun {

void LoadXmlDocument(pugi::xml_document& document, TStream& stream)
{
    const std::vector<std::uint8_t> bytes = stream.ReadAll();
    const pugi::xml_parse_result result =
        document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
    if (!result)
        throw EXmlDocumentException(u"XML error: " + Utf8ToUtf16(result.description()) + u" at offset " +
                                    IntToStr(result.offset));
    if (!document.document_element()) throw EXmlDocumentException(u"XML error: no document element");
}

pugi::xml_node NewXmlDocument(pugi::xml_document& document)
{
    document.reset();
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    return document;
}

namespace {

class TStreamWriter : public pugi::xml_writer {
public:
    explicit TStreamWriter(TStream& stream) : m_stream(stream) {}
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
