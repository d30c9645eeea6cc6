/*
 * Reads and writes a firmware update package: a zip with a type entry, a relations entry and the
 * items the relations point to. Both Open forms set up the zip archive and end in ReadPackage,
 * which in create mode first writes the two description entries, then checks the type and loads
 * the relations into memory. Save writes the relations back. GetArchive presents one relation's
 * items as an archive of its own, which translates item ids into locations and passes the work to
 * the zip archive.
 */
#include "archive/FirmwareUpdateRessource.h"

#include "archive/WriteBackStream.h"
#include "archive/XmlDocument.h"
#include "base/Text.h"

#include "ShownText.h"

#include <string>

namespace kestrun {

TStandardFileFormat::TStandardFileFormat(TLoggerPtr logger) : m_logger(std::move(logger))
{
    // Tests the member, because the parameter has already been moved from.
    if (m_logger.IsNull()) throw EArgumentException(u"a file format needs a logger");
}

TFirmwareUpdateRessource::TFirmwareUpdateRessource(TLoggerPtr logger) : TStandardFileFormat(std::move(logger)) {}

TFirmwareUpdateRessource::~TFirmwareUpdateRessource() = default;

namespace {

// Writes a document as a whole entry and makes the write-back happen now, so
// a failure raises here.
void WriteEntry(TArchive& archive, const std::u16string& name, const pugi::xml_document& document)
{
    TSmartPointer<TStream> stream = archive.OpenItem(name, omCreate);
    SaveXmlDocument(document, *stream);
    FlushWriteBack(*stream);
}

} // namespace

void TFirmwareUpdateRessource::Open(TSmartPointer<TStream> stream, std::uint8_t mode)
{
    m_stream = std::move(stream);
    m_mode = mode;
    m_zipArchive = std::make_unique<TZipArchive>(Logger(), false, m_stream);
    ReadPackage(mode);
}

void TFirmwareUpdateRessource::Open(TArchive& archive, const std::u16string& name, std::uint8_t mode)
{
    TZipOpened opened = OpenZipOn(archive, name, mode, Logger());
    // The stream is copied out before `opened` is moved into the zip archive below; the other
    // order would read a moved-from object.
    m_stream = opened.stream;
    m_mode = mode;
    m_zipArchive = std::make_unique<TZipArchive>(Logger(), false, std::move(opened));
    ReadPackage(mode);
}

void TFirmwareUpdateRessource::ReadPackage(std::uint8_t mode)
{
    if (mode == omCreate) {
        // A new package gets its entries first and is then read like an existing one. The Reload
        // stands between the writes and the lookups by name that follow.
        WriteDescriptionEntries();
        m_zipArchive->Reload();
    }
    CheckType();
    TSmartPointer<TStream> relations = m_zipArchive->OpenItem(kRelationsEntry, omRead);
    m_relations = TRelationHandler::ReadRelations(*relations);
}

void TFirmwareUpdateRessource::WriteDescriptionEntries()
{
    pugi::xml_document type;
    pugi::xml_node element = NewXmlDocument(type).append_child("type");
    element.append_attribute("mime") = kMime;
    element.append_attribute("version") = kVersion;
    WriteEntry(*m_zipArchive, kTypeEntry, type);

    pugi::xml_document relations;
    // A bare element without children is the starting state: a package with no updates yet.
    NewXmlDocument(relations).append_child("relations");
    WriteEntry(*m_zipArchive, kRelationsEntry, relations);
}

void TFirmwareUpdateRessource::CheckType()
{
    TSmartPointer<TStream> stream = m_zipArchive->OpenItem(kTypeEntry, omRead);
    pugi::xml_document document;
    LoadXmlDocument(document, *stream);
    // With pugixml a missing element or attribute reads as an empty string, so these lookups raise
    // nothing themselves.
    const pugi::xml_node type = document.child("type");
    const std::string mime = type.attribute("mime").value();
    const std::string version = type.attribute("version").value();
    if (mime != kMime && version != kVersion)
        throw EStandardFileFormatException(u"File Type unknown: " + Utf8ToUtf16(mime) + u" " + Utf8ToUtf16(version));
}

void TFirmwareUpdateRessource::Save()
{
    // The zip archive is null until an Open has assigned it.
    if (!m_zipArchive) throw EStandardFileFormatException(u"the ressource is not open");
    TSmartPointer<TStream> stream = m_zipArchive->OpenItem(kRelationsEntry, omCreate);
    TRelationHandler::WriteRelations(*stream, m_relations);
    // Forces the write-back now, so a failure raises out of Save. The type entry and the items are
    // not touched.
    FlushWriteBack(*stream);
}

std::unique_ptr<TFirmwareUpdateArchive> TFirmwareUpdateRessource::GetArchive(std::int32_t relationId)
{
    // The size is widened to a signed type before 1 is taken off, so with no relations the text
    // ends in "0 .. -1" and not in a huge number.
    if (relationId < 0 || relationId >= static_cast<std::int32_t>(m_relations.size()))
        throw EArgumentOutOfRangeException(u"update index " + IntToStr(relationId) + u" outside 0 .. " +
                                           IntToStr(static_cast<std::int64_t>(m_relations.size()) - 1));
    // The zip archive is lent as a plain pointer: the returned archive may be used only while this
    // object lives and until the next Open, which replaces the zip archive.
    return std::make_unique<TFirmwareUpdateArchive>(Logger(), m_zipArchive.get(),
                                                    m_relations[static_cast<std::size_t>(relationId)].Items);
}

// ---- TFirmwareUpdateArchive ----

TFirmwareUpdateArchive::TFirmwareUpdateArchive(TLoggerPtr logger, TArchive* srcArchive, TRelationItemArray items)
    : TArchive(std::move(logger)), m_items(std::move(items)), m_srcArchive(srcArchive)
{
}

// The shared bounds check of the index-based methods; the reference returned leads into m_items.
const TRelationItem& TFirmwareUpdateArchive::ItemAt(std::int32_t index) const
{
    if (index < 0 || index >= static_cast<std::int32_t>(m_items.size()))
        throw EArgumentOutOfRangeException(u"item index " + IntToStr(index) + u" outside 0 .. " +
                                           IntToStr(static_cast<std::int64_t>(m_items.size()) - 1));
    return m_items[static_cast<std::size_t>(index)];
}

// Compares ids exactly and returns the first match, so a later item with the same id cannot be
// reached by name. Null leaves the wording of the error to the caller.
const TRelationItem* TFirmwareUpdateArchive::FindItem(const std::u16string& id) const
{
    for (const TRelationItem& item : m_items)
        if (item.Id == id) return &item;
    return nullptr;
}

TArchiveItem TFirmwareUpdateArchive::ItemsRead(std::int32_t index)
{
    const TRelationItem& item = ItemAt(index);
    // The item goes by its id, while the size is looked up in the source archive under its
    // location at each call.
    return {item.Id, m_srcArchive->ItemsRead(item.Location).Size, TFileType::ftUnknown};
}

TArchiveItem TFirmwareUpdateArchive::ItemsRead(const std::u16string& name)
{
    const TRelationItem* item = FindItem(name);
    if (!item) throw Exception(u"Item not found: " + shown_text::Shown(name));
    return {name, m_srcArchive->ItemsRead(item->Location).Size, TFileType::ftUnknown};
}

TSmartPointer<TStream> TFirmwareUpdateArchive::OpenItem(std::int32_t index, std::uint8_t mode)
{
    return m_srcArchive->OpenItem(ItemAt(index).Location, mode);
}

TSmartPointer<TStream> TFirmwareUpdateArchive::OpenItem(const std::u16string& name, std::uint8_t mode)
{
    const TRelationItem* item = FindItem(name);
    if (!item) throw Exception(u"File not found: " + shown_text::Shown(name));
    // The mode is passed on as it is, so opening for writing acts on the entry in the source
    // archive.
    return m_srcArchive->OpenItem(item->Location, mode);
}

std::u16string TFirmwareUpdateArchive::ItemTypesRead(std::int32_t index) const
{
    return ItemAt(index).TypeName;
}

} // namespace kestrun
