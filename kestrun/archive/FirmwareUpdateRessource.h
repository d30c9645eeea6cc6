#pragma once
// A firmware update package: a zip holding "[TYPE].xml" (what kind of file it
// is), "[RELATIONS].xml" (the updates with their names, versions and items)
// and the content entries the items point to by their location.
//
// TFirmwareUpdateRessource opens a package over a stream, keeps its relations
// in memory for editing and writes them back with Save. TFirmwareUpdateArchive
// shows the items of one relation under their ids.

#include "archive/RelationHandler.h"
#include "archive/StandardFileFormat.h"
#include "archive/ZipArchive.h"

#include <memory>

namespace kestrun {

class TFirmwareUpdateArchive;

class TFirmwareUpdateRessource : public TStandardFileFormat {
public:
    static constexpr const char16_t* kTypeEntry = u"[TYPE].xml";
    static constexpr const char16_t* kRelationsEntry = u"[RELATIONS].xml";
    static constexpr const char* kMime = "application/vnd.corvane.firmwareupdater.ressource";
    static constexpr const char* kVersion = "1.0";

    explicit TFirmwareUpdateRessource(TLoggerPtr logger);
    ~TFirmwareUpdateRessource() override;

    // Mode create writes the two description entries first; every mode then
    // checks the type document (the mime or the version must match, else
    // EStandardFileFormatException "File Type unknown: <mime> <version>") and
    // reads the relations.
    void Open(TSmartPointer<TStream> stream, std::uint8_t mode) override;
    // Opens the package that `name` leads to in `archive` through the door
    // every zip opener takes (OpenZipOn): a host file or an item of any
    // archive, shared with the mounts and writers of that zip, with writes
    // taken as `mode` alone says (mode read refuses them: "Stream write
    // error"); create starts the shared zip anew. Then as Open above.
    void Open(TArchive& archive, const std::u16string& name, std::uint8_t mode);
    // The stream the package's zip is in.
    const TSmartPointer<TStream>& Stream() const { return m_stream; }
    // Writes the relations as a new "[RELATIONS].xml"; a failed write raises.
    void Save();

    TArchive* GetSourceArchive() const { return m_zipArchive.get(); }
    // A new archive over the items of relation `relationId` (EArgumentOutOfRangeException
    // outside 0 .. count - 1). The caller frees it before the package.
    std::unique_ptr<TFirmwareUpdateArchive> GetArchive(std::int32_t relationId);

    TRelationArray& Relations() { return m_relations; }

private:
    // After the zip is open: the description entries of mode create, the
    // check of the type and the relations.
    void ReadPackage(std::uint8_t mode);
    void WriteDescriptionEntries();
    void CheckType();

    TSmartPointer<TStream> m_stream;
    std::uint8_t m_mode = 0;
    std::unique_ptr<TZipArchive> m_zipArchive;
    TRelationArray m_relations;
};

class TFirmwareUpdateArchive : public TArchive {
public:
    TFirmwareUpdateArchive(TLoggerPtr logger, TArchive* srcArchive, TRelationItemArray items);

    TArchiveItem ItemsRead(std::int32_t index) override;
    TArchiveItem ItemsRead(const std::u16string& name) override;
    std::int32_t GetItemCount() override { return static_cast<std::int32_t>(m_items.size()); }
    void Reload() override {}
    TSmartPointer<TStream> OpenItem(std::int32_t index, std::uint8_t mode) override;
    TSmartPointer<TStream> OpenItem(const std::u16string& name, std::uint8_t mode) override;

    std::u16string ItemTypesRead(std::int32_t index) const;

private:
    const TRelationItem& ItemAt(std::int32_t index) const;
    const TRelationItem* FindItem(const std::u16string& id) const;

    TRelationItemArray m_items;
    TArchive* m_srcArchive; // not owned
};

} // namespace kestrun
