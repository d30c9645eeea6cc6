/*
 * Table tests for HidFileAccess and OpenHidFile, run without a pad. The flag tests compare the
 * parsed flags and open mode with expected pairs and check the exact refusal message. For
 * OpenHidFile, TFilesArchive stands in for a real archive: it keeps a set of file names, records
 * each open by name, and fails or succeeds by fixed rules, so a test can check the sequence of
 * attempts as well as the outcome.
 */
#include "pad_commands/PadHidStreamCommands.h"

#include "archive/Archive.h"
#include "base/Exceptions.h"
#include "base/MyTools.h"
#include "base/Text.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace kestrun::pad {
namespace {

// The rows also show that neither order nor repetition matters: "R|C" gives the same as "C", and
// "W|W" the same as "W". With "C" present the mode is omCreate whatever else is named.
TEST(HidFileAccess, FlagsAndOpenModeFromTheParts)
{
    struct TCase {
        std::u16string flags;
        std::uint32_t wantFlags;
        std::uint8_t wantMode;
    };
    const TCase cases[] = {
        {u"W", 2, omRead},        {u"R", 1, omWrite},      {u"R|W", 3, omReadWrite}, {u" R | W ", 3, omReadWrite},
        {u"w|r", 3, omReadWrite}, {u"C", 1, omCreate},     {u"c", 1, omCreate},      {u"C|W", 3, omCreate},
        {u"R|C", 1, omCreate},    {u"C|R|W", 3, omCreate}, {u"W|W", 2, omRead},
    };
    for (const TCase& c : cases) {
        const THidFileAccess access = HidFileAccess(c.flags);
        EXPECT_EQ(access.flags, c.wantFlags) << Utf16ToUtf8(c.flags);
        EXPECT_EQ(access.mode, c.wantMode) << Utf16ToUtf8(c.flags);
    }
}

TEST(HidFileAccess, APartThatIsNoFlagIsRefused)
{
    // "RW" and "R,W" fail because only "|" separates, so each is one unknown part. "R|", "|R" and
    // "R||W" fail on their empty part.
    const std::u16string cases[] = {u"", u" ", u"X", u"RW", u"W|X", u"C|X", u"R|", u"|R", u"|", u"R||W", u"R,W"};
    for (const std::u16string& flags : cases) {
        try {
            HidFileAccess(flags);
            ADD_FAILURE() << "taken: \"" << Utf16ToUtf8(flags) << "\"";
        } catch (const EArgumentException& e) {
            EXPECT_EQ(Utf16ToUtf8(e.Message()),
                      "wrong hidStreamFlags: \"" + Utf16ToUtf8(flags) + "\": each flag is C, R or W, joined by \"|\"");
        }
    }
}

// Files that exist; "locked" exists but opens only to be created anew.
class TFilesArchive : public TArchive {
public:
    TFilesArchive() : TArchive(MakeSmart<TSilentLogger>()) {}
    std::set<std::u16string> files{u"plain", u"locked"};
    std::vector<std::u16string> opens;

    TArchiveItem ItemsRead(std::int32_t) override { throw EArchiveException(u"no index"); }
    TArchiveItem ItemsRead(const std::u16string& name) override
    {
        if (!files.count(name)) throw EArchiveException(u"Could not find " + name);
        return {name, 1, TFileType::ftFile};
    }
    std::int32_t GetItemCount() override { return static_cast<std::int32_t>(files.size()); }
    void Reload() override {}
    TSmartPointer<TStream> OpenItem(std::int32_t, std::uint8_t) override { throw EArchiveException(u"no index"); }
    TSmartPointer<TStream> OpenItem(const std::u16string& name, std::uint8_t mode) override
    {
        // Recorded before the outcome is known, so failed attempts appear in the list too.
        opens.push_back(name + u" " + UIntToStr(mode));
        // Creation is decided before the "locked" check, which is why "locked" can be created
        // anew.
        if (mode == omCreate) {
            files.insert(name);
            return MakeSmart<TMemoryStream>();
        }
        // Missing and locked files raise the same exception here; the lookup by name in ItemsRead
        // is what tells them apart.
        if (!files.count(name) || name == u"locked") throw EFOpenError(u"Cannot open file \"" + name + u"\"");
        return MakeSmart<TMemoryStream>();
    }
};

TEST(OpenHidFile, CreatesOnlyWhatIsNotThere)
{
    struct TCase {
        std::u16string name;
        std::uint8_t mode;
        bool fails;
        std::vector<std::u16string> opens;
    };
    const TCase cases[] = {
        {u"plain", omRead, false, {u"plain 0"}},
        {u"plain", omWrite, false, {u"plain 1"}},
        {u"missing", omRead, true, {u"missing 0"}},
        {u"missing", omWrite, false, {u"missing 1", u"missing 3"}},
        {u"missing", omReadWrite, false, {u"missing 2", u"missing 3"}},
        // An existing file that could not be opened is not emptied.
        {u"locked", omWrite, true, {u"locked 1"}},
        {u"locked", omReadWrite, true, {u"locked 2"}},
        {u"locked", omCreate, false, {u"locked 3"}},
    };
    for (const TCase& c : cases) {
        // A new archive for each row, since creating adds to `files`: otherwise "missing" would
        // already exist in the omReadWrite row after the omWrite row.
        TFilesArchive archive;
        bool failed = false;
        try {
            EXPECT_TRUE(OpenHidFile(archive, c.name, c.mode));
        } catch (const EFOpenError&) {
            failed = true;
        }
        // The two checks differ in purpose: a fallback wrongly tried on "locked" would show up in
        // `opens` as an extra "locked 3".
        EXPECT_EQ(failed, c.fails) << Utf16ToUtf8(c.name) << " " << int(c.mode);
        EXPECT_EQ(archive.opens, c.opens) << Utf16ToUtf8(c.name) << " " << int(c.mode);
    }
}

} // namespace
} // namespace kestrun::pad
