#pragma once
// TArchiveManager: an archive of archives. It holds archives under prefixes
// and routes a name "prefix://rest" to the first archive of that prefix (the
// prefix compared exactly) and any other name to the default archive. By
// index, its items are those of its archives in the order they were added.
// The manager does not own the archives: their creators free them, after
// taking them out with RemoveArchive.

#include "tools/Archive.h"

#include <vector>

namespace kestrun {

struct TArchiveManagerEntry {
    std::u16string Prefix;
    TArchive* Archive = nullptr; // not owned
};
using TArchiveManagerEntryArray = std::vector<TArchiveManagerEntry>;

class TArchiveManager : public TArchive {
public:
    explicit TArchiveManager(TLoggerPtr logger);

    // Appends an entry; a prefix may repeat (lookups take the first).
    void AddArchive(const std::u16string& prefix, TArchive* archive);
    // Removes every entry holding `archive`; DefaultArchive is not moved.
    void RemoveArchive(const TArchive* archive);
    // EArchiveManagerException "Archive with prefix: <prefix> not found".
    TArchive* GetArchive(const std::u16string& prefix) const;
    // Entry number `id`; EArgumentOutOfRangeException when there is none.
    TArchive* GetArchive(std::uint32_t id) const;
    // Logs "prefix: <count> Items" per entry.
    void ListArchives(TLogger& logger);

    // The entry that gets names without a prefix; -1 for none.
    std::int32_t DefaultArchive() const { return m_defaultArchive; }
    void SetDefaultArchive(std::int32_t index) { m_defaultArchive = index; }
    const TArchiveManagerEntryArray& Entries() const { return m_archives; }

    TArchiveItem ItemsRead(std::int32_t index) override;
    TArchiveItem ItemsRead(const std::u16string& name) override;
    std::int32_t GetItemCount() override;
    void Reload() override;
    TSmartPointer<TStream> OpenItem(std::int32_t index, std::uint8_t mode) override;
    TSmartPointer<TStream> OpenItem(const std::u16string& name, std::uint8_t mode) override;
    void DeleteItem(std::int32_t index) override;
    void DeleteItem(const std::u16string& name) override;
    // False for a prefix that no entry has.
    bool DirectoryExists(const std::u16string& name) override;

private:
    struct TRoute {
        const TArchiveManagerEntry* entry; // null: no archive for the name
        std::u16string rest;
    };
    // The entry for a name and the name that entry sees; without a default
    // archive a name without prefix raises "file not found: <name>".
    TRoute RouteName(const std::u16string& name) const;
    // The entry holding manager item `index` and the index within it;
    // "index out of bounds: <remaining>" when the entries run out.
    std::pair<const TArchiveManagerEntry*, std::int32_t> RouteIndex(std::int32_t index);

    TArchiveManagerEntryArray m_archives;
    std::int32_t m_defaultArchive = -1;
};

} // namespace kestrun
