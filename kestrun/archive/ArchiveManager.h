#pragma once
// TArchiveManager: an archive of archives. It holds archives under prefixes
// and routes a name "prefix://rest" to the first archive of that prefix (the
// prefix compared exactly) and any other name to the default archive. By
// index, its items are those of its archives in the order they were added.
//
// AddArchive only registers an archive; its creator frees it after taking it
// out with RemoveArchive. MountArchive hands an archive to the manager, which
// lets it go on UnmountArchive or, newest first, when the manager goes.
//
// A script run from the logging callback may mount and unmount while a
// route of the manager is under way: a route, a listing and Entries() hold
// the archives they work on (and copies of the entries), never a pointer
// into the table, so that a mounted archive lives until the route that
// uses it has ended.

#include "archive/Archive.h"

#include <memory>
#include <optional>
#include <vector>

namespace kestrun {

struct TArchiveManagerEntry {
    std::u16string Prefix;
    // Shares the ownership of a mounted archive; holds an added one without
    // owning it.
    std::shared_ptr<TArchive> Archive;
};
using TArchiveManagerEntryArray = std::vector<TArchiveManagerEntry>;

class TArchiveManager : public TArchive {
public:
    explicit TArchiveManager(TLoggerPtr logger);
    // Frees the mounted archives it owns, the newest first, so that an
    // archive goes before the archives it works on.
    ~TArchiveManager() override;

    // Appends an entry; a prefix may repeat (lookups take the first).
    void AddArchive(const std::u16string& prefix, TArchive* archive);
    // Removes every entry holding `archive`; the default index is not moved.
    // It does not ask whether a mounted archive works on it (UserOf).
    void RemoveArchive(const TArchive* archive);
    // EArchiveManagerException "Archive with prefix: <prefix> not found".
    TArchive* GetArchive(const std::u16string& prefix) const;
    // Entry number `id`; EArgumentOutOfRangeException when there is none.
    TArchive* GetArchive(std::uint32_t id) const;
    // Appends an entry for an archive that the manager owns from now on.
    // `clients` are the archives it works on (an overlay's or an encrypted
    // archive's source): they cannot be unmounted while it is mounted.
    void MountArchive(const std::u16string& prefix, std::unique_ptr<TArchive> archive,
                      std::vector<const TArchive*> clients = {});
    // Removes the first entry of the prefix and lets its archive go. Raises
    // EArchiveManagerException, changing nothing, when there is none, when
    // the archive was registered with AddArchive (the default "file", a
    // firmware package's archives) or when a mounted archive works on it.
    void UnmountArchive(const std::u16string& prefix);
    // The prefix of a mounted archive that works on `archive` (names it
    // among its clients: an encrypted archive, an overlay, a zip on one of
    // its items); empty when none does. Whoever frees an archive that the
    // manager does not own asks this first: such a user holds it without
    // owning it.
    std::u16string UserOf(const TArchive* archive) const;
    // The archive a name routes to (the first of its prefix, or the
    // default); null for none.
    std::shared_ptr<TArchive> ArchiveOf(const std::u16string& name) const;
    // The archive of the first entry of the prefix, held; raises as
    // GetArchive does.
    std::shared_ptr<TArchive> HeldArchive(const std::u16string& prefix) const;
    // Logs "prefix: <count> Items" per entry; an archive that cannot be
    // read (a zip mount whose file or item is no zip any more) does not
    // stop the listing: "prefix: cannot be read: <why>".
    void ListArchives(TLogger& logger);

    // The entry that gets names without a prefix; -1 for none.
    void SetDefaultArchive(std::int32_t index) { m_defaultArchive = index; }
    // A copy: the archives stay while the copy lives.
    TArchiveManagerEntryArray Entries() const { return m_archives; }

    TArchiveItem ItemsRead(std::int32_t index) override;
    TArchiveItem ItemsRead(const std::u16string& name) override;
    std::int32_t GetItemCount() override;
    void Reload() override;
    TSmartPointer<TStream> OpenItem(std::int32_t index, std::uint8_t mode) override;
    TSmartPointer<TStream> OpenItem(const std::u16string& name, std::uint8_t mode) override;
    TSmartPointer<TStream> CreateItem(const std::u16string& name) override;
    bool ItemExists(const std::u16string& name) override;
    TSmartPointer<TStream> OpenItemToReplace(const std::u16string& name,
                                             const std::vector<std::uint8_t>& whenMissing) override;
    void DeleteItem(std::int32_t index) override;
    void DeleteItem(const std::u16string& name) override;
    // False for a prefix that no entry has.
    bool DirectoryExists(const std::u16string& name) override;
    // That of the archive the name routes to; empty for none.
    std::u16string HostFileName(const std::u16string& name) override;
    // That of the archive the name routes to; the manager's own for none.
    TItemIdentity ItemIdentity(const std::u16string& name) override;
    std::string ItemStamp(const std::u16string& name) override;
    void DropWrittenItem(const std::u16string& name) noexcept override;

private:
    struct TRoute {
        TArchiveManagerEntry entry; // no archive: none for the name
        std::u16string rest;
    };
    // The entry for a name and the name that entry sees; without a default
    // archive a name without prefix raises "file not found: <name>".
    TRoute RouteName(const std::u16string& name) const;
    // The entry holding manager item `index` and the index within it;
    // "index out of bounds: <remaining>" when the entries run out.
    std::pair<TArchiveManagerEntry, std::int32_t> RouteIndex(std::int32_t index);

    struct TOwnedArchive {
        std::shared_ptr<TArchive> archive;
        std::vector<const TArchive*> clients;
    };

    TArchiveManagerEntryArray m_archives;
    std::int32_t m_defaultArchive = -1;
    // In mounting order.
    std::vector<TOwnedArchive> m_owned;
};

// The archive's item count, or none when it cannot be read, with why in
// `why`; a zip being saved raises (EZipBeingSaved). The listings ("al list",
// "fs dir") go on past an archive that cannot be read.
std::optional<std::int32_t> ReadableItemCount(TArchive& archive, std::u16string& why);

} // namespace kestrun
