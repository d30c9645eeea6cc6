#include "archive/ZipStreamArchive.h"
#include "archive/ZipTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kestrun {
namespace {

using TState = TZipTree::TState;
using TSaveKind = TZipTree::TSaveKind;

class ZipTreeTest : public ::testing::Test {
protected:
    // The tree brought into a state: clean, held by owner 7 over generation
    // 3, or being saved by this thread (the tree's save of `outer`).
    void Bring(TZipTree& to, TState state)
    {
        if (state == TState::kClean) return;
        to.Hold(7, 3);
        if (state == TState::kSaving) to.BeginSave(outer, TSaveKind::kTree);
    }

    TZipStreamArchive outer{MakeSmart<TMemoryStream>(), u"outer.zip"};
    TZipStreamArchive inner{MakeSmart<TMemoryStream>(), u"inner.zip"};
    TZipTree tree;
};

// Each change of state from each state: those that do not start from
// where they are refused (std::logic_error) and leave the state as it was.
TEST_F(ZipTreeTest, AChangeFromAWrongStateIsRefused)
{
    struct TChange {
        const char* name;
        std::function<void(TZipTree&, const TZipStreamArchive&)> change;
        std::vector<TState> from;
    };
    // clang-format off
    const std::vector<TChange> changes = {
        {"Hold", [](TZipTree& t, const TZipStreamArchive&) { t.Hold(8, 1); }, {TState::kClean}},
        {"Release", [](TZipTree& t, const TZipStreamArchive&) { t.Release(); }, {TState::kHeld, TState::kSaving}},
        {"BeginSave", [](TZipTree& t, const TZipStreamArchive& z) { t.BeginSave(z, TSaveKind::kZip); }, {TState::kHeld, TState::kSaving}},
        {"BeginProgressLine", [](TZipTree& t, const TZipStreamArchive&) { t.BeginProgressLine(); }, {TState::kSaving}},
    };
    // clang-format on
    for (const TChange& change : changes) {
        for (const TState state : {TState::kClean, TState::kHeld, TState::kSaving}) {
            SCOPED_TRACE(std::string(change.name) + " from state " + std::to_string(static_cast<int>(state)));
            TZipTree fresh;
            Bring(fresh, state);
            const bool allowed = std::find(change.from.begin(), change.from.end(), state) != change.from.end();
            if (allowed) {
                EXPECT_NO_THROW(change.change(fresh, inner));
            } else {
                EXPECT_THROW(change.change(fresh, inner), std::logic_error);
                EXPECT_EQ(fresh.State(), state);
            }
        }
    }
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
        if (!left) tree.Release();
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
