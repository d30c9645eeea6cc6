#include "archive/ZipTree.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace kestrun {

void TZipTree::Expect(bool expected, const char* change) const
{
    if (!expected) throw std::logic_error(std::string("zip tree: ") + change + " from a wrong state");
}

// ---- the inner zips ----

void TZipTree::AddInner(const std::shared_ptr<TZipStreamArchive>& zip, int depth)
{
    m_inner.push_back({zip, depth});
}

std::vector<std::shared_ptr<TZipStreamArchive>> TZipTree::InnerZips()
{
    std::erase_if(m_inner, [](const TInner& inner) { return inner.zip.expired(); });
    std::vector<std::pair<int, std::shared_ptr<TZipStreamArchive>>> zips;
    for (const TInner& inner : m_inner)
        if (auto zip = inner.zip.lock()) zips.emplace_back(inner.depth, std::move(zip));
    std::stable_sort(zips.begin(), zips.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::shared_ptr<TZipStreamArchive>> deepestFirst;
    deepestFirst.reserve(zips.size());
    for (auto& [depth, zip] : zips)
        deepestFirst.push_back(std::move(zip));
    return deepestFirst;
}

bool TZipTree::AnyInner(const std::function<bool(const TZipStreamArchive&)>& test) const
{
    for (const TInner& inner : m_inner)
        if (const auto zip = inner.zip.lock(); zip && test(*zip)) return true;
    return false;
}

std::vector<std::shared_ptr<TZipStreamArchive>> TZipTree::Pin(std::vector<std::shared_ptr<TZipStreamArchive>> zips)
{
    m_pinned.swap(zips);
    return zips;
}

// ---- the registration and the host file ----

bool TZipTree::SetRegistered(bool registered)
{
    const std::lock_guard lock(m_ownerMutex);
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
    if (!hostFile) return;
    m_device = device;
    m_inode = inode;
}

bool TZipTree::HeldFor(TChangeOwner owner) const
{
    const std::lock_guard lock(m_ownerMutex);
    return m_registered && IsOwner(owner);
}

bool TZipTree::HeldForFile(dev_t device, ino_t inode) const
{
    const std::lock_guard lock(m_ownerMutex);
    return m_registered && m_hostFile && m_device == device && m_inode == inode;
}

// ---- the state ----

TZipTree::TState TZipTree::State() const
{
    const std::lock_guard lock(m_ownerMutex);
    return m_state;
}

bool TZipTree::IsOwner(TChangeOwner owner) const
{
    const bool holds = m_state == TState::kHeld || (m_state == TState::kSaving && m_leftHeld);
    return holds && m_owner == owner;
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
    Expect(m_state != TState::kClean, "Release");
    if (m_state == TState::kSaving) {
        m_leftHeld = false;
        return;
    }
    m_state = TState::kClean;
    m_owner = 0;
    m_generation = 0;
}

void TZipTree::NoteRead(std::uint64_t generation)
{
    const std::lock_guard lock(m_ownerMutex);
    // A clean tree takes its generation when it comes to hold a change.
    if (m_state != TState::kClean) m_generation = generation;
}

void TZipTree::BeginSave(const TZipStreamArchive& zip, TSaveKind kind)
{
    const std::lock_guard lock(m_ownerMutex);
    if (m_state == TState::kSaving) {
        Expect(m_savingThread == std::this_thread::get_id(), "BeginSave on another thread");
    } else {
        Expect(m_state == TState::kHeld, "BeginSave");
        m_state = TState::kSaving;
        m_savingThread = std::this_thread::get_id();
        m_savingZip = &zip;
        m_leftHeld = true;
    }
    if (kind == TSaveKind::kTree) {
        Expect(!m_savingTree, "BeginSave of the tree");
        m_savingTree = true;
    } else {
        m_writing.push_back(&zip);
    }
}

void TZipTree::EndSave(const TZipStreamArchive& zip, TSaveKind kind)
{
    const std::lock_guard lock(m_ownerMutex);
    // A destructor's call: a wrong state here is a fault of this class,
    // which the checks at the beginning keep out.
    if (kind == TSaveKind::kTree) {
        m_savingTree = false;
    } else if (!m_writing.empty() && m_writing.back() == &zip) {
        m_writing.pop_back();
    }
    if (m_savingTree || !m_writing.empty()) return;
    m_state = m_leftHeld ? TState::kHeld : TState::kClean;
    if (m_state == TState::kClean) {
        m_owner = 0;
        m_generation = 0;
    }
    m_savingThread = std::thread::id();
    m_savingZip = nullptr;
    m_leftHeld = false;
    m_progressLine = false;
}

void TZipTree::BeginProgressLine()
{
    const std::lock_guard lock(m_ownerMutex);
    Expect(m_state == TState::kSaving && m_savingThread == std::this_thread::get_id() && !m_progressLine,
           "BeginProgressLine");
    m_progressLine = true;
}

void TZipTree::EndProgressLine()
{
    const std::lock_guard lock(m_ownerMutex);
    m_progressLine = false;
}

bool TZipTree::SavedByThisThread() const
{
    const std::lock_guard lock(m_ownerMutex);
    return m_state == TState::kSaving && m_savingThread == std::this_thread::get_id();
}

bool TZipTree::InProgressLine() const
{
    const std::lock_guard lock(m_ownerMutex);
    return m_state == TState::kSaving && m_savingThread == std::this_thread::get_id() && m_progressLine;
}

const TZipStreamArchive* TZipTree::SavingZip() const
{
    const std::lock_guard lock(m_ownerMutex);
    return m_savingZip;
}

bool TZipTree::SavingTree() const
{
    const std::lock_guard lock(m_ownerMutex);
    return m_savingTree;
}

bool TZipTree::Writing(const TZipStreamArchive& zip) const
{
    const std::lock_guard lock(m_ownerMutex);
    return std::find(m_writing.begin(), m_writing.end(), &zip) != m_writing.end();
}

} // namespace kestrun
