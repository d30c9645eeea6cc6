#include "archive/ZipStreamArchive.h"
#include "archive/ZipTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kestrun {
namespace {

using TState = TZipTree::TState;
using TSaveKind = TZipTree::TSaveKind;

class ZipTreeTest : public ::testing::Test {
protected:
    TZipStreamArchive outer{MakeSmart<TMemoryStream>(), u"outer.zip"};
    TZipStreamArchive inner{MakeSmart<TMemoryStream>(), u"inner.zip"};
    // An inner zip the tree knows (AddInner); `inner` it does not.
    std::shared_ptr<TZipStreamArchive> innerZip =
        std::make_shared<TZipStreamArchive>(MakeSmart<TMemoryStream>(), u"known.zip");
    TZipTree tree;
};

// Each change from each start: those that do not start from where they
// may are refused (std::logic_error) and leave everything as it was. The
// starts: the tree's state (being saved: the tree's save of `outer` by
// this thread, or by a thread that is gone, which counts as another), and
// beside a clean tree, the file marked replaced or the inner zip stale.
TEST_F(ZipTreeTest, AChangeFromAWrongStateIsRefused)
{
    enum TStart {
        kClean,
        kHeld,
        kSaving,
        kSavingNothingLeft,
        kInProgressLine,
        kSavingElsewhere,
        kReplaced,
        kStale,
    };
    const std::vector<std::pair<TStart, const char*>> starts = {
        {kClean, "clean"},
        {kHeld, "held"},
        {kSaving, "being saved"},
        {kSavingNothingLeft, "being saved, nothing left"},
        {kInProgressLine, "in a progress line"},
        {kSavingElsewhere, "being saved on another thread"},
        {kReplaced, "clean, the file replaced"},
        {kStale, "clean, the inner zip stale"},
    };
    const auto bring = [&](TZipTree& to, TStart start) {
        to.AddInner(innerZip, 1);
        if (start == kReplaced) to.MarkReplaced();
        if (start == kStale) to.MarkStale(*innerZip);
        if (start == kClean || start == kReplaced || start == kStale) return;
        to.Hold(7, 3);
        if (start == kHeld) return;
        if (start == kSavingElsewhere) {
            std::thread([&] { to.BeginSave(outer, TSaveKind::kTree); }).join();
            return;
        }
        to.BeginSave(outer, TSaveKind::kTree);
        if (start == kSavingNothingLeft) to.ReleaseAtSaveEnd();
        if (start == kInProgressLine) to.BeginProgressLine();
    };
    // What a refusal must leave as it was.
    const auto snapshot = [&](const TZipTree& of) {
        return std::vector<int>{static_cast<int>(of.State()), of.Holds(),
                                of.InProgressLine(),          of.SavingTree(),
                                of.Writing(*innerZip),        of.Replaced(),
                                of.Stale(*innerZip),          static_cast<int>(of.Holds() ? of.Generation() : 0)};
    };
    struct TChange {
        const char* name;
        std::function<void(TZipTree&)> change;
        std::vector<TStart> from;
    };
    const std::vector<TStart> all = {kClean,           kHeld,     kSaving, kSavingNothingLeft, kInProgressLine,
                                     kSavingElsewhere, kReplaced, kStale};
    const std::vector<TStart> clean = {kClean, kReplaced, kStale};
    const std::vector<TStart> savingHere = {kSaving, kSavingNothingLeft, kInProgressLine};
    // clang-format off
    const std::vector<TChange> changes = {
        {"Hold", [](TZipTree& t) { t.Hold(8, 1); }, clean},
        {"Release", [](TZipTree& t) { t.Release(); }, {kHeld}},
        {"ReleaseAtSaveEnd", [](TZipTree& t) { t.ReleaseAtSaveEnd(); }, {kSaving, kInProgressLine}},
        {"NoteRead", [](TZipTree& t) { t.NoteRead(5); },
         {kClean, kHeld, kSaving, kSavingNothingLeft, kInProgressLine, kReplaced, kStale}},
        {"BeginSave of a zip", [&](TZipTree& t) { t.BeginSave(*innerZip, TSaveKind::kZip); },
         {kHeld, kSaving, kSavingNothingLeft, kInProgressLine}},
        {"BeginSave of a write-back", [&](TZipTree& t) { t.BeginSave(*innerZip, TSaveKind::kWriteBack); },
         {kHeld, kSaving, kSavingNothingLeft, kInProgressLine}},
        {"BeginSave of the tree", [&](TZipTree& t) { t.BeginSave(outer, TSaveKind::kTree); }, {kHeld}},
        {"EndSave of the tree", [&](TZipTree& t) { t.EndSave(outer, TSaveKind::kTree); }, savingHere},
        {"EndSave of a save not begun", [&](TZipTree& t) { t.EndSave(*innerZip, TSaveKind::kZip); }, {}},
        {"EndSave of another kind", [&](TZipTree& t) { t.EndSave(outer, TSaveKind::kZip); }, {}},
        {"BeginProgressLine", [](TZipTree& t) { t.BeginProgressLine(); }, {kSaving, kSavingNothingLeft}},
        {"EndProgressLine", [](TZipTree& t) { t.EndProgressLine(); }, {kInProgressLine}},
        {"MarkReplaced", [](TZipTree& t) { t.MarkReplaced(); }, all},
        {"TakeReplaced", [](TZipTree& t) { t.TakeReplaced(); }, {kReplaced}},
        {"MarkStale", [&](TZipTree& t) { t.MarkStale(*innerZip); }, all},
        {"MarkStale of no inner zip", [&](TZipTree& t) { t.MarkStale(inner); }, {}},
        {"TakeStale", [&](TZipTree& t) { t.TakeStale(*innerZip); }, {kStale}},
        {"TakeStale of no inner zip", [&](TZipTree& t) { t.TakeStale(inner); }, {}},
    };
    // clang-format on
    for (const TChange& change : changes) {
        for (const auto& [start, startName] : starts) {
            SCOPED_TRACE(std::string(change.name) + " from " + startName);
            TZipTree fresh;
            bring(fresh, start);
            const bool allowed = std::find(change.from.begin(), change.from.end(), start) != change.from.end();
            if (allowed) {
                EXPECT_NO_THROW(change.change(fresh));
            } else {
                const auto before = snapshot(fresh);
                EXPECT_THROW(change.change(fresh), std::logic_error);
                EXPECT_EQ(snapshot(fresh), before);
            }
        }
    }
}

// Where each allowed change goes: the marks, the end of a save with and
// without something left, and a write-back, which the tree tells apart
// from the outermost zip's new zip.
TEST_F(ZipTreeTest, EachChangeGoesWhereItSays)
{
    tree.AddInner(innerZip, 1);
    // The replacement mark: set from any thread, taken once, cleared by a
    // read of the file.
    std::thread([&] { tree.MarkReplaced(); }).join();
    EXPECT_TRUE(tree.Replaced());
    tree.MarkReplaced();
    tree.TakeReplaced();
    EXPECT_FALSE(tree.Replaced());
    tree.MarkReplaced();
    tree.NoteRead(1);
    EXPECT_FALSE(tree.Replaced());
    // The stale mark of an inner zip; a zip the tree does not know is
    // never stale.
    EXPECT_FALSE(tree.Stale(*innerZip));
    tree.MarkStale(*innerZip);
    tree.MarkStale(*innerZip);
    EXPECT_TRUE(tree.Stale(*innerZip));
    EXPECT_FALSE(tree.Stale(inner));
    tree.TakeStale(*innerZip);
    EXPECT_FALSE(tree.Stale(*innerZip));
    // A write-back is a save of its own kind, nested like any.
    tree.Hold(7, 3);
    EXPECT_FALSE(tree.WritingBack());
    {
        const TZipTree::TSave root(tree, outer, TSaveKind::kZip);
        EXPECT_TRUE(tree.Writing(outer));
        EXPECT_FALSE(tree.WritingBack());
        {
            const TZipTree::TSave back(tree, *innerZip, TSaveKind::kWriteBack);
            EXPECT_TRUE(tree.WritingBack());
            EXPECT_TRUE(tree.Writing(*innerZip));
            EXPECT_EQ(tree.SavingZip(), &outer);
            // The tree's save inside a write-back (the outer zip's own held
            // changes reach its size).
            const TZipTree::TSave whole(tree, outer, TSaveKind::kTree);
            EXPECT_TRUE(tree.SavingTree());
            EXPECT_TRUE(tree.WritingBack());
        }
        EXPECT_FALSE(tree.WritingBack());
        EXPECT_FALSE(tree.SavingTree());
        EXPECT_TRUE(tree.Holds());
        tree.ReleaseAtSaveEnd();
        EXPECT_FALSE(tree.Holds());
        EXPECT_EQ(tree.State(), TState::kSaving);
        // What is read during the save takes effect for what is held after
        // it; nothing is, so the end goes to clean.
        tree.NoteRead(9);
    }
    EXPECT_EQ(tree.State(), TState::kClean);
    EXPECT_FALSE(tree.Writing(outer));
    EXPECT_EQ(tree.SavingZip(), nullptr);
}

// What a state answers: the owner and generation of what is held, the one
// comparison of owners, and what the registry reads.
TEST_F(ZipTreeTest, TheHeldStateKeepsItsOwnerAndGeneration)
{
    EXPECT_EQ(tree.State(), TState::kClean);
    EXPECT_FALSE(tree.OwnedBy(0));
    EXPECT_THROW(tree.Owner(), std::logic_error);
    EXPECT_THROW(tree.Generation(), std::logic_error);
    // A clean tree takes its generation when it comes to hold a change.
    tree.NoteRead(2);
    tree.Hold(7, 3);
    EXPECT_EQ(tree.State(), TState::kHeld);
    EXPECT_TRUE(tree.OwnedBy(7));
    EXPECT_FALSE(tree.OwnedBy(8));
    EXPECT_EQ(tree.Owner(), 7u);
    EXPECT_EQ(tree.Generation(), 3u);
    tree.NoteRead(4);
    EXPECT_EQ(tree.Generation(), 4u);
    // The registry sees the owner's changes only while it keeps the tree,
    // and the file's only when it was read from that file.
    EXPECT_FALSE(tree.HeldFor(7));
    EXPECT_TRUE(tree.SetRegistered(true));
    EXPECT_FALSE(tree.SetRegistered(true));
    EXPECT_TRUE(tree.HeldFor(7));
    EXPECT_FALSE(tree.HeldFor(8));
    tree.NoteFile(true, 5, 6);
    EXPECT_TRUE(tree.HeldForFile(5, 6));
    EXPECT_FALSE(tree.HeldForFile(5, 7));
    tree.NoteFile(false, 0, 0);
    EXPECT_FALSE(tree.HeldForFile(5, 6));
    tree.Release();
    EXPECT_EQ(tree.State(), TState::kClean);
    EXPECT_FALSE(tree.OwnedBy(7));
    EXPECT_FALSE(tree.HeldFor(7));
}

// A save nests on its thread (a zip's new zip inside the tree's save),
// names the outermost zip being saved, marks its progress line, and ends
// back in held when something is left, in clean when nothing is.
TEST_F(ZipTreeTest, ASaveNestsOnItsThreadAndEndsInHeldOrClean)
{
    for (const bool left : {true, false}) {
        SCOPED_TRACE(left ? "something left" : "nothing left");
        tree.Hold(7, 3);
        tree.BeginSave(outer, TSaveKind::kTree);
        EXPECT_EQ(tree.State(), TState::kSaving);
        EXPECT_TRUE(tree.SavingTree());
        EXPECT_TRUE(tree.SavedByThisThread());
        bool otherThread = true;
        std::thread([&] { otherThread = tree.SavedByThisThread(); }).join();
        EXPECT_FALSE(otherThread);
        EXPECT_THROW(tree.BeginSave(outer, TSaveKind::kTree), std::logic_error);
        {
            const TZipTree::TSave save(tree, inner, TSaveKind::kZip);
            EXPECT_TRUE(tree.Writing(inner));
            EXPECT_FALSE(tree.Writing(outer));
            EXPECT_EQ(tree.SavingZip(), &outer);
            EXPECT_FALSE(tree.InProgressLine());
            tree.BeginProgressLine();
            EXPECT_TRUE(tree.InProgressLine());
            bool lineOnOtherThread = true;
            std::thread([&] { lineOnOtherThread = tree.InProgressLine(); }).join();
            EXPECT_FALSE(lineOnOtherThread);
            tree.EndProgressLine();
            EXPECT_FALSE(tree.InProgressLine());
        }
        EXPECT_FALSE(tree.Writing(inner));
        EXPECT_EQ(tree.State(), TState::kSaving);
        if (!left) tree.ReleaseAtSaveEnd();
        EXPECT_EQ(tree.OwnedBy(7), left);
        tree.EndSave(outer, TSaveKind::kTree);
        EXPECT_EQ(tree.State(), left ? TState::kHeld : TState::kClean);
        EXPECT_EQ(tree.OwnedBy(7), left);
        EXPECT_FALSE(tree.SavedByThisThread());
        EXPECT_EQ(tree.SavingZip(), nullptr);
        if (left) tree.Release();
    }
}

// Another thread cannot join a save under way: it waits for the tree's
// lock, and a save it began meanwhile would be a fault.
TEST_F(ZipTreeTest, ASaveIsOneThreads)
{
    tree.Hold(7, 3);
    const TZipTree::TSave save(tree, outer, TSaveKind::kZip);
    bool refused = false;
    std::thread([&] {
        try {
            tree.BeginSave(inner, TSaveKind::kZip);
        } catch (const std::logic_error&) {
            refused = true;
        }
    }).join();
    EXPECT_TRUE(refused);
    bool lineRefused = false;
    std::thread([&] {
        try {
            tree.BeginProgressLine();
        } catch (const std::logic_error&) {
            lineRefused = true;
        }
    }).join();
    EXPECT_TRUE(lineRefused);
}

} // namespace
} // namespace kestrun
