/*
 * Tracks, for a group of nested zips, who holds unsaved changes and which saves are running, and
 * refuses a transition that starts from the wrong state. Hold, BeginSave, EndSave and Release
 * drive one state variable. The saves under way form a stack, and only emptying it leaves the
 * saving state. State, owner, save stack and registration are read and written under m_ownerMutex,
 * while the list of inner zips takes no lock here and relies on the caller holding the tree's
 * lock. Private helpers such as IsOwner and Saving expect m_ownerMutex to be held already.
 */
#include "archive/ZipTree.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace kestrun {

void TZipTree::Expect(bool expected, const char* change) const
{
    // Callers check before they write, so a throw leaves the tree unchanged, and unwinding frees
    // any lock guard they hold.
    if (!expected) throw std::logic_error(std::string("zip tree: ") + change + " from a wrong state");
}

// ---- the inner zips ----

void TZipTree::AddInner(const std::shared_ptr<TZipStreamArchive>& zip, int depth)
{
    // A zip that went may have left its address to this one.
    std::erase_if(m_inner, [](const TInner& inner) { return inner.zip.expired(); });
    // The raw address is kept beside the weak pointer so that InnerOf can find the entry from a
    // plain reference.
    m_inner.push_back({zip, zip.get(), depth, false});
}

std::vector<std::shared_ptr<TZipStreamArchive>> TZipTree::InnerZips()
{
    std::erase_if(m_inner, [](const TInner& inner) { return inner.zip.expired(); });
    std::vector<std::pair<int, std::shared_ptr<TZipStreamArchive>>> zips;
    for (const TInner& inner : m_inner)
        if (auto zip = inner.zip.lock()) zips.emplace_back(inner.depth, std::move(zip));
    // Depths 1, 3, 2 come out as 3, 2, 1, and zips of equal depth keep the order in which they
    // were added.
    std::stable_sort(zips.begin(), zips.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::shared_ptr<TZipStreamArchive>> deepestFirst;
    deepestFirst.reserve(zips.size());
    for (auto& [depth, zip] : zips)
        deepestFirst.push_back(std::move(zip));
    return deepestFirst;
}

bool TZipTree::AnyInner(const std::function<bool(const TZipStreamArchive&)>& test) const
{
    // The test runs in the middle of this loop, so it must not call AddInner or InnerZips, which
    // can change the vector being walked.
    for (const TInner& inner : m_inner)
        if (const auto zip = inner.zip.lock(); zip && test(*zip)) return true;
    return false;
}

std::vector<std::shared_ptr<TZipStreamArchive>> TZipTree::Pin(std::vector<std::shared_ptr<TZipStreamArchive>> zips)
{
    // After the swap the parameter carries the earlier pins out to the caller, so no zip is
    // destroyed in here. Passing an empty vector unpins everything.
    m_pinned.swap(zips);
    return zips;
}

TZipTree::TInner* TZipTree::InnerOf(const TZipStreamArchive& zip)
{
    // The expiry check matters because a new zip, not added to the tree, can sit at the address of
    // a destroyed one and would otherwise inherit its entry.
    for (TInner& inner : m_inner)
        if (inner.address == &zip && !inner.zip.expired()) return &inner;
    return nullptr;
}

const TZipTree::TInner* TZipTree::InnerOf(const TZipStreamArchive& zip) const
{
    return const_cast<TZipTree*>(this)->InnerOf(zip);
}

void TZipTree::MarkStale(const TZipStreamArchive& zip)
{
    TInner* inner = InnerOf(zip);
    Expect(inner != nullptr, "MarkStale of no inner zip");
    inner->stale = true;
}

bool TZipTree::Stale(const TZipStreamArchive& zip) const
{
    const TInner* inner = InnerOf(zip);
    return inner && inner->stale;
}

void TZipTree::TakeStale(const TZipStreamArchive& zip)
{
    TInner* inner = InnerOf(zip);
    Expect(inner && inner->stale, "TakeStale");
    inner->stale = false;
}

// ---- the registration and the host file ----

bool TZipTree::SetRegistered(bool registered)
{
    const std::lock_guard lock(m_ownerMutex);
    // Comparing and setting under one lock means that of two threads setting the same new value,
    // only one is told it changed.
    if (m_registered == registered) return false;
    m_registered = registered;
    return true;
}

bool TZipTree::Registered() const
{
    const std::lock_guard lock(m_ownerMutex);
    return m_registered;
}

void TZipTree::NoteFile(bool hostFile, dev_t device, ino_t inode)
{
    const std::lock_guard lock(m_ownerMutex);
    m_hostFile = hostFile;
    // The old device and inode stay behind, but HeldForFile tests m_hostFile first and so never
    // matches them.
    if (!hostFile) return;
    m_device = device;
    m_inode = inode;
}

bool TZipTree::HeldFor(TChangeOwner owner) const
{
    const std::lock_guard lock(m_ownerMutex);
    // Calls IsOwner and not OwnedBy, which would lock the non-recursive m_ownerMutex a second
    // time.
    return m_registered && IsOwner(owner);
}

bool TZipTree::HeldForFile(dev_t device, ino_t inode) const
{
    const std::lock_guard lock(m_ownerMutex);
    return m_registered && m_hostFile && m_device == device && m_inode == inode;
}

void TZipTree::TakeReplaced()
{
    // Only the set is raced (MarkReplaced, from any thread); a take is made
    // under the tree's lock.
    bool marked = true;
    // The strong exchange never fails spuriously; the weak form could, and would then refuse a
    // file that is marked.
    Expect(m_replaced.compare_exchange_strong(marked, false), "TakeReplaced");
}

// ---- the state ----

TZipTree::TState TZipTree::State() const
{
    const std::lock_guard lock(m_ownerMutex);
    return m_state;
}

bool TZipTree::SavingHere() const
{
    return m_state == TState::kSaving && m_savingThread == std::this_thread::get_id();
}

bool TZipTree::Saving(TSaveKind kind, const TZipStreamArchive* zip) const
{
    // Searches the whole stack, not just its top, so a tree save is still found while a write-back
    // runs inside it.
    return std::any_of(m_saves.begin(), m_saves.end(),
                       [&](const TSaveUnderWay& save) { return save.kind == kind && (!zip || save.zip == zip); });
}

bool TZipTree::IsOwner(TChangeOwner owner) const
{
    // The state is tested as well as the owner because a clean tree stores owner 0, and OwnedBy(0)
    // must be false there.
    const bool holds = m_state == TState::kHeld || (m_state == TState::kSaving && m_leftHeld);
    return holds && m_owner == owner;
}

bool TZipTree::Holds() const
{
    const std::lock_guard lock(m_ownerMutex);
    return m_state == TState::kHeld || (m_state == TState::kSaving && m_leftHeld);
}

bool TZipTree::OwnedBy(TChangeOwner owner) const
{
    const std::lock_guard lock(m_ownerMutex);
    return IsOwner(owner);
}

TChangeOwner TZipTree::Owner() const
{
    const std::lock_guard lock(m_ownerMutex);
    Expect(m_state != TState::kClean, "the owner");
    return m_owner;
}

std::uint64_t TZipTree::Generation() const
{
    const std::lock_guard lock(m_ownerMutex);
    Expect(m_state != TState::kClean, "the generation");
    return m_generation;
}

void TZipTree::Hold(TChangeOwner owner, std::uint64_t generation)
{
    const std::lock_guard lock(m_ownerMutex);
    Expect(m_state == TState::kClean, "Hold");
    m_state = TState::kHeld;
    m_owner = owner;
    m_generation = generation;
}

void TZipTree::Release()
{
    const std::lock_guard lock(m_ownerMutex);
    Expect(m_state == TState::kHeld, "Release");
    m_state = TState::kClean;
    m_owner = 0;
    m_generation = 0;
}

void TZipTree::ReleaseAtSaveEnd()
{
    const std::lock_guard lock(m_ownerMutex);
    // Only the flag changes: Owner and Generation still answer until the outermost EndSave. A
    // second call is refused, as the flag is already down.
    Expect(SavingHere() && m_leftHeld, "ReleaseAtSaveEnd");
    m_leftHeld = false;
}

void TZipTree::NoteRead(std::uint64_t generation)
{
    const std::lock_guard lock(m_ownerMutex);
    Expect(m_state != TState::kSaving || SavingHere(), "NoteRead on another thread than the save's");
    m_replaced.store(false);
    // A clean tree takes its generation when it comes to hold a change.
    if (m_state != TState::kClean) m_generation = generation;
}

void TZipTree::BeginSave(const TZipStreamArchive& zip, TSaveKind kind)
{
    const std::lock_guard lock(m_ownerMutex);
    if (m_state == TState::kSaving) {
        Expect(SavingHere(), "BeginSave on another thread");
        // Looks at every save under way, so a tree save is refused even with other saves in
        // between. Nesting leaves m_leftHeld alone: after ReleaseAtSaveEnd, a further nested save
        // does not bring the held changes back.
        Expect(kind != TSaveKind::kTree || !Saving(TSaveKind::kTree), "BeginSave of the tree");
    } else {
        Expect(m_state == TState::kHeld, "BeginSave");
        m_state = TState::kSaving;
        m_savingThread = std::this_thread::get_id();
        m_leftHeld = true;
    }
    // Only the address is stored, so the zip must outlive its save.
    m_saves.push_back({&zip, kind});
}

void TZipTree::EndSave(const TZipStreamArchive& zip, TSaveKind kind)
{
    const std::lock_guard lock(m_ownerMutex);
    // SavingHere comes first for a reason: in the saving state the stack has an entry, so back()
    // is not reached on an empty vector.
    Expect(SavingHere() && m_saves.back().zip == &zip && m_saves.back().kind == kind, "EndSave");
    m_saves.pop_back();
    // With a zip's save inside the tree's, the first EndSave leaves one entry and returns here;
    // the second empties the stack and goes on to leave the saving state.
    if (!m_saves.empty()) return;
    m_state = m_leftHeld ? TState::kHeld : TState::kClean;
    if (m_state == TState::kClean) {
        m_owner = 0;
        m_generation = 0;
    }
    m_savingThread = std::thread::id();
    m_leftHeld = false;
    m_progressLine = false;
}

void TZipTree::BeginProgressLine()
{
    const std::lock_guard lock(m_ownerMutex);
    Expect(SavingHere() && !m_progressLine, "BeginProgressLine");
    m_progressLine = true;
}

void TZipTree::EndProgressLine()
{
    const std::lock_guard lock(m_ownerMutex);
    Expect(SavingHere() && m_progressLine, "EndProgressLine");
    m_progressLine = false;
}

bool TZipTree::SavedByThisThread() const
{
    const std::lock_guard lock(m_ownerMutex);
    return SavingHere();
}

bool TZipTree::InProgressLine() const
{
    const std::lock_guard lock(m_ownerMutex);
    return SavingHere() && m_progressLine;
}

const TZipStreamArchive* TZipTree::SavingZip() const
{
    const std::lock_guard lock(m_ownerMutex);
    // The front is the save begun first: with `outer` begun and then an inner zip, this gives
    // `outer`.
    return m_saves.empty() ? nullptr : m_saves.front().zip;
}

bool TZipTree::SavingTree() const
{
    const std::lock_guard lock(m_ownerMutex);
    return Saving(TSaveKind::kTree);
}

bool TZipTree::Writing(const TZipStreamArchive& zip) const
{
    const std::lock_guard lock(m_ownerMutex);
    // A tree save alone does not count as writing its zip; that takes a nested kZip or kWriteBack
    // save naming the zip.
    return Saving(TSaveKind::kZip, &zip) || Saving(TSaveKind::kWriteBack, &zip);
}

bool TZipTree::WritingBack() const
{
    const std::lock_guard lock(m_ownerMutex);
    return Saving(TSaveKind::kWriteBack);
}

} // namespace kestrun
