#include "archive/ZipArchive.h"

#include "base/Text.h"

namespace kestrun {

TZipArchive::TZipArchive(TLoggerPtr logger, bool archiveIsPrivate, TSmartPointer<TStream> stream, bool startAnew)
    : TArchive(std::move(logger)), m_zipArchiveStream(std::move(stream)), m_archiveIsPrivate(archiveIsPrivate)
{
    if (m_zipArchiveStream.IsNull()) throw EArgumentException(u"a zip archive needs a stream");
    m_zipArchiveStreamStartPosition = m_zipArchiveStream->Position();
    m_readOnly = ReadOnlyHostFile(*m_zipArchiveStream);
    m_zipStreamArchive = TZipStreamArchive::Open(m_zipArchiveStream, Logger(), startAnew);
    // A second mount of an item shares the zip mounted on it, and with it
    // the item stream that it writes back through (this mount's own when it
    // took the place of one open for reading). A stream opened for this
    // mount that the zip does not use is let go here, and its release
    // writes nothing.
    if (dynamic_cast<TZipStream*>(m_zipArchiveStream.Get())) m_zipArchiveStream = m_zipStreamArchive->ContainerStream();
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
