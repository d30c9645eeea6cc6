#include "archive_commands/FirmwareUpdaterCommands.h"

#include "archive/ArchiveManager.h"
#include "archive/CryptedArchive.h"
#include "archive/FirmwareUpdateRessource.h"
#include "base/MyTools.h"
#include "base/Text.h"
#include "crypto/Aes256CryptStream.h"
#include "crypto/HashStream.h"
#include "interpreter/CommandContext.h"
#include "interpreter/CommandProcessor.h"
#include "interpreter/CommandTable.h"

#include "ShownText.h"

#include <string>
#include <vector>

namespace kestrun {

// One name of the registry: the package open under it, the update archive
// mounted from it and the package file's stream. An entry with an empty name
// is free for the next new name.
struct TFirmwareUpdateRessourceWithName {
    std::unique_ptr<TFirmwareUpdateRessource> FirmwareUpdateRessource;
    std::unique_ptr<TFirmwareUpdateArchive> FirmwareUpdateArchive;
    TSmartPointer<TStream> SourceStream;
    std::u16string Name;

    // The update archive goes before the package it reads, the package before
    // its stream.
    void Free()
    {
        FirmwareUpdateArchive.reset();
        FirmwareUpdateRessource.reset();
        SourceStream = {};
    }
    ~TFirmwareUpdateRessourceWithName() { Free(); }
};

// The packages open under script names. The commands run under the command
// processor's lock, which guards it.
class TFirmwareUpdateRessourceRegistry {
public:
    // The entry of that name (case counts), or null.
    TFirmwareUpdateRessourceWithName* Lookup(const std::u16string& name)
    {
        for (const auto& entry : m_entries)
            if (!entry->Name.empty() && entry->Name == name) return entry.get();
        return nullptr;
    }

    // The entry of that name; else the first free entry, or a new one, takes it.
    TFirmwareUpdateRessourceWithName& GetRessourceWithName(const std::u16string& name)
    {
        if (TFirmwareUpdateRessourceWithName* entry = Lookup(name)) return *entry;
        for (const auto& entry : m_entries) {
            if (entry->Name.empty()) {
                entry->Name = name;
                return *entry;
            }
        }
        m_entries.push_back(std::make_unique<TFirmwareUpdateRessourceWithName>());
        m_entries.back()->Name = name;
        return *m_entries.back();
    }

    // The entry of that name that holds a package; Exception
    // "FirmwareUpdateRessource not found: <name>" otherwise.
    TFirmwareUpdateRessourceWithName& FindRessourceWithName(const std::u16string& name)
    {
        TFirmwareUpdateRessourceWithName* entry = Lookup(name);
        if (!entry || !entry->FirmwareUpdateRessource)
            throw Exception(u"FirmwareUpdateRessource not found: " + shown_text::Shown(name));
        return *entry;
    }

    std::size_t Size() const { return m_entries.size(); }

private:
    std::vector<std::unique_ptr<TFirmwareUpdateRessourceWithName>> m_entries;
};

namespace {

TFirmwareUpdateRessourceRegistry* g_registry = nullptr;

TFirmwareUpdateRessourceRegistry& Registry()
{
    if (!g_registry) throw Exception(u"the firmware update commands are not initialized");
    return *g_registry;
}

std::u16string Text(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index)->GetValueAsString();
}

std::int32_t Integer(TCommandContext& context, int index)
{
    return context.ReadVariableStack(index)->GetValueAsInteger();
}

TFirmwareUpdateRessourceWithName& Entry(TCommandContext& context)
{
    return Registry().FindRessourceWithName(Text(context, 0));
}

TFirmwareUpdateRessource& Package(TCommandContext& context)
{
    return *Entry(context).FirmwareUpdateRessource;
}

template <class T>
T& At(std::vector<T>& list, std::int32_t index, const char16_t* what)
{
    if (index < 0 || index >= static_cast<std::int32_t>(list.size()))
        throw EArgumentOutOfRangeException(std::u16string(what) + u" index " + IntToStr(index) +
                                           u" out of range, count: " +
                                           IntToStr(static_cast<std::int64_t>(list.size())));
    return list[static_cast<std::size_t>(index)];
}

TRelation& Update(TCommandContext& context, int parameter = 1)
{
    return At(Package(context).Relations(), Integer(context, parameter), u"update");
}

TRelationMetaInformation& Meta(TCommandContext& context)
{
    return At(Update(context).MetaInformations, Integer(context, 2), u"meta");
}

TRelationItem& Item(TCommandContext& context)
{
    return At(Update(context).Items, Integer(context, 2), u"item");
}

// Each update, meta information and item costs memory at once: a package
// holds a handful of each, so a count past this bound is a mistake or an
// attack and is refused before anything is allocated.
constexpr std::int32_t kMaxCount = 65536;

std::size_t Count(TCommandContext& context, int index)
{
    const std::int32_t count = Integer(context, index);
    if (count < 0) throw EArgumentOutOfRangeException(u"count must not be negative: " + IntToStr(count));
    if (count > kMaxCount)
        throw EArgumentOutOfRangeException(u"count must not pass " + IntToStr(kMaxCount) + u": " + IntToStr(count));
    return static_cast<std::size_t>(count);
}

// The counts are also bounded together: a package holds at most kMaxCount
// updates, meta informations and items in all, so that no mix of counts
// (65536 updates of 65536 items each) takes the host's memory.
std::size_t PackageElements(const TRelationArray& updates)
{
    std::size_t total = updates.size();
    for (const TRelation& update : updates)
        total += update.MetaInformations.size() + update.Items.size();
    return total;
}

// Checks the package's total when a count grows from `from` to `to`.
void CheckPackageElements(const TRelationArray& updates, std::size_t from, std::size_t to)
{
    if (to <= from) return;
    const std::size_t total = PackageElements(updates) - from + to;
    if (total > static_cast<std::size_t>(kMaxCount))
        throw EArgumentOutOfRangeException(u"a package must not hold more than " + IntToStr(kMaxCount) +
                                           u" updates, meta informations and items in all: " + UIntToStr(total));
}

// A package's archives are held by the mounts made on them (an encrypted
// archive, an overlay, a zip on one of their items) without being owned:
// while one stands, what would take them out or free them is refused, as
// "al unmount" refuses a client, with EArchiveManagerException "<what> is
// used by the archive with prefix: <user> and can not be <verb>".
void RefuseWhileUsed(const TArchive* archive, const std::u16string& what, const char16_t* verb)
{
    if (!archive) return;
    if (const std::u16string user = ArchiveManager().UserOf(archive); !user.empty())
        throw EArchiveManagerException(what + u" is used by the archive with prefix: " + user + u" and can not be " +
                                       verb);
}

TArchive* SourceArchive(const TFirmwareUpdateRessourceWithName& entry)
{
    return entry.FirmwareUpdateRessource ? entry.FirmwareUpdateRessource->GetSourceArchive() : nullptr;
}

// Takes the entry's update archive out of the archive manager and frees it;
// refused while a mount works on it.
void UnmountUpdate(TFirmwareUpdateRessourceWithName& entry)
{
    if (!entry.FirmwareUpdateArchive) return;
    RefuseWhileUsed(entry.FirmwareUpdateArchive.get(), u"The update archive of the ressource " + entry.Name,
                    u"unmounted");
    ArchiveManager().RemoveArchive(entry.FirmwareUpdateArchive.get());
    entry.FirmwareUpdateArchive.reset();
}

// Takes both archives of the entry out of the archive manager, then frees the
// update archive, the package and the stream; refused, changing nothing,
// while a mount works on either archive.
void ClosePackage(TFirmwareUpdateRessourceWithName& entry)
{
    RefuseWhileUsed(entry.FirmwareUpdateArchive.get(), u"The ressource " + entry.Name, u"closed");
    RefuseWhileUsed(SourceArchive(entry), u"The ressource " + entry.Name, u"closed");
    UnmountUpdate(entry);
    if (TArchive* source = SourceArchive(entry)) ArchiveManager().RemoveArchive(source);
    entry.Free();
}

// ---- packages ----

TCommandResult Open(TCommandContext& context, const std::u16string&)
{
    const std::u16string name = Text(context, 0);
    const std::u16string fileName = Text(context, 1);
    const std::uint8_t mode = StrToOpenMode(Text(context, 2));
    TFirmwareUpdateRessourceWithName& entry = Registry().GetRessourceWithName(name);
    context.Logger()->PrintLn(u"opening ressource: " + fileName);
    ClosePackage(entry);
    try {
        auto package = std::make_unique<TFirmwareUpdateRessource>(context.Logger());
        package->Open(*context.Archive(), fileName, mode);
        entry.SourceStream = package->Stream();
        entry.FirmwareUpdateRessource = std::move(package);
    } catch (...) {
        entry.Free();
        throw;
    }
    return CRSuccess;
}

TCommandResult Close(TCommandContext& context, const std::u16string&)
{
    TFirmwareUpdateRessourceWithName& entry = Entry(context);
    ClosePackage(entry);
    entry.Name.clear();
    return CRSuccess;
}

TCommandResult Mount(TCommandContext& context, const std::u16string&)
{
    TFirmwareUpdateRessource& package = Package(context);
    ArchiveManager().AddArchive(Text(context, 1), package.GetSourceArchive());
    return CRSuccess;
}

TCommandResult Unmount(TCommandContext& context, const std::u16string&)
{
    TFirmwareUpdateRessourceWithName& entry = Entry(context);
    RefuseWhileUsed(SourceArchive(entry), u"The ressource " + entry.Name, u"unmounted");
    ArchiveManager().RemoveArchive(SourceArchive(entry));
    return CRSuccess;
}

TCommandResult Save(TCommandContext& context, const std::u16string&)
{
    Package(context).Save();
    return CRSuccess;
}

// ---- updates ----

TCommandResult UpdateCountGet(TCommandContext& context, const std::u16string&)
{
    return IntResult(context, static_cast<std::int64_t>(Package(context).Relations().size()));
}

TCommandResult UpdateCountSet(TCommandContext& context, const std::u16string&)
{
    TRelationArray& relations = Package(context).Relations();
    const std::size_t count = Count(context, 1);
    const std::size_t old = relations.size();
    CheckPackageElements(relations, old, count);
    relations.resize(count);
    for (std::size_t i = old; i < count; ++i) {
        relations[i].Id = u"update" + IntToStr(static_cast<std::int64_t>(i));
        relations[i].TypeName = u"FW_UPDATE";
    }
    return CRSuccess;
}

TCommandResult UpdateMount(TCommandContext& context, const std::u16string&)
{
    TFirmwareUpdateRessourceWithName& entry = Entry(context);
    const std::int32_t index = Integer(context, 1);
    const std::u16string prefix = Text(context, 2);
    UnmountUpdate(entry);
    At(entry.FirmwareUpdateRessource->Relations(), index, u"update");
    entry.FirmwareUpdateArchive = entry.FirmwareUpdateRessource->GetArchive(index);
    ArchiveManager().AddArchive(prefix, entry.FirmwareUpdateArchive.get());
    return CRSuccess;
}

// Needs no package: without a mounted update archive it does nothing.
TCommandResult UpdateUnmount(TCommandContext& context, const std::u16string&)
{
    if (TFirmwareUpdateRessourceWithName* entry = Registry().Lookup(Text(context, 0))) UnmountUpdate(*entry);
    return CRSuccess;
}

// ---- metas, versions and items: one field each ----

// The number of metas or items of an update (the list a member of TRelation).
template <auto List>
TCommandResult CountGet(TCommandContext& context, const std::u16string&)
{
    return IntResult(context, static_cast<std::int64_t>((Update(context).*List).size()));
}

template <auto List>
TCommandResult CountSet(TCommandContext& context, const std::u16string&)
{
    TRelation& update = Update(context);
    const std::size_t count = Count(context, 2);
    CheckPackageElements(Package(context).Relations(), (update.*List).size(), count);
    (update.*List).resize(count);
    return CRSuccess;
}

// A text field of the meta or item that `Owner` finds from the row's
// parameters; the value to set is parameter 3.
template <auto Owner, auto Field>
TCommandResult FieldGet(TCommandContext& context, const std::u16string&)
{
    return TextResult(context, Owner(context).*Field);
}

template <auto Owner, auto Field>
TCommandResult FieldSet(TCommandContext& context, const std::u16string&)
{
    Owner(context).*Field = Text(context, 3);
    return CRSuccess;
}

TRelationAttribute* FindAttribute(TRelation& update, const char16_t* name)
{
    for (TRelationAttribute& attribute : update.Attributes)
        if (attribute.Name == name) return &attribute;
    return nullptr;
}

// A version is an attribute of the update; reading one that was never set
// fails with `Missing`.
template <const char16_t* Name, const char16_t* Missing>
TCommandResult VersionGet(TCommandContext& context, const std::u16string&)
{
    const TRelationAttribute* attribute = FindAttribute(Update(context), Name);
    if (!attribute) throw Exception(Missing);
    return TextResult(context, attribute->Value);
}

template <const char16_t* Name>
TCommandResult VersionSet(TCommandContext& context, const std::u16string&)
{
    TRelation& update = Update(context);
    const std::u16string value = Text(context, 2);
    if (TRelationAttribute* attribute = FindAttribute(update, Name)) attribute->Value = value;
    else update.Attributes.push_back({Name, value});
    return CRSuccess;
}

constexpr char16_t kBaseVersion[] = u"baseVersion";
constexpr char16_t kBaseVersionMissing[] = u"base version not found";
constexpr char16_t kTargetVersion[] = u"targetVersion";
constexpr char16_t kTargetVersionMissing[] = u"target version not found";

using TMeta = TRelationMetaInformation;

constexpr TCommandHandler MetaCountGet = CountGet<&TRelation::MetaInformations>;
constexpr TCommandHandler MetaCountSet = CountSet<&TRelation::MetaInformations>;
constexpr TCommandHandler MetaLanguageGet = FieldGet<Meta, &TMeta::Language>;
constexpr TCommandHandler MetaLanguageSet = FieldSet<Meta, &TMeta::Language>;
constexpr TCommandHandler MetaNameGet = FieldGet<Meta, &TMeta::Name>;
constexpr TCommandHandler MetaNameSet = FieldSet<Meta, &TMeta::Name>;
constexpr TCommandHandler MetaDescriptionGet = FieldGet<Meta, &TMeta::Description>;
constexpr TCommandHandler MetaDescriptionSet = FieldSet<Meta, &TMeta::Description>;
constexpr TCommandHandler BaseVersionGet = VersionGet<kBaseVersion, kBaseVersionMissing>;
constexpr TCommandHandler BaseVersionSet = VersionSet<kBaseVersion>;
constexpr TCommandHandler TargetVersionGet = VersionGet<kTargetVersion, kTargetVersionMissing>;
constexpr TCommandHandler TargetVersionSet = VersionSet<kTargetVersion>;
constexpr TCommandHandler ItemCountGet = CountGet<&TRelation::Items>;
constexpr TCommandHandler ItemCountSet = CountSet<&TRelation::Items>;
constexpr TCommandHandler ItemIdGet = FieldGet<Item, &TRelationItem::Id>;
constexpr TCommandHandler ItemIdSet = FieldSet<Item, &TRelationItem::Id>;
constexpr TCommandHandler ItemTypeGet = FieldGet<Item, &TRelationItem::TypeName>;
constexpr TCommandHandler ItemTypeSet = FieldSet<Item, &TRelationItem::TypeName>;
constexpr TCommandHandler ItemLocationGet = FieldGet<Item, &TRelationItem::Location>;
constexpr TCommandHandler ItemLocationSet = FieldSet<Item, &TRelationItem::Location>;

// ---- encrypted resources ----

// The key of the encrypted resources: four fixed pieces, each entering a
// SHA-256 as the first n bytes of its UTF-16LE text (n = its length in
// characters, as pass phrases are hashed elsewhere), whose digest is the
// AES-256 key. Kept only here.
std::vector<std::uint8_t> RessourcesKey()
{
    static const char16_t* const kPieces[] = {u"20061917", u"Kestrun: firmware, ressources & more!", u"4711",
                                              u"Signature pads; update packages."};
    TSha256HashStream hash;
    for (const char16_t* piece : kPieces) {
        const std::u16string text(piece);
        std::vector<std::uint8_t> bytes;
        for (char16_t unit : text) {
            bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
            bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
        }
        hash.WriteBuffer(bytes.data(), static_cast<std::int64_t>(text.size()));
    }
    return hash.GetHash();
}

TCommandResult RessourcesMount(TCommandContext& context, const std::u16string&)
{
    const std::u16string srcPrefix = Text(context, 0);
    const std::u16string dstPrefix = Text(context, 1);
    auto factory = MakeSmart<TAes256CryptFactory>();
    TSmartPointer<TCryptKey> publicKey;
    TSmartPointer<TCryptKey> privateKey;
    factory->CreateCryptKey(RessourcesKey(), publicKey, privateKey);
    MountCryptedArchive(ArchiveManager(), context.Logger(), dstPrefix, srcPrefix, privateKey, factory);
    return CRSuccess;
}

// ---- the registration table ----

// clang-format off
const TCommandRow kFirmwareUpdaterCommands[] = {
    {u"fu, ressource, $name, open, $fileName, $mode", u"Opens a ressource file.", Open},
    {u"fu, ressource, $name, close", u"Closes the ressource file.", Close},
    {u"fu, ressource, $name, mount, $prefix", u"Mounts the ressource archive file.", Mount},
    {u"fu, ressource, $name, unmount", u"Unmounts the ressource archive file.", Unmount},
    {u"fu, ressource, $name, save", u"Saves the ressource configuration file.", Save},
    {u"fu, ressource, $name, update, count, get", u"Gets the amount of updates in the ressource file.", UpdateCountGet},
    {u"fu, ressource, $name, update, count, set, $count", u"Sets the amount of updates in the ressource file.", UpdateCountSet},
    {u"fu, ressource, $name, update, $idx, mount, $prefix", u"Mounts all update related items.", UpdateMount},
    {u"fu, ressource, $name, update, $idx, unmount", u"Unmounts all update related items.", UpdateUnmount},
    {u"fu, ressource, $name, update, $idx, meta, count, get", u"Gets the amount of meta information for this update.", MetaCountGet},
    {u"fu, ressource, $name, update, $idx, meta, count, set, $count", u"Sets the amount of meta information for this update.", MetaCountSet},
    {u"fu, ressource, $name, update, $idx, meta, $idx, language, get", u"Gets the language of the meta information for this update.", MetaLanguageGet},
    {u"fu, ressource, $name, update, $idx, meta, $idx, language, set, $language", u"Sets the language of the meta information for this update.", MetaLanguageSet},
    {u"fu, ressource, $name, update, $idx, meta, $idx, name, get", u"Gets the name of the update.", MetaNameGet},
    {u"fu, ressource, $name, update, $idx, meta, $idx, name, set, $name", u"Sets the name of the update.", MetaNameSet},
    {u"fu, ressource, $name, update, $idx, meta, $idx, description, get", u"Gets the description of this update.", MetaDescriptionGet},
    {u"fu, ressource, $name, update, $idx, meta, $idx, description, set, $description", u"Sets the description of this update.", MetaDescriptionSet},
    {u"fu, ressource, $name, update, $idx0, version, base, get", u"Gets the base version needed by this update.", BaseVersionGet},
    {u"fu, ressource, $name, update, $idx, version, base, set, $version", u"Sets the base version needed by this update.", BaseVersionSet},
    {u"fu, ressource, $name, update, $idx, version, target, get", u"Gets the version this update installs.", TargetVersionGet},
    {u"fu, ressource, $name, update, $idx, version, target, set, $version", u"Sets the version this update installs.", TargetVersionSet},
    {u"fu, ressource, $name, update, $idx, item, count, get", u"Gets the amount of items for this update.", ItemCountGet},
    {u"fu, ressource, $name, update, $idx, item, count, set, $count", u"Sets the amount of items for this update.", ItemCountSet},
    {u"fu, ressource, $name, update, $idx, item, $idx, id, get", u"Gets the id of the item for this update.", ItemIdGet},
    {u"fu, ressource, $name, update, $idx, item, $idx, id, set, $id", u"Sets the id of the item for this update.", ItemIdSet},
    {u"fu, ressource, $name, update, $idx, item, $idx, type, get", u"Gets the type of the item for this update.", ItemTypeGet},
    {u"fu, ressource, $name, update, $idx, item, $idx, type, set, $type", u"Sets the type of the item for this update.", ItemTypeSet},
    {u"fu, ressource, $name, update, $idx, item, $idx, location, get", u"Gets the location of the item for this update.", ItemLocationGet},
    {u"fu, ressource, $name, update, $idx, item, $idx, location, set, $location", u"Sets the location of the item for this update.", ItemLocationSet},
    {u"fu tools ressources mount $srcArcPrefix $dstArcPrefix", u"Mounts additional ressources.", RessourcesMount},
};
// clang-format on

} // namespace

TFirmwareUpdaterCommands::TFirmwareUpdaterCommands() : m_registry(std::make_unique<TFirmwareUpdateRessourceRegistry>())
{
    if (!g_registry) g_registry = m_registry.get();
}

TFirmwareUpdaterCommands::~TFirmwareUpdaterCommands()
{
    if (g_registry == m_registry.get()) g_registry = nullptr;
}

TCommandTable TFirmwareUpdaterCommands::Table() const
{
    return kFirmwareUpdaterCommands;
}

} // namespace kestrun
