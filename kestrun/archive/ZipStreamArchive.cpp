#include "archive/ZipStreamArchive.h"

#include "RegularFile.h"
#include "archive/ZipStream.h"
#include "base/Exceptions.h"
#include "base/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

namespace kestrun {

namespace {

// A host file's name as the table of open zips knows it: the folder it is
// in, by its device and inode, and its last part, links followed. Every
// spelling of one name gives the same: a bind mount or a symbolic link of
// the folder, a symbolic link to the file, "./", "//" and "..". Each hard
// link of a file is a name of its own.
struct TZipFileName {
    dev_t folderDevice = 0;
    ino_t folderInode = 0;
    std::string leaf;

    bool operator==(const TZipFileName&) const = default;
};

// The name of the file that `real` (a path with its links followed) names;
// false when it leads nowhere.
bool NameOfRealPath(const std::string& real, TZipFileName& name)
{
    const std::size_t slash = real.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string folder = slash == 0 ? std::string("/") : real.substr(0, slash);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return false;
    name = {st.st_dev, st.st_ino, real.substr(slash + 1)};
    return true;
}

bool NameOf(const TFileStream& file, TZipFileName& name)
{
    return NameOfRealPath(TZipContent::RealPath(file), name);
}

bool WriteOnlyHostFile(const TFileStream& file)
{
    const int access = ::fcntl(file.Handle(), F_GETFL);
    return access >= 0 && (access & O_ACCMODE) == O_WRONLY;
}

// A zip over a host file opened for writing only ("write"): a zip is read
// before it is written, and this stream reads nothing. A file that holds
// anything refuses it, as a read through it fails (EReadError "Stream read
// error", or libzip's text for what is too short to be a zip), whether or
// not another opener holds the file; an empty file is an empty zip, which
// is read and written through a stream of the same name that reads too
// (the one given where the file does not open so), so that it may share
// the holder of the file with openers that read. That stream opens the name
// as every TFileStream does, through regular_file::Open (a regular file
// only), and is taken only when it is the file given.
TSmartPointer<TStream> ReadableStream(const TSmartPointer<TStream>& stream, const TFileStream& file,
                                      const struct stat& st)
{
    if (st.st_size != 0) {
        TZipStreamArchive alone(stream);
        alone.Load();
    }
    try {
        auto readable = MakeSmart<TFileStream>(file.FileName(), TFileMode::fmOpenReadWrite);
        struct stat now {};
        if (TZipContent::HostFile(readable.Get(), now) && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
            return readable;
    } catch (const Exception&) {
    }
    stream->SetPosition(0);
    return stream;
}

// The archives that Open made over host files: one per name of the file
// that the name leads to. An archive whose file was replaced under it by
// another route keeps its entry until it goes, and a new Open of the name
// gets an archive of its own for the file now there. A leaf lock: nothing
// is called or logged while it is held.
struct TOpenZip {
    std::weak_ptr<TZipStreamArchive> zip;
    const TZipStreamArchive* address = nullptr;
    TZipFileName name;
    // The file as the archive last read it.
    dev_t device = 0;
    ino_t inode = 0;
    // The change time the archive takes for no change of its file: as it
    // read it, or as the library's own saves of the file's other names (hard
    // links) left it since.
    std::int64_t changed = 0;
    // The archive's tree, which keeps the mark the library's replacement of
    // the file leaves (TZipTree::MarkReplaced): it lives while the entry
    // does, as the archive takes its entry away before its tree goes.
    TZipTree* tree = nullptr;
};

struct TOpenZips {
    std::mutex mutex;
    std::vector<TOpenZip> zips;

    // The entry of the archive at `address`, or none; the caller holds
    // `mutex`.
    TOpenZip* Of(const TZipStreamArchive* address)
    {
        const auto entry =
            std::find_if(zips.begin(), zips.end(), [address](const TOpenZip& zip) { return zip.address == address; });
        return entry == zips.end() ? nullptr : &*entry;
    }
};

void HostFileReplaced(const std::string& osPath) noexcept;

TOpenZips& OpenZips()
{
    // Never destroyed: archives may go at the process's exit. The library's
    // replacements of host files are told to it from its first use on.
    static TOpenZips* zips = [] {
        SetHostFileReplacedHandler(HostFileReplaced);
        return new TOpenZips;
    }();
    return *zips;
}

// The library replaced the file a name leads to: the archives of that name
// read the new file before their next use (an archive's own save reads it
// at once, which takes the mark away).
void HostFileReplaced(const std::string& osPath) noexcept
{
    try {
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(osPath.c_str(), nullptr), &std::free);
        TZipFileName name;
        if (!real || !NameOfRealPath(real.get(), name)) return;
        TOpenZips& open = OpenZips();
        const std::lock_guard lock(open.mutex);
        for (TOpenZip& entry : open.zips)
            if (entry.name == name) entry.tree->MarkReplaced();
    } catch (...) {
        // Out of memory: the archive finds the change at its next save.
    }
}

// A save of `saver` replaced its name, which another name of the old file
// keeps: every other archive of that file that knew it as it was before
// the save takes its change time after the save for no change.
void TellOtherNames(const TZipStreamArchive* saver, const TZipContent::TOldFile& old)
{
    TOpenZips& open = OpenZips();
    const std::lock_guard lock(open.mutex);
    for (TOpenZip& entry : open.zips) {
        if (entry.address == saver || entry.device != old.device || entry.inode != old.inode ||
            entry.changed != old.before)
            continue;
        entry.changed = old.after;
    }
}

} // namespace

namespace {
// The outermost zip lock of the thread, which gathers the lines noted
// under it. Plain data: the library may stop in an exit handler.
thread_local TZipStreamArchive::TLock* t_outermostLock = nullptr;
} // namespace

TZipStreamArchive::TLock::TLock(const TZipStreamArchive& zip) : m_zip(zip)
{
    m_zip.m_tree->Mutex().lock();
    if (!t_outermostLock) t_outermostLock = this;
}

TZipStreamArchive::TLock::~TLock()
{
    m_zip.m_tree->Mutex().unlock();
    if (t_outermostLock != this) return;
    t_outermostLock = nullptr;
    m_letGo.clear();
    // No zip's lock is held by this thread any more.
    for (const auto& [logger, line] : m_lines)
        LogHeldChangeLines(logger.Get(), {line});
}

void TZipStreamArchive::NoteLine(std::u16string line) const
{
    // Only under a lock of this thread; the logger is taken with the line,
    // as it may be the last to keep the zip (through a script run from the
    // logging callback).
    if (t_outermostLock) t_outermostLock->m_lines.emplace_back(m_logger, std::move(line));
}

namespace {
std::u16string ZipNameOf(const TSmartPointer<TStream>& stream, std::u16string name)
{
    if (!name.empty()) return name;
    if (const auto* item = dynamic_cast<const TZipStream*>(stream.Get()))
        return item->Archive()->ZipName() + u"/" + item->ItemName();
    return name;
}

// The logger of a save's progress: while a line is logged (and the logging
// callback may call back in), the tree knows it, so that a call into the
// tree meanwhile is refused.
class TProgressLogger : public TLogger {
public:
    TProgressLogger(TLoggerPtr target, TZipTree& tree) : m_target(std::move(target)), m_tree(tree) {}
    void Print(std::u16string_view text) override { m_target->Print(text); }
    bool Receives() const override { return m_target->Receives(); }

protected:
    void DoPrintLn(std::u16string_view text, const TSourceLocation& location) override
    {
        m_tree.BeginProgressLine();
        struct TDone {
            TZipTree& tree;
            ~TDone() { tree.EndProgressLine(); }
        } done{m_tree};
        m_target->PrintLn(text, location);
    }

private:
    TLoggerPtr m_target;
    TZipTree& m_tree;
};
} // namespace

TZipStreamArchive::TZipStreamArchive(TSmartPointer<TStream> stream, std::u16string name)
    : m_content(stream, ZipNameOf(stream, std::move(name)))
{
    if (auto* item = dynamic_cast<TZipStream*>(&m_content.Stream())) {
        m_outer = item->Archive();
        item->NoteZipMounted();
    }
    m_tree = m_outer ? m_outer->m_tree : std::make_shared<TZipTree>();
}

TZipStreamArchive::TCall::TCall(const TZipStreamArchive& zip, TKind kind, std::optional<std::u16string_view> items)
    : m_keep(zip.Root().weak_from_this().lock()), m_lock(zip)
{
    if (kind == TKind::kLock) return;
    if (kind == TKind::kUse) {
        zip.RefuseWhileSaving();
    } else if (zip.InProgressLine()) {
        return;
    }
    // A question too reads a stale zip again: what it answers from must be
    // the item as it is now.
    const_cast<TZipStreamArchive&>(zip).RereadIfStale();
    if (items) zip.WriteBackInto(zip, *items);
}

TZipStreamArchive& TZipStreamArchive::Root() const
{
    const TZipStreamArchive* zip = this;
    while (zip->m_outer)
        zip = zip->m_outer.get();
    return *const_cast<TZipStreamArchive*>(zip);
}

int TZipStreamArchive::Depth() const
{
    int depth = 0;
    for (const TZipStreamArchive* outer = m_outer.get(); outer; outer = outer->m_outer.get())
        ++depth;
    return depth;
}

TZipStream& TZipStreamArchive::ItemStream() const
{
    return static_cast<TZipStream&>(m_content.Stream());
}

std::vector<std::shared_ptr<TZipStreamArchive>> TZipStreamArchive::InnerZips() const
{
    return m_tree->InnerZips();
}

bool TZipStreamArchive::TreeHasChanges() const
{
    const TZipStreamArchive& root = Root();
    if (root.m_content.Loaded() && root.m_content.HasChanges()) return true;
    return m_tree->AnyInner(
        [](const TZipStreamArchive& zip) { return zip.m_content.Loaded() && zip.m_content.HasChanges(); });
}

const TZipStreamArchive* TZipStreamArchive::MountedOn(const TZipStreamArchive& zip) const
{
    for (const TZipStreamArchive* at = this; at; at = at->m_outer.get()) {
        if (m_tree->Writing(*at)) return nullptr;
        if (at->m_outer.get() == &zip) return at;
    }
    return nullptr;
}

void TZipStreamArchive::WriteBackInto(const TZipStreamArchive& zip, std::u16string_view name) const
{
    if (!m_tree->HasInner()) return;
    for (const auto& inner : InnerZips()) {
        if (!inner->m_content.Loaded() || !inner->m_content.HasChanges()) continue;
        const TZipStreamArchive* mounted = inner->MountedOn(zip);
        if (!mounted) continue;
        // Both looked up for each: a write-back before may have changed
        // what `zip` holds.
        const std::u16string& other = mounted->ItemStream().ItemName();
        if (!name.empty() && other != name && zip.IdentityOf(other) != zip.IdentityOf(name)) continue;
        inner->WriteBack();
    }
}

void TZipStreamArchive::MarkStaleIn(const TZipStreamArchive& zip, std::u16string_view name) const
{
    if (!m_tree->HasInner()) return;
    std::optional<TItemIdentity> identity;
    for (const auto& inner : InnerZips()) {
        const TZipStreamArchive* mounted = inner->MountedOn(zip);
        if (!mounted) continue;
        if (!name.empty() && !identity) identity = zip.IdentityOf(name);
        if (name.empty() || zip.NamesItem(mounted->ItemStream().ItemName(), name, *identity)) m_tree->MarkStale(*inner);
    }
}

TItemIdentity TZipStreamArchive::ItemIdentity(std::u16string_view name) const
{
    const TCall call(*this, TCall::TKind::kQuestion);
    return IdentityOf(name);
}

std::string TZipStreamArchive::ReadStamp() const
{
    const TCall call(*this, TCall::TKind::kQuestion);
    return std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ":" + std::to_string(m_rereads);
}

TItemIdentity TZipStreamArchive::IdentityOf(std::u16string_view name) const
{
    if (m_content.Loaded()) {
        const std::int32_t index = m_content.FindName(name);
        if (index >= 0) return {nullptr, m_content.Item(index).Name, false};
    }
    return {nullptr, LooseZipName(name), true};
}

bool TZipStreamArchive::NamesItem(std::u16string_view other, std::u16string_view name,
                                  const TItemIdentity& identity) const
{
    return other == name || IdentityOf(other) == identity;
}

void TZipStreamArchive::RereadIfStale()
{
    if (!m_outer) {
        // The library's own saves of the file's other names (hard links)
        // are no change of it.
        AcceptOtherNamesSaves();
        // The mark is taken whatever the zip holds: a replacement that
        // changes held meanwhile do not read is one their save finds.
        if (m_tree->Replaced()) {
            m_tree->TakeReplaced();
            RereadReplacedFile();
        } else if (ChangedByAnother()) {
            RereadReplacedFile();
        }
        return;
    }
    // The zips it lies in first: a replaced one marks this one stale.
    m_outer->RereadIfStale();
    // What it held went back into the item before the item was replaced.
    if (m_tree->Stale(*this)) Drop(TReread::kNow);
}

bool TZipStreamArchive::ChangedByAnother() const
{
    if (m_outer || !m_content.Loaded() || !m_content.IsHostFile() || TreeHasChanges()) return false;
    return !m_content.FileAsRead();
}

void TZipStreamArchive::RereadReplacedFile()
{
    // Changes held meanwhile (at any depth) stay: their save finds the file
    // changed and says so.
    if (TreeHasChanges()) return;
    auto* file = dynamic_cast<TFileStream*>(&m_content.Stream());
    if (!file) return;
    const int flags = ::fcntl(file->Handle(), F_GETFL);
    if (flags < 0) return;
    const regular_file::TOpened opened = regular_file::Open(ToOsPath(file->FileName()).c_str(), flags & O_ACCMODE);
    // The zips inside read their items from the file as it is now, or fail
    // as it does.
    MarkStaleIn(*this, {});
    if (opened.fd < 0) {
        // The name leads to no file now (deleted, or no regular file): what
        // was read of the old one goes, and every use fails so until a file
        // is there again.
        m_content.Discard();
        TryAgainAtNextUse();
        throw EFOpenError(u"Cannot open file \"" + file->FileName() + u"\". " + Utf8ToUtf16(opened.Reason()));
    }
    file->TakeHandle(opened.fd);
    ++m_rereads;
    try {
        ReadZip();
    } catch (...) {
        // A file that is no zip is tried again at the next use, which then
        // fails the same way.
        TryAgainAtNextUse();
        throw;
    }
}

void TZipStreamArchive::TryAgainAtNextUse()
{
    // Only the table of open zips keeps a name to read again.
    if (m_listed) m_tree->MarkReplaced();
}

void TZipStreamArchive::Drop(TReread reread)
{
    m_content.Discard();
    switch (reread) {
    case TReread::kNever:
        return;
    case TReread::kAtNextUse:
        m_tree->MarkStale(*this);
        return;
    case TReread::kNow:
        if (m_outer) m_tree->TakeStale(*this);
        ++m_rereads;
        try {
            if (m_outer) ItemStream().Reload();
            ReadZip();
        } catch (...) {
            // Tried again at the next use, which then fails the same way.
            if (m_outer) m_tree->MarkStale(*this);
            throw;
        }
        return;
    }
}

TZipStreamArchive::~TZipStreamArchive()
{
    if (!m_outer && m_tree->Registered()) UnregisterHeldFileChanges(*this);
    if (m_listed) {
        TOpenZips& open = OpenZips();
        const std::lock_guard lock(open.mutex);
        std::erase_if(open.zips, [this](const TOpenZip& zip) { return zip.address == this; });
    }
}

std::shared_ptr<TZipStreamArchive> TZipStreamArchive::Open(TSmartPointer<TStream> stream, TLoggerPtr logger,
                                                           bool startAnew, std::u16string name)
{
    if (stream.IsNull()) throw EArgumentException(u"a zip archive needs a stream");
    const auto made = [&] {
        auto zip = std::make_shared<TZipStreamArchive>(stream, name);
        zip->m_holdChanges = true;
        zip->m_logger = logger;
        return zip;
    };
    if (auto* item = dynamic_cast<TZipStream*>(stream.Get()); item && stream->Position() == 0) {
        // One zip per item: a second mount of the item shares the zip
        // mounted on it. Found or made under the tree's lock, so that two
        // threads that mount one item get one zip.
        const std::shared_ptr<TZipStreamArchive>& outer = item->Archive();
        const TLock lock(*outer);
        outer->RereadIfStale();
        const TItemIdentity identity = outer->IdentityOf(item->ItemName());
        for (const auto& inner : outer->InnerZips()) {
            if (inner->m_outer != outer ||
                !outer->NamesItem(inner->ItemStream().ItemName(), item->ItemName(), identity))
                continue;
            inner->Join(stream, startAnew);
            return inner;
        }
        auto zip = made();
        outer->m_tree->AddInner(zip, zip->Depth());
        zip->Prepare(startAnew);
        return zip;
    }
    struct stat st {};
    TFileStream* file = stream->Position() == 0 ? TZipContent::HostFile(stream.Get(), st) : nullptr;
    if (file && WriteOnlyHostFile(*file)) {
        stream = ReadableStream(stream, *file, st);
        file = static_cast<TFileStream*>(stream.Get());
    }
    auto zip = made();
    if (!file) {
        zip->Prepare(startAnew);
        return zip;
    }
    TZipFileName fileName;
    if (!NameOf(*file, fileName)) {
        zip->Prepare(startAnew);
        return zip;
    }
    // Found or entered under one lock: two threads that open one name get
    // one archive. Its first load comes after, under its own lock, which
    // whoever comes first takes.
    std::shared_ptr<TZipStreamArchive> found;
    {
        TOpenZips& open = OpenZips();
        const std::lock_guard lock(open.mutex);
        std::erase_if(open.zips, [](const TOpenZip& entry) { return entry.zip.expired(); });
        // One holder per name, whatever file is there now: the holder reads
        // the file as it is before its next use (RereadIfStale).
        for (const TOpenZip& entry : open.zips) {
            if (entry.name != fileName) continue;
            found = entry.zip.lock();
            if (found) break;
        }
        if (!found) {
            zip->m_listed = true;
            open.zips.push_back({zip, zip.get(), std::move(fileName), st.st_dev, st.st_ino, 0, zip->m_tree.get()});
        }
    }
    if (found) {
        found->Join(stream, startAnew);
        return found;
    }
    zip->Join(stream, startAnew);
    return zip;
}

std::shared_ptr<TZipStreamArchive> TZipStreamArchive::Share(const std::shared_ptr<TZipStreamArchive>& zip,
                                                            const TSmartPointer<TStream>& stream, bool startAnew)
{
    zip->Join(stream, startAnew);
    return zip;
}

void TZipStreamArchive::Prepare(bool startAnew)
{
    if (startAnew) {
        StartAnew();
    } else {
        Load();
    }
}

void TZipStreamArchive::Join(const TSmartPointer<TStream>& stream, bool startAnew)
{
    const TLock lock(*this);
    RefuseWhileSaving();
    // A new opener of the name gets the file as it is now (a holder that
    // holds changes keeps them: their save says the file changed).
    RereadIfStale();
    if (stream.Get() != &m_content.Stream()) {
        // A stream that may write takes the place of one open for reading
        // only.
        auto* mine = dynamic_cast<TFileStream*>(&m_content.Stream());
        auto* theirs = dynamic_cast<TFileStream*>(stream.Get());
        if (mine && theirs && ReadOnlyHostFile(*mine) && !ReadOnlyHostFile(*theirs) && !WriteOnlyHostFile(*theirs))
            m_content.ReplaceStream(stream);
        auto* myItem = dynamic_cast<TZipStream*>(&m_content.Stream());
        auto* theirItem = dynamic_cast<TZipStream*>(stream.Get());
        if (myItem && theirItem && !myItem->Writable() && theirItem->Writable()) {
            // A zip over an item open for reading holds nothing.
            theirItem->NoteZipMounted();
            m_content.ReplaceStream(stream);
            m_tree->MarkStale(*this);
            RereadIfStale();
        }
    }
    if (startAnew) {
        StartAnew();
    } else if (!m_content.Loaded()) {
        ReadZip();
    }
}

void TZipStreamArchive::UpdateTableKey() const
{
    if (!m_listed) return;
    TOpenZips& open = OpenZips();
    const std::lock_guard lock(open.mutex);
    TOpenZip* entry = open.Of(this);
    if (!entry) return;
    entry->device = m_content.Identity().device;
    entry->inode = m_content.Identity().inode;
    entry->changed = m_content.Identity().changed;
}

void TZipStreamArchive::AcceptOtherNamesSaves()
{
    if (!m_listed || !m_content.IsHostFile()) return;
    std::int64_t changed = 0;
    {
        TOpenZips& open = OpenZips();
        const std::lock_guard lock(open.mutex);
        const TOpenZip* entry = open.Of(this);
        if (!entry) return;
        changed = entry->changed;
    }
    m_content.AcceptChangeTime(changed);
}

bool TZipStreamArchive::InProgressLine() const
{
    return m_tree->InProgressLine();
}

void TZipStreamArchive::RefuseWhileSaving() const
{
    // Only the saving thread itself gets here meanwhile. The save goes on
    // (a write-back into an outer zip); a call made from the logging
    // callback of a progress line does not.
    if (!InProgressLine()) return;
    throw EZipBeingSaved(u"The zip file \"" + m_tree->SavingZip()->m_content.ZipName() +
                         u"\" is being saved: it cannot be used until the save has ended");
}

void TZipStreamArchive::Load()
{
    const TCall call(*this, TCall::TKind::kUse);
    if (m_content.Loaded()) SaveTree();
    ReadZip();
}

void TZipStreamArchive::StartAnew()
{
    const TCall call(*this, TCall::TKind::kUse);
    // What is held goes into the file first; what another context holds
    // and could not save refuses the start anew.
    if (m_content.Loaded()) SaveTree();
    TakeOwnership();
    m_content.SetStartAnew(true);
    ReadZip();
    NoteChange();
    // The zips inside this one read their items (gone now) again.
    MarkStaleIn(*this, {});
}

bool TZipStreamArchive::ReadOnly() const
{
    const TLock lock(*this);
    // A zip mounted on an item open for reading takes no writes either.
    for (const TZipStreamArchive* zip = this; zip->m_outer; zip = zip->m_outer.get())
        if (!zip->ItemStream().Writable()) return true;
    const TZipStreamArchive& root = Root();
    return root.m_content.IsHostFile() && ReadOnlyHostFile(root.m_content.Stream());
}

bool TZipStreamArchive::Holding() const
{
    if (!m_holdChanges || weak_from_this().expired()) return false;
    // A zip inside another archive holds its changes when the tree does;
    // its saves write it into its item there.
    if (m_outer) return ItemStream().Writable() && m_outer->Holding();
    return m_content.IsHostFile() && !ReadOnlyHostFile(m_content.Stream());
}

std::u16string TZipStreamArchive::ZipName() const
{
    const TCall call(*this, TCall::TKind::kLock);
    return m_content.ZipName();
}

TSmartPointer<TStream> TZipStreamArchive::ContainerStream() const
{
    const TCall call(*this, TCall::TKind::kLock);
    return m_content.StreamPointer();
}

bool TZipStreamArchive::HasChanges() const
{
    const TCall call(*this, TCall::TKind::kQuestion);
    return m_content.HasChanges();
}

bool TZipStreamArchive::HoldsChangesFor(dev_t device, ino_t inode) const
{
    return m_tree->HeldForFile(device, inode);
}

bool TZipStreamArchive::HoldsChangesOf(TChangeOwner owner) const
{
    return m_tree->HeldFor(owner);
}

void TZipStreamArchive::TakeOwnership()
{
    TZipTree& tree = *m_tree;
    // A write-back moves the owner's changes within the tree.
    if (tree.WritingBack()) return;
    const TChangeOwner caller = CurrentChangeOwner();
    if (tree.OwnedBy(caller)) return;
    // Another owner's changes go into the file first; when they cannot,
    // SaveTree refuses the caller and keeps them.
    if (TreeHasChanges()) SaveTree();
    // What a change that failed claimed holds nothing.
    if (tree.State() == TZipTree::TState::kHeld) tree.Release();
    tree.Hold(caller, Root().m_content.Generation());
}

void TZipStreamArchive::NoteChange() const
{
    // The call's change, now held: a save that drops it tells the call. (A
    // write-back moves a change noted when it was made.)
    if (!m_tree->WritingBack()) NoteHeldChange(Root(), m_tree->Generation());
}

void TZipStreamArchive::Settle()
{
    TZipStreamArchive& root = Root();
    TZipTree& tree = *m_tree;
    const bool changes = TreeHasChanges();
    if (!changes && tree.Holds()) {
        if (tree.State() == TZipTree::TState::kHeld) {
            tree.Release();
        } else {
            tree.ReleaseAtSaveEnd();
        }
    }
    // Every change is made after TakeOwnership, or moved by a write-back
    // within the tree that holds it.
    assert(!changes || (tree.State() != TZipTree::TState::kClean && tree.OwnedBy(tree.Owner())));
    const bool register_ = changes && root.Holding();
    // The inner zips that hold changes live as long as they do, whatever
    // becomes of their mounts.
    std::vector<std::shared_ptr<TZipStreamArchive>> pinned;
    if (register_)
        for (auto& inner : InnerZips())
            if (inner->m_content.Loaded() && inner->m_content.HasChanges()) pinned.push_back(std::move(inner));
    auto unpinned = tree.Pin(std::move(pinned));
    // Those let go are destroyed once the thread holds no zip's lock: the
    // zip at work here may be among them.
    if (t_outermostLock)
        for (auto& zip : unpinned)
            t_outermostLock->m_letGo.push_back(std::move(zip));
    if (!tree.SetRegistered(register_)) return;
    if (register_) {
        RegisterHeldFileChanges(root.shared_from_this());
    } else {
        UnregisterHeldFileChanges(root);
    }
}

void TZipStreamArchive::ReadZip()
{
    m_content.BeginRead(m_holdChanges);
    if (!m_outer) {
        m_tree->NoteFile(m_content.IsHostFile(), m_content.Identity().device, m_content.Identity().inode);
        m_tree->NoteRead(m_content.Generation());
    }
    UpdateTableKey();
    std::u16string error;
    if (!m_content.OpenZip(error)) {
        Settle();
        m_content.RaiseZipError(error);
    }
    m_content.FinishRead();
    Settle();
}

std::int32_t TZipStreamArchive::Count() const
{
    const TCall call(*this, TCall::TKind::kQuestion, u"");
    return m_content.Count();
}

TZipItem TZipStreamArchive::Item(std::int32_t index) const
{
    const TCall call(*this, TCall::TKind::kQuestion, u"");
    return m_content.Item(index);
}

TZipItemArray TZipStreamArchive::Items() const
{
    const TCall call(*this, TCall::TKind::kQuestion, u"");
    return m_content.Items();
}

std::int32_t TZipStreamArchive::FindName(std::u16string_view name) const
{
    const TCall call(*this, TCall::TKind::kQuestion, name);
    return m_content.FindName(name);
}

bool TZipStreamArchive::ExtractToStream(std::u16string_view name, TStream& target, std::int64_t maxSize,
                                        const std::function<bool()>& stopRequested)
{
    const TCall call(*this, TCall::TKind::kUse, name);
    return m_content.ExtractToStream(name, target, maxSize, stopRequested);
}

void TZipStreamArchive::DeleteName(std::u16string_view name, bool loose)
{
    const TCall call(*this, TCall::TKind::kUse);
    m_content.Zip();
    if (m_content.FindName(name, loose) < 0) return;
    ChangeItem(name, [&] {
        // A save for another owner made the marks of the look-up stale.
        m_content.MarkDeleted(m_content.Target(name, loose).replaced, true);
    });
}

void TZipStreamArchive::ChangeItem(std::u16string_view name, const std::function<void()>& change)
{
    if (m_outer && !ItemStream().Writable()) throw EWriteError(u"Stream write error");
    TakeOwnership();
    // Another route that replaces an item with zips mounted on it writes
    // what they hold back first; they read the new item before their next
    // use. (The write-back of such a zip is no other route: it is being
    // saved.)
    WriteBackInto(*this, name);
    // A save on the way (the write-back's) may have left the tree clean:
    // the change is the caller's all the same.
    TakeOwnership();
    change();
    MarkStaleIn(*this, name);
    Settle();
    NoteChange();
}

void TZipStreamArchive::AddFromBytes(std::u16string_view name, const std::vector<std::uint8_t>& bytes)
{
    ReplaceEntry(name, false, bytes);
}

void TZipStreamArchive::ReplaceEntry(std::u16string_view name, bool loose, const std::vector<std::uint8_t>& bytes,
                                     bool deflate)
{
    const TCall call(*this, TCall::TKind::kUse);
    m_content.Zip();
    // The name is refused before anything changes.
    ZipEntryName(name);
    m_content.CheckDirectory();
    bool holding = false;
    ChangeItem(name, [&] {
        holding = Holding();
        m_content.CompactHeldIfWorthIt();
        // Looked up after the write-backs and saves on the way. The entry
        // is made first: when that fails, nothing is marked.
        const TZipTarget target = m_content.Target(name, loose);
        m_content.AddEntry(target.stored, bytes, target.replaced, deflate);
    });
    // Held entries that reach what the zip takes on the disk are saved: a
    // zip that grows is rewritten each time it doubles. An inner zip's
    // "save" writes it back into its item, which may make the outer zip
    // save in turn.
    const std::int64_t size = m_outer ? m_content.Stream().Size() : m_content.Identity().stored;
    const std::int64_t threshold = m_content.StartsAnew() ? 0 : std::min(size, kHeldCeiling);
    if (holding && m_content.Held().LiveBytes() < threshold) return;
    if (m_outer) {
        WriteBack();
    } else {
        SaveTree();
    }
}

void TZipStreamArchive::Save()
{
    const TCall call(*this, TCall::TKind::kLock);
    RefuseWhileSaving();
    // One save for the tree: a zip inside another archive is in the file
    // once the outermost one is. A zip whose item another route replaced
    // is not read again for it: what it held went into the item before,
    // and the item may be no zip any more, which must not keep its mount
    // from going.
    SaveTree();
}

void TZipStreamArchive::SaveHeldChanges(bool callEnd)
{
    // A save of this thread that is under way (the call is made from the
    // logging callback of its progress) writes these changes.
    if (callEnd && m_tree->SavedByThisThread()) return;
    const TCall call(*this, TCall::TKind::kUse);
    SaveTree();
}

void TZipStreamArchive::WriteBack()
{
    if (!ItemStream().Writable()) throw EWriteError(u"Stream write error");
    WriteNewZip(TZipTree::TSaveKind::kWriteBack);
}

void TZipStreamArchive::SaveTree()
{
    TZipStreamArchive& root = Root();
    TZipTree& tree = *m_tree;
    // The tree's save under way writes everything at its end.
    if (tree.SavingTree() || !TreeHasChanges()) return;
    const TChangeOwner owner = tree.Owner();
    const std::uint64_t generation = tree.Generation();
    const bool callersOwn = tree.OwnedBy(CurrentChangeOwner());
    try {
        WriteTree();
    } catch (Exception& e) {
        if (root.Holding() && !callersOwn) {
            // Not the owner's: the changes stay held for their owner, whose
            // next save tries again (and drops them when the file changed).
            const auto* changed = dynamic_cast<const EZipFileChanged*>(&e);
            e.SetMessage(u"The zip file \"" + root.m_content.ZipName() +
                         u"\" holds changes of another script context that could not be saved: " +
                         (changed ? changed->KeptText() : e.Message()));
            Settle();
            throw;
        }
        // The owner loses its changes at every depth.
        if (root.Holding() && !dynamic_cast<const EZipFileChanged*>(&e)) e.SetMessage(NotSavedText(e.Message()));
        // Every call of the owner under way that made some of them is told.
        NoteHeldChangesDropped(root, owner, generation, e);
        DropTree(false);
        Settle();
        throw;
    }
    Settle();
}

void TZipStreamArchive::WriteTree()
{
    TZipStreamArchive& root = Root();
    const TZipTree::TSave save(*m_tree, root, TZipTree::TSaveKind::kTree);
    // Inner before outer: what each inner zip holds goes into its item,
    // deepest first, and then the file has it all.
    WriteBackInto(root, {});
    if (!root.m_content.Loaded() || !root.m_content.HasChanges()) return;
    if (root.m_itemCheck) root.m_itemCheck();
    root.WriteNewZip(TZipTree::TSaveKind::kZip);
}

void TZipStreamArchive::SetItemCheck(std::function<void()> check)
{
    const TLock lock(*this);
    m_itemCheck = std::move(check);
}

void TZipStreamArchive::TakeStream(const TSmartPointer<TStream>& stream)
{
    const TLock lock(*this);
    m_content.ReplaceStream(stream);
}

std::u16string TZipStreamArchive::NotSavedText(const std::u16string& cause) const
{
    return u"The changes held for the zip file \"" + Root().m_content.ZipName() + u"\" were not saved: " + cause;
}

void TZipStreamArchive::DropTree(bool atStop)
{
    TZipStreamArchive& root = Root();
    for (const auto& zip : InnerZips())
        zip->Drop(atStop ? TReread::kNever : TReread::kAtNextUse);
    if (atStop) {
        root.Drop(TReread::kNever);
        return;
    }
    try {
        root.Drop(TReread::kNow);
    } catch (...) {
        // The failed save is the failure to report.
    }
}

void TZipStreamArchive::SaveAtStop(std::vector<std::u16string>& logLines) noexcept
{
    try {
        const TCall call(*this, TCall::TKind::kLock);
        // A save under way on this thread writes what the tree holds.
        if (m_tree->State() == TZipTree::TState::kSaving || !TreeHasChanges()) return;
        try {
            WriteTree();
        } catch (const std::exception& e) {
            logLines.push_back(u"ERROR: " + NotSavedText(Utf8ToUtf16(e.what())));
            DropTree(true);
        }
        Settle();
    } catch (...) {
    }
}

void TZipStreamArchive::WriteNewZip(TZipTree::TSaveKind kind)
{
    const TZipTree::TSave save(*m_tree, *this, kind);
    AcceptOtherNamesSaves();
    TZipContent::TOldFile old;
    const TLoggerPtr progress =
        m_logger.IsNull() ? m_logger : TLoggerPtr(MakeSmart<TProgressLogger>(m_logger, *m_tree));
    const bool progressLogged = m_content.WriteNewZip(progress, old);
    if (old.kept) TellOtherNames(this, old);
    ReadZip();
    if (progressLogged) NoteLine(u"saving zip \"" + m_content.ZipName() + u"\": done");
    // As a write leaves a stream: at the end of what it wrote.
    m_content.Stream().Seek(0, TSeekOrigin::soEnd);
}

} // namespace kestrun
