#include "archive/ZipArchive.h"

#include "base/MyTools.h"
#include "base/Text.h"

namespace kestrun {

namespace {

// Shares the zip over the stream and gives the opener the stream it writes
// back through (see TZipOpened).
TZipOpened Opened(TSmartPointer<TStream> stream, bool readOnly, TLoggerPtr logger, bool startAnew,
                  std::u16string messageName)
{
    TZipOpened opened;
    opened.readOnly = readOnly || ReadOnlyHostFile(*stream);
    opened.zip = TZipStreamArchive::Open(stream, std::move(logger), startAnew, std::move(messageName));
    opened.stream = stream;
    if (auto* item = dynamic_cast<TZipStream*>(stream.Get())) {
        TSmartPointer<TStream> shared = opened.zip->ContainerStream();
        if (shared.Get() != item) {
            // The zip mounted on the item already writes back through its
            // own stream: this one would write the item as it was opened.
            item->Discard();
            opened.stream = std::move(shared);
        }
    }
    return opened;
}

// The rules of a host file for an item of a zip: see OpenZipOn.
void CheckItemMode(TArchive& archive, const std::u16string& name, std::uint8_t mode)
{
    const TItemIdentity identity = archive.ItemIdentity(name);
    const auto* zip = dynamic_cast<const TZipArchive*>(identity.archive);
    if (!zip) return;
    if (identity.key.empty() || identity.key[0] != u'#')
        throw EFOpenError(u"Cannot open file \"" + name + u"\". No such file or directory");
    if (mode != omWrite) return;
    // Opened for writing only, a zip cannot be read: as on a host file, a
    // zip refuses, something else is no zip, and an empty item is an empty
    // zip.
    const TSmartPointer<TStream> item = archive.OpenItem(name, omRead);
    if (item->Size() == 0) return;
    const auto copy = MakeSmart<TMemoryStream>();
    copy->CopyFrom(*item, 0);
    copy->SetPosition(0);
    TZipStreamArchive probe(copy);
    probe.Load();
    throw EReadError(u"Stream read error");
}

} // namespace

TZipOpened OpenZipOn(TArchive& archive, const std::u16string& name, std::uint8_t mode, TLoggerPtr logger,
                     std::u16string messageName)
{
    if (mode > omCreate) throw EArchiveException(u"p_mode is unknown: " + UIntToStr(mode));
    const bool startAnew = mode == omCreate;
    if (!startAnew) CheckItemMode(archive, name, mode);
    TSmartPointer<TStream> stream =
        startAnew ? archive.OpenItemToReplace(name, EmptyZipBytes()) : archive.OpenItem(name, mode);
    stream->SetPosition(0);
    return Opened(std::move(stream), mode == omRead, std::move(logger), startAnew, std::move(messageName));
}

TZipArchive::TZipArchive(TLoggerPtr logger, bool archiveIsPrivate, TSmartPointer<TStream> stream, bool startAnew)
    : TArchive(std::move(logger)), m_archiveIsPrivate(archiveIsPrivate)
{
    if (stream.IsNull()) throw EArgumentException(u"a zip archive needs a stream");
    m_zipArchiveStreamStartPosition = stream->Position();
    TZipOpened opened = Opened(std::move(stream), false, Logger(), startAnew, {});
    m_zipArchiveStream = std::move(opened.stream);
    m_zipStreamArchive = std::move(opened.zip);
    m_readOnly = opened.readOnly;
}

TZipArchive::TZipArchive(TLoggerPtr logger, bool archiveIsPrivate, TZipOpened opened)
    : TArchive(std::move(logger)), m_zipArchiveStream(std::move(opened.stream)), m_archiveIsPrivate(archiveIsPrivate),
      m_readOnly(opened.readOnly), m_zipStreamArchive(std::move(opened.zip))
{
    if (m_zipArchiveStream.IsNull() || !m_zipStreamArchive) throw EArgumentException(u"a zip archive needs a stream");
}

TZipArchive::~TZipArchive() = default;

void TZipArchive::Save()
{
    m_zipStreamArchive->Save();
}

void TZipArchive::Reload()
{
    m_zipArchiveStream->SetPosition(m_zipArchiveStreamStartPosition);
    m_zipStreamArchive->Load();
}

std::int32_t TZipArchive::GetItemCount()
{
    return m_zipStreamArchive->Count();
}

TArchiveItem TZipArchive::ItemsRead(std::int32_t index)
{
    const TZipItem item = m_zipStreamArchive->Item(index);
    return {item.Name, item.UncompressedSize, item.FileType};
}

TArchiveItem TZipArchive::ItemsRead(const std::u16string& name)
{
    const std::int32_t index = m_zipStreamArchive->FindName(name);
    if (index < 0) throw Exception(u"Item not found: " + name);
    const TZipItem item = m_zipStreamArchive->Item(index);
    return {name, item.UncompressedSize, item.FileType};
}

TZipItemArray TZipArchive::Items() const
{
    return m_zipStreamArchive->Items();
}

void TZipArchive::SetCurrentDirectory(const std::u16string& value)
{
    m_currentDirectory = value;
    Reload();
}

std::u16string TZipArchive::ItemPath(const std::u16string& name) const
{
    if (m_currentDirectory.empty() || (name.size() >= 2 && name[1] == u':')) return name;
    const char16_t last = m_currentDirectory.back();
    return m_currentDirectory + (last == u'\\' || last == u'/' ? u"" : u"\\") + name;
}

TItemIdentity TZipArchive::ItemIdentity(const std::u16string& name)
{
    const std::u16string path = ItemPath(name);
    const std::int32_t index = m_zipStreamArchive->FindName(path);
    if (index >= 0) return {this, u"#" + IntToStr(index)};
    return {this, u"?" + AnsiUpperCase(ZipEntryName(path))};
}

TSmartPointer<TStream> TZipArchive::OpenItem(std::int32_t index, std::uint8_t mode)
{
    return OpenItem(ItemsRead(index).Name, mode);
}

TSmartPointer<TStream> TZipArchive::OpenItem(const std::u16string& name, std::uint8_t mode)
{
    return MakeSmart<TZipStream>(m_zipStreamArchive, mode, ItemPath(name), m_readOnly);
}

void TZipArchive::CreateFolder(const std::u16string&) {}

void TZipArchive::ChangeDirectory(const std::u16string& path)
{
    m_currentDirectory = ItemPath(path);
    Reload();
}

} // namespace kestrun
