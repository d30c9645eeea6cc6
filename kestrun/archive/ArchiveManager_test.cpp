/*
 * Checks the texts a bare archive raises and the manager that presents several archives as one.
 * Fake archives log the reads, opens, deletes and reloads that reach them, so a test can compare
 * what the manager answers with what arrived at the entry behind it. Index calls run over the
 * entries end to end, while name calls pick an entry by the part before "://". The mount tests
 * follow ownership through a list of destroyed archives that outlives the manager. The fakes added
 * by plain pointer are locals declared ahead of the manager, so they outlive it too.
 */
#include "archive/Archive.h"
#include "archive/ArchiveManager.h"
#include "base/Text.h"
#include "testing/CaptureLogger.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kestrun;

namespace {
TLoggerPtr Silent()
{
    return MakeSmart<TSilentLogger>();
}

// An archive of `count` items named "<tag><i>" that records what it was asked.
// It overrides what every archive kind must and leaves the rest to the base.
class TFakeArchive : public TArchive {
public:
    TFakeArchive(std::u16string tag, std::int32_t count, TLoggerPtr logger = Silent())
        : TArchive(std::move(logger)), m_tag(std::move(tag)), m_count(count)
    {
    }

    std::vector<std::u16string> calls;

    // The index logged is the one that arrives here, local to this entry, so a test can see the
    // manager's translation.
    TArchiveItem ItemsRead(std::int32_t index) override
    {
        calls.push_back(u"items " + IntToStr(index));
        return {m_tag + IntToStr(index), index, TFileType::ftFile};
    }
    TArchiveItem ItemsRead(const std::u16string& name) override
    {
        calls.push_back(u"items " + name);
        return {name, 1, TFileType::ftFile};
    }
    // Not logged, so a count taken while routing can not become the calls.back() a test looks at.
    std::int32_t GetItemCount() override { return m_count; }
    void Reload() override { calls.push_back(u"reload"); }
    // The stream holds the tag, so a one-letter tag gives the size of 1 that
    // RoutesIndexesAcrossEntries expects.
    TSmartPointer<TStream> OpenItem(std::int32_t index, std::uint8_t mode) override
    {
        calls.push_back(u"open " + IntToStr(index) + u" " + UIntToStr(mode));
        return MakeSmart<TStringStream>(m_tag);
    }
    TSmartPointer<TStream> OpenItem(const std::u16string& name, std::uint8_t mode) override
    {
        calls.push_back(u"open " + name + u" " + UIntToStr(mode));
        return MakeSmart<TStringStream>(m_tag);
    }

private:
    std::u16string m_tag;
    std::int32_t m_count;
};

// A kind that also deletes and checks folders.
class TFolderFake : public TFakeArchive {
public:
    using TFakeArchive::TFakeArchive;
    void DeleteItem(std::int32_t index) override { calls.push_back(u"delete " + IntToStr(index)); }
    void DeleteItem(const std::u16string& name) override { calls.push_back(u"delete " + name); }
    // Only "dir" exists, and the question leaves no trace in calls.
    bool DirectoryExists(const std::u16string& name) override { return name == u"dir"; }
};

// Catches E alone: any other exception type escapes and fails the test. The marker text keeps
// "nothing raised" apart from an exception with an empty message.
template <class E>
std::u16string MessageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const E& e) {
        return e.Message();
    }
    return u"<nothing raised>";
}
} // namespace

TEST(Archive, BaseFailureTexts)
{
    TFakeArchive archive(u"f", 1);
    // TFakeArchive overrides none of these calls, so the base versions answer. Both DeleteItem
    // overloads are covered, and -2 shows that an index is printed with its sign.
    const std::pair<std::function<void()>, std::u16string> cases[] = {
        {[&] { archive.GetCurrentDirectory(); }, u"Can not read the current directory"},
        {[&] { archive.SetCurrentDirectory(u"x"); }, u"Can not write the current directory"},
        {[&] { archive.DeleteItem(7); }, u"Can not delete 7"},
        {[&] { archive.DeleteItem(-2); }, u"Can not delete -2"},
        {[&] { archive.DeleteItem(u"a.txt"); }, u"Can not delete a.txt"},
        {[&] { archive.DirectoryExists(u"sub"); }, u"Can not check the directory: sub"},
        {[&] { archive.CreateFolder(u"sub"); }, u"Can not create any directory"},
        {[&] { archive.ChangeDirectory(u"/sub"); }, u"Can not change the current directory"},
    };
    for (const auto& [call, message] : cases)
        EXPECT_EQ(MessageOf<EArchiveException>(call), message);
    // The fake passes its logger straight on, so the refusal of an empty one comes from the base
    // constructor.
    EXPECT_THROW(TFakeArchive(u"n", 0, TLoggerPtr()), EAssertionFailed);
    EXPECT_EQ(FileTypeToText(TFileType::ftFile), u"file");
    EXPECT_EQ(FileTypeToText(TFileType::ftDirectory), u"directory");
    EXPECT_EQ(FileTypeToText(TFileType::ftUnknown), u"unknown");
    // 9 matches none of the three named values and still has to give a text.
    EXPECT_EQ(FileTypeToText(static_cast<TFileType>(9)), u"unknown");
}

// No entry is added: these calls fail with the base texts whatever the manager holds.
TEST(ArchiveManager, KeepsTheBaseTextsForWhatItDoesNotRoute)
{
    TArchiveManager manager(Silent());
    EXPECT_EQ(MessageOf<EArchiveException>([&] { manager.GetCurrentDirectory(); }),
              u"Can not read the current directory");
    EXPECT_EQ(MessageOf<EArchiveException>([&] { manager.CreateFolder(u"x"); }), u"Can not create any directory");
    EXPECT_EQ(MessageOf<EArchiveException>([&] { manager.ChangeDirectory(u"x"); }),
              u"Can not change the current directory");
}

TEST(ArchiveManager, RoutesIndexesAcrossEntries)
{
    TFakeArchive file(u"f", 10), x(u"x", 5);
    TArchiveManager manager(Silent());
    manager.AddArchive(u"file", &file);
    manager.AddArchive(u"x", &x);
    EXPECT_EQ(manager.GetItemCount(), 15);
    // The ten items of the first entry are taken off: 12 - 10 = 2, so the second entry answers
    // with x2, and the manager puts the prefix in front.
    EXPECT_EQ(manager.ItemsRead(12).Name, u"x://x2");
    EXPECT_EQ(manager.ItemsRead(0).Name, u"file://f0");
    // 9 is the last index of the first entry; 10, opened below, is the first of the second.
    EXPECT_EQ(manager.ItemsRead(9).Name, u"file://f9");
    // The text shows what is left after the counts of all entries are taken off, not the index
    // passed in: 15 - 10 - 5 = 0, and 20 gives 5 on the next line.
    EXPECT_EQ(MessageOf<EArchiveException>([&] { manager.ItemsRead(15); }), u"index out of bounds: 0");
    EXPECT_EQ(MessageOf<EArchiveException>([&] { manager.OpenItem(20, 0); }), u"index out of bounds: 5");
    EXPECT_EQ(manager.OpenItem(10, 3)->Size(), 1);
    EXPECT_EQ(x.calls.back(), u"open 0 3");
    // the fake leaves deleting to the base, whose text the manager passes on
    EXPECT_EQ(MessageOf<EArchiveException>([&] { manager.DeleteItem(11); }), u"Can not delete 1");
    manager.Reload();
    EXPECT_EQ(file.calls.back(), u"reload");
    EXPECT_EQ(x.calls.back(), u"reload");
    // Without entries nothing is taken off, so the index comes back unchanged.
    TArchiveManager empty(Silent());
    EXPECT_EQ(MessageOf<EArchiveException>([&] { empty.ItemsRead(3); }), u"index out of bounds: 3");
}

TEST(ArchiveManager, RoutesNamesByPrefix)
{
    TFolderFake file(u"f", 2), x(u"x", 1), second(u"s", 1);
    TArchiveManager manager(Silent());
    manager.AddArchive(u"file", &file);
    manager.AddArchive(u"x", &x);
    manager.AddArchive(u"x", &second); // a repeated prefix: the first entry wins
    // no default yet
    EXPECT_EQ(MessageOf<EArchiveException>([&] { manager.ItemsRead(u"data.bin"); }), u"file not found: data.bin");
    EXPECT_EQ(MessageOf<EArchiveException>([&] { manager.DirectoryExists(u"dir"); }), u"file not found: dir");
    manager.SetDefaultArchive(0);
    // A name without a prefix goes to the default entry, and the answer carries that entry's
    // prefix, so it can be passed back in as on the next line.
    EXPECT_EQ(manager.ItemsRead(u"data.bin").Name, u"file://data.bin");
    EXPECT_EQ(manager.ItemsRead(u"file://data.bin").Name, u"file://data.bin");
    EXPECT_EQ(manager.ItemsRead(u"x://a/b.txt").Name, u"x://a/b.txt");
    EXPECT_EQ(x.calls.back(), u"items a/b.txt");
    EXPECT_TRUE(second.calls.empty());
    manager.OpenItem(u"x://in://side", 2);
    EXPECT_EQ(x.calls.back(), u"open in://side 2"); // the first "://" splits
    manager.DeleteItem(u"gone.txt");
    EXPECT_EQ(file.calls.back(), u"delete gone.txt");
    // An unknown prefix does not fall back to the default entry, and the text keeps the full name.
    EXPECT_EQ(MessageOf<EArchiveException>([&] { manager.OpenItem(u"y://a.txt", 0); }), u"file not found: y://a.txt");
    EXPECT_EQ(MessageOf<EArchiveException>([&] { manager.DeleteItem(u"y://a.txt"); }), u"file not found: y://a.txt");
    // Prefixes are compared with case: "X" does not find "x".
    EXPECT_EQ(MessageOf<EArchiveException>([&] { manager.ItemsRead(u"X://a.txt"); }), u"file not found: X://a.txt");
    // An unknown prefix answers false here, while a bare name without a default raised above.
    EXPECT_FALSE(manager.DirectoryExists(u"y://dir"));
    EXPECT_TRUE(manager.DirectoryExists(u"x://dir"));
    EXPECT_TRUE(manager.DirectoryExists(u"dir"));
    // Setting the index raises nothing; the failure shows at the next name without a prefix.
    manager.SetDefaultArchive(7); // names no entry
    EXPECT_EQ(MessageOf<EArchiveException>([&] { manager.OpenItem(u"a.txt", 0); }), u"file not found: a.txt");
}

TEST(ArchiveManager, EntriesAddRemoveAndList)
{
    TFakeArchive a(u"a", 3), b(u"b", 0);
    TArchiveManager manager(Silent());
    manager.AddArchive(u"a", &a);
    manager.AddArchive(u"b", &b);
    manager.AddArchive(u"again", &a);
    EXPECT_EQ(manager.GetArchive(u"b"), &b);
    // The unsigned literal selects the lookup by position; one archive may stand under several
    // prefixes.
    EXPECT_EQ(manager.GetArchive(2u), &a);
    // A missing prefix raises the manager's own exception type here, not the EArchiveException of
    // the item calls.
    EXPECT_EQ(MessageOf<EArchiveManagerException>([&] { manager.GetArchive(u"B"); }),
              u"Archive with prefix: B not found");
    EXPECT_THROW(manager.GetArchive(3u), EArgumentOutOfRangeException);
    TCaptureLogger logger;
    manager.ListArchives(logger);
    EXPECT_EQ(logger.Lines(), (std::vector<std::u16string>{u"a: 3 Items", u"b: 0 Items", u"again: 3 Items"}));
    manager.RemoveArchive(&a); // both entries go, the order of the rest stays
    ASSERT_EQ(manager.Entries().size(), 1u);
    EXPECT_EQ(manager.Entries()[0].Prefix, u"b");
    EXPECT_EQ(manager.GetItemCount(), 0);
}

namespace {

// Records its own destruction in a shared list.
class TTracedArchive : public TFakeArchive {
public:
    // The base is initialised first and gets a copy of the tag, so the move into m_name comes
    // after its last other use. The list is held by reference and must outlive the archive.
    TTracedArchive(std::u16string tag, std::vector<std::u16string>& freed)
        : TFakeArchive(tag, 1), m_name(std::move(tag)), m_freed(freed)
    {
    }
    ~TTracedArchive() override { m_freed.push_back(m_name); }

private:
    std::u16string m_name;
    std::vector<std::u16string>& m_freed;
};

// Returns the refusal's text, or the marker if the unmount went through.
std::u16string UnmountFailure(TArchiveManager& manager, const std::u16string& prefix)
{
    try {
        manager.UnmountArchive(prefix);
    } catch (const EArchiveManagerException& e) {
        return e.Message();
    }
    return u"<no exception>";
}

} // namespace

TEST(ArchiveManagerMounts, UnmountFreesOnlyWhatItOwnsAndNothingInUse)
{
    // Declared outside the inner block, because archives still write to it while the manager is
    // destroyed.
    std::vector<std::u16string> freed;
    TFakeArchive fileArchive(u"f", 1), package(u"p", 1);
    {
        TArchiveManager manager(Silent());
        manager.AddArchive(u"file", &fileArchive);
        manager.SetDefaultArchive(0);
        manager.AddArchive(u"fw", &package);
        auto zip = std::make_unique<TTracedArchive>(u"zip", freed);
        // Taken before the move, which leaves zip empty; it names the archive that png depends on.
        const TArchive* client = zip.get();
        manager.MountArchive(u"zip", std::move(zip));
        manager.MountArchive(u"png", std::make_unique<TTracedArchive>(u"png", freed), {client});
        manager.MountArchive(u"other", std::make_unique<TTracedArchive>(u"other", freed));

        // "file" is both the default and not owned; the text shows that the default is checked
        // first.
        EXPECT_EQ(UnmountFailure(manager, u"file"),
                  u"Archive with prefix: file is the default archive and can not be unmounted");
        EXPECT_EQ(UnmountFailure(manager, u"fw"),
                  u"Archive with prefix: fw is not owned by the archive layer and can not be unmounted");
        EXPECT_EQ(UnmountFailure(manager, u"zip"),
                  u"Archive with prefix: zip is used by the archive with prefix: png and can not be unmounted");
        EXPECT_EQ(UnmountFailure(manager, u"none"), u"Archive with prefix: none not found");
        EXPECT_TRUE(freed.empty());
        EXPECT_EQ(manager.Entries().size(), 5u);

        // With png gone nothing uses zip any more, so the unmount refused above now succeeds.
        manager.UnmountArchive(u"png");
        EXPECT_EQ(freed, std::vector<std::u16string>{u"png"});
        manager.UnmountArchive(u"zip");
        EXPECT_EQ(freed, (std::vector<std::u16string>{u"png", u"zip"}));
        manager.MountArchive(u"late", std::make_unique<TTracedArchive>(u"late", freed));
        // Five entries, less png and zip, plus late.
        EXPECT_EQ(manager.Entries().size(), 4u);
    }
    // What is still mounted goes with the manager, newest first.
    EXPECT_EQ(freed, (std::vector<std::u16string>{u"png", u"zip", u"late", u"other"}));
}
