/*
 * Joins several archives into one by keeping a table of prefixes and passing each call on to the
 * entry it concerns. Calls by name go through RouteName and calls by index through RouteIndex;
 * both return a copy of the entry, whose shared pointer keeps a mounted archive alive during the
 * call. Ownership is kept apart from the table: m_owned lists the mounted archives with the
 * archives they work on, and unmounting consults it before anything changes. Writes and deletions
 * by name are also reported through NoteItemWritten.
 */
#include "archive/ArchiveManager.h"

#include "archive/ZipArchive.h"

#include "base/Text.h"

#include "ShownText.h"

#include <algorithm>

#include <optional>

namespace kestrun {

namespace {
const std::u16string kSeparator = u"://";

// Returns the exception instead of throwing it, so that the throw stands at the place of the call.
EArchiveException FileNotFound(const std::u16string& name)
{
    return EArchiveException(u"file not found: " + shown_text::Shown(name));
}
} // namespace

TArchiveManager::TArchiveManager(TLoggerPtr logger) : TArchive(std::move(logger)) {}

TArchiveManager::~TArchiveManager()
{
    while (!m_owned.empty()) {
        // This copy keeps the archive alive until both lists have dropped it, so its destructor
        // does not run in the middle of a change to either list.
        const std::shared_ptr<TArchive> archive = m_owned.back().archive;
        RemoveArchive(archive.get());
        m_owned.pop_back();
    }
}

void TArchiveManager::MountArchive(const std::u16string& prefix, std::unique_ptr<TArchive> archive,
                                   std::vector<const TArchive*> clients)
{
    if (!archive) throw EArgumentException(u"no archive to mount under " + shown_text::Shown(prefix));
    std::shared_ptr<TArchive> shared(std::move(archive));
    // Room is made before the table changes, so the last push_back has nothing to allocate. If it
    // failed after the entry was added, the table would show an archive that m_owned does not know
    // and UnmountArchive would refuse.
    m_owned.reserve(m_owned.size() + 1);
    m_archives.push_back({prefix, shared});
    m_owned.push_back({std::move(shared), std::move(clients)});
}

void TArchiveManager::UnmountArchive(const std::u16string& prefix)
{
    TArchive* archive = GetArchive(prefix);
    // Only the first entry of the prefix counts: if that one was added and not mounted, the call
    // is refused even when a later entry of the same prefix is mounted.
    const auto owned = std::find_if(m_owned.begin(), m_owned.end(),
                                    [archive](const TOwnedArchive& o) { return o.archive.get() == archive; });
    if (owned == m_owned.end()) {
        const bool isDefault = m_defaultArchive >= 0 &&
                               static_cast<std::size_t>(m_defaultArchive) < m_archives.size() &&
                               m_archives[static_cast<std::size_t>(m_defaultArchive)].Archive.get() == archive;
        throw EArchiveManagerException(u"Archive with prefix: " + shown_text::Shown(prefix) +
                                       (isDefault ? u" is the default archive and can not be unmounted"
                                                  : u" is not owned by the archive layer and can not be unmounted"));
    }
    if (const std::u16string user = UserOf(archive); !user.empty())
        throw EArchiveManagerException(u"Archive with prefix: " + shown_text::Shown(prefix) +
                                       u" is used by the archive with prefix: " + user + u" and can not be unmounted");
    // Let go once the table is as it stays: the archive's going may run a
    // script that mounts (a write-back logged to the callback).
    const std::shared_ptr<TArchive> released = owned->archive;
    // Changes m_archives alone, so the iterator into m_owned is still valid for the erase below.
    // The archive itself goes when `released` leaves scope.
    RemoveArchive(archive);
    m_owned.erase(owned);
}

// Searches in mounting order and returns the prefix of the first user that still has an entry; a
// user already taken out of the table is passed over.
std::u16string TArchiveManager::UserOf(const TArchive* archive) const
{
    for (const TOwnedArchive& other : m_owned) {
        if (std::find(other.clients.begin(), other.clients.end(), archive) == other.clients.end()) continue;
        for (const auto& entry : m_archives)
            if (entry.Archive == other.archive) return entry.Prefix;
    }
    return {};
}

// The shared pointer is built with an empty owner: it points at the archive but counts no
// reference, so dropping the entry frees nothing. The creator must keep the archive alive while
// the entry or a copy of it is in use.
void TArchiveManager::AddArchive(const std::u16string& prefix, TArchive* archive)
{
    // Held without being owned: its creator frees it.
    m_archives.push_back({prefix, std::shared_ptr<TArchive>(std::shared_ptr<TArchive>(), archive)});
}

void TArchiveManager::RemoveArchive(const TArchive* archive)
{
    // Compares the archive and not the prefix, so one call takes out its entries under all
    // prefixes.
    std::erase_if(m_archives, [archive](const TArchiveManagerEntry& entry) { return entry.Archive.get() == archive; });
}

TArchive* TArchiveManager::GetArchive(const std::u16string& prefix) const
{
    // The hold ends with this statement, so the plain pointer is good only while something else
    // keeps the archive. Code that may run a script meanwhile uses HeldArchive.
    return HeldArchive(prefix).get();
}

std::shared_ptr<TArchive> TArchiveManager::HeldArchive(const std::u16string& prefix) const
{
    for (const auto& entry : m_archives)
        if (entry.Prefix == prefix) return entry.Archive;
    throw EArchiveManagerException(u"Archive with prefix: " + shown_text::Shown(prefix) + u" not found");
}

TArchive* TArchiveManager::GetArchive(std::uint32_t id) const
{
    if (id >= m_archives.size()) throw EArgumentOutOfRangeException(u"no archive number " + UIntToStr(id));
    return m_archives[id].Archive.get();
}

std::shared_ptr<TArchive> TArchiveManager::ArchiveOf(const std::u16string& name) const
{
    // An unknown prefix gives null, but a name without a prefix raises when there is no default
    // archive.
    return RouteName(name).entry.Archive;
}

std::optional<std::int32_t> ReadableItemCount(TArchive& archive, std::u16string& why)
{
    // The handler for a zip being saved comes first, as the general one would catch it too and
    // report it as unreadable. `why` is set only on failure.
    try {
        return archive.GetItemCount();
    } catch (const EZipBeingSaved&) {
        throw;
    } catch (const Exception& e) {
        why = e.Message();
        return std::nullopt;
    }
}

void TArchiveManager::ListArchives(TLogger& logger)
{
    for (const auto& entry : Entries()) {
        std::u16string why;
        const std::optional<std::int32_t> count = ReadableItemCount(*entry.Archive, why);
        // Tests whether there is a count, not its value, so an empty archive is listed with "0
        // Items".
        logger.PrintLn(entry.Prefix + (count ? u": " + IntToStr(*count) + u" Items" : u": cannot be read: " + why));
    }
}

std::int32_t TArchiveManager::GetItemCount()
{
    std::int32_t count = 0;
    // Unlike the listing, the total raises as soon as one archive cannot be counted. The order is
    // that of RouteIndex, which splits the same range.
    for (const auto& entry : Entries())
        count += entry.Archive->GetItemCount();
    return count;
}

void TArchiveManager::Reload()
{
    for (const auto& entry : Entries())
        entry.Archive->Reload();
}

std::pair<TArchiveManagerEntry, std::int32_t> TArchiveManager::RouteIndex(std::int32_t index)
{
    // Takes the count of each entry off the index until the rest falls inside one. With counts 3,
    // 2 and 4, index 4 becomes 1 and gives item 1 of the second entry; index 9 becomes 6, 4, then
    // 0, and the error text shows that 0.
    for (const auto& entry : Entries()) {
        const std::int32_t count = entry.Archive->GetItemCount();
        if (index < count) return {entry, index};
        index -= count;
    }
    throw EArchiveException(u"index out of bounds: " + IntToStr(index));
}

TArchiveManager::TRoute TArchiveManager::RouteName(const std::u16string& name) const
{
    const std::size_t at = name.find(kSeparator);
    if (at == std::u16string::npos) {
        // The upper bound is needed because removing entries shortens the table and leaves the
        // default index as it was.
        if (m_defaultArchive < 0 || static_cast<std::size_t>(m_defaultArchive) >= m_archives.size())
            throw FileNotFound(name);
        return {m_archives[static_cast<std::size_t>(m_defaultArchive)], name};
    }
    const std::u16string prefix = name.substr(0, at);
    for (const auto& entry : m_archives)
        if (entry.Prefix == prefix) return {entry, name.substr(at + kSeparator.size())};
    // An unknown prefix raises nothing here; callers test for the null archive and choose between
    // an exception and an empty answer.
    return {{}, {}};
}

TArchiveItem TArchiveManager::ItemsRead(std::int32_t index)
{
    const auto [entry, inner] = RouteIndex(index);
    TArchiveItem item = entry.Archive->ItemsRead(inner);
    // The inner archive knows nothing of its prefix, so it is put back to make a name that
    // RouteName can split.
    item.Name = entry.Prefix + kSeparator + item.Name;
    return item;
}

TArchiveItem TArchiveManager::ItemsRead(const std::u16string& name)
{
    const TRoute route = RouteName(name);
    if (!route.entry.Archive) throw FileNotFound(name);
    TArchiveItem item = route.entry.Archive->ItemsRead(route.rest);
    item.Name = route.entry.Prefix + kSeparator + item.Name;
    return item;
}

TSmartPointer<TStream> TArchiveManager::OpenItem(std::int32_t index, std::uint8_t mode)
{
    const auto [entry, inner] = RouteIndex(index);
    return entry.Archive->OpenItem(inner, mode);
}

TSmartPointer<TStream> TArchiveManager::OpenItem(const std::u16string& name, std::uint8_t mode)
{
    const TRoute route = RouteName(name);
    if (!route.entry.Archive) throw FileNotFound(name);
    TSmartPointer<TStream> stream = route.entry.Archive->OpenItem(route.rest, mode);
    // A zip opened on the item reads it again before its next use.
    if (mode != omRead) NoteItemWritten(*this, name);
    return stream;
}

TSmartPointer<TStream> TArchiveManager::CreateItem(const std::u16string& name)
{
    const TRoute route = RouteName(name);
    if (!route.entry.Archive) throw FileNotFound(name);
    TSmartPointer<TStream> stream = route.entry.Archive->CreateItem(route.rest);
    // Reported once the opening has succeeded; a refused one raises before this line.
    NoteItemWritten(*this, name);
    return stream;
}

bool TArchiveManager::ItemExists(const std::u16string& name)
{
    const TRoute route = RouteName(name);
    return route.entry.Archive && route.entry.Archive->ItemExists(route.rest);
}

TSmartPointer<TStream> TArchiveManager::OpenItemToReplace(const std::u16string& name,
                                                          const std::vector<std::uint8_t>& whenMissing)
{
    const TRoute route = RouteName(name);
    if (!route.entry.Archive) throw FileNotFound(name);
    TSmartPointer<TStream> stream = route.entry.Archive->OpenItemToReplace(route.rest, whenMissing);
    NoteItemWritten(*this, name);
    return stream;
}

void TArchiveManager::DeleteItem(std::int32_t index)
{
    const auto [entry, inner] = RouteIndex(index);
    entry.Archive->DeleteItem(inner);
}

void TArchiveManager::DeleteItem(const std::u16string& name)
{
    const TRoute route = RouteName(name);
    if (!route.entry.Archive) throw FileNotFound(name);
    route.entry.Archive->DeleteItem(route.rest);
    NoteItemWritten(*this, name);
}

void TArchiveManager::DropWrittenItem(const std::u16string& name) noexcept
{
    try {
        const TRoute route = RouteName(name);
        if (route.entry.Archive) route.entry.Archive->DropWrittenItem(route.rest);
    } catch (...) {
    }
    // Stands outside the try, so the item is reported even when the routing or the drop failed.
    NoteItemWritten(*this, name);
}

bool TArchiveManager::DirectoryExists(const std::u16string& name)
{
    const TRoute route = RouteName(name);
    return route.entry.Archive ? route.entry.Archive->DirectoryExists(route.rest) : false;
}

std::u16string TArchiveManager::HostFileName(const std::u16string& name)
{
    const TRoute route = RouteName(name);
    return route.entry.Archive ? route.entry.Archive->HostFileName(route.rest) : std::u16string();
}

TItemIdentity TArchiveManager::ItemIdentity(const std::u16string& name)
{
    const TRoute route = RouteName(name);
    return route.entry.Archive ? route.entry.Archive->ItemIdentity(route.rest) : TArchive::ItemIdentity(name);
}

std::string TArchiveManager::ItemStamp(const std::u16string& name)
{
    const TRoute route = RouteName(name);
    return route.entry.Archive ? route.entry.Archive->ItemStamp(route.rest) : std::string();
}

} // namespace kestrun
