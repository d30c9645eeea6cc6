/*
 * Exercises a firmware update package end to end over streams in memory. ZipWith builds a package
 * by hand from names and texts, so a test can leave an entry out or give it odd content, and
 * TypeDocument supplies the type entry. The tests then open the stream with
 * TFirmwareUpdateRessource and look at its relations, at the archive GetArchive makes of one
 * relation, or at the exception raised. Tests that write a package end it in an inner scope and
 * then read the same stream again.
 */
#include "archive/FirmwareUpdateRessource.h"
#include "archive/WriteBackStream.h"
#include "archive/ZipStream.h"
#include "archive/ZipStreamArchive.h"

#include "base/MyTools.h"
#include "base/Text.h"
#include "testing/CaptureLogger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrun {
namespace {

using TBytes = std::vector<std::uint8_t>;

TBytes BytesOf(std::string_view text)
{
    return TBytes(text.begin(), text.end());
}

// Builds a zip with the entries in the order given and returns its stream rewound to 0, ready for
// Open. The names are not checked against what a package needs, which lets the tests below build
// incomplete ones.
TSmartPointer<TStream> ZipWith(const std::vector<std::pair<std::u16string, std::string>>& entries)
{
    auto stream = MakeSmart<TMemoryStream>();
    TZipStreamArchive archive(stream);
    archive.Load();
    for (const auto& [name, text] : entries)
        archive.AddFromBytes(name, BytesOf(text));
    stream->SetPosition(0);
    return stream;
}

std::string TypeDocument(const std::string& mime, const std::string& version)
{
    return "<type mime=\"" + mime + "\" version=\"" + version + "\"/>";
}

// Spelled out here apart from the class's own constant: if that constant changes, the first case
// of TypeCheck fails.
const std::string kMime = "application/vnd.corvane.firmwareupdater.ressource";

TEST(FirmwareUpdateRessource, CreateOnAnEmptyStreamWritesTheTwoDescriptionsOnly)
{
    auto stream = MakeSmart<TMemoryStream>();
    {
        TFirmwareUpdateRessource package(MakeSmart<TCaptureLogger>());
        package.Open(stream, omCreate);
        EXPECT_TRUE(package.Relations().empty());
        // Exactly two: a new package has no content entries, and its relations document lists
        // nothing.
        ASSERT_EQ(package.GetSourceArchive()->ItemCount(), 2);
    }
    // Writing left the position wherever it ended, so the stream is rewound before each new
    // reader.
    stream->SetPosition(0);
    const TZipItemArray items = TZipStream::GetZipArchiveContents(stream);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].Name, u"[TYPE].xml");
    EXPECT_EQ(items[1].Name, u"[RELATIONS].xml");

    stream->SetPosition(0);
    TFirmwareUpdateRessource again(MakeSmart<TCaptureLogger>());
    again.Open(stream, omRead);
    EXPECT_TRUE(again.Relations().empty());
}

TEST(FirmwareUpdateRessource, TypeCheck)
{
    struct Case {
        std::string mime, version;
        const char16_t* error; // null: accepted
    };
    // One match is enough: the right mime passes with version 2.7, and version 1.0 passes with a
    // foreign mime. Only when both differ does Open raise. With both empty the text ends in two
    // spaces, the one after the colon and the one between mime and version.
    const Case cases[] = {
        {kMime, "2.7", nullptr},
        {"text/other", "1.0", nullptr},
        {"text/other", "1.1", u"File Type unknown: text/other 1.1"},
        {"", "", u"File Type unknown:  "},
    };
    for (const Case& c : cases) {
        auto stream = ZipWith({{u"[TYPE].xml", TypeDocument(c.mime, c.version)}, {u"[RELATIONS].xml", "<relations/>"}});
        TFirmwareUpdateRessource package(MakeSmart<TCaptureLogger>());
        if (!c.error) {
            EXPECT_NO_THROW(package.Open(stream, omRead)) << c.mime << " " << c.version;
            continue;
        }
        try {
            package.Open(stream, omRead);
            // Reached only when Open raised nothing, so an accepted bad type is reported and does
            // not pass silently.
            ADD_FAILURE() << c.mime << " " << c.version;
        } catch (const EStandardFileFormatException& e) {
            EXPECT_EQ(e.Message(), c.error);
        }
    }
}

// Each package lacks one of the two description entries. The test expects the base Exception, so
// it fixes that Open fails but not with which text.
TEST(FirmwareUpdateRessource, MissingDescriptionEntriesFail)
{
    for (const auto& entries :
         {std::vector<std::pair<std::u16string, std::string>>{{u"[RELATIONS].xml", "<relations/>"}},
          std::vector<std::pair<std::u16string, std::string>>{{u"[TYPE].xml", TypeDocument(kMime, "1.0")}}}) {
        TFirmwareUpdateRessource package(MakeSmart<TCaptureLogger>());
        EXPECT_THROW(package.Open(ZipWith(entries), omRead), Exception);
    }
}

TEST(FirmwareUpdateRessource, AnUpdateArchiveOpensItemsByIdAtTheirLocation)
{
    // The item's id is "firmware" and its location is "fw/image.bin". The extra entry named
    // "firmware" is a decoy: an archive that opened the id as an entry name would return "NOT
    // THIS".
    auto stream =
        ZipWith({{u"[TYPE].xml", TypeDocument(kMime, "1.0")},
                 {u"[RELATIONS].xml", "<relations><relation id=\"update0\" type=\"FW_UPDATE\">"
                                      "<item id=\"firmware\" type=\"bin\">fw/image.bin</item></relation></relations>"},
                 {u"fw/image.bin", "IMAGE"},
                 {u"firmware", "NOT THIS"}});
    TFirmwareUpdateRessource package(MakeSmart<TCaptureLogger>());
    package.Open(stream, omRead);
    std::unique_ptr<TFirmwareUpdateArchive> update = package.GetArchive(0);
    ASSERT_EQ(update->ItemCount(), 1);
    EXPECT_EQ(update->ItemsRead(0).Name, u"firmware");
    // The size is that of the entry at the location, the 5 bytes of "IMAGE"; the decoy has 8.
    EXPECT_EQ(update->ItemsRead(0).Size, 5);
    EXPECT_EQ(update->ItemTypesRead(0), u"bin");
    EXPECT_EQ(update->OpenItem(u"firmware", omRead)->ReadAll(), BytesOf("IMAGE"));
    EXPECT_EQ(update->OpenItem(0, omRead)->ReadAll(), BytesOf("IMAGE"));
    try {
        // Ids are compared with their case, so "Firmware" does not find "firmware".
        update->OpenItem(u"Firmware", omRead);
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"File not found: Firmware");
    }
    try {
        // A location is not an id: the entry exists in the package but cannot be reached by that
        // name here. ItemsRead and OpenItem word their failures differently.
        update->ItemsRead(u"fw/image.bin");
        ADD_FAILURE();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Item not found: fw/image.bin");
    }
    EXPECT_THROW(update->ItemsRead(1), EArgumentOutOfRangeException);
    EXPECT_THROW(package.GetArchive(1), EArgumentOutOfRangeException);
    EXPECT_THROW(package.GetArchive(-1), EArgumentOutOfRangeException);
}

TEST(FirmwareUpdateRessource, SaveRewritesOnlyTheRelations)
{
    auto stream = MakeSmart<TMemoryStream>();
    {
        TFirmwareUpdateRessource package(MakeSmart<TCaptureLogger>());
        package.Open(stream, omCreate);
        const auto data = package.GetSourceArchive()->OpenItem(u"data.bin", omCreate);
        data->WriteBuffer(BytesOf("DATA"));
        // Hands the written bytes to the zip now, while the item's stream is still open, so they
        // are in the package before Save runs.
        FlushWriteBack(*data);
        TRelation update;
        update.Id = u"update0";
        update.TypeName = u"FW_UPDATE";
        // The fields are id, type and location in that order: the id "d" leads to the entry
        // "data.bin".
        update.Items.push_back({u"d", u"bin", u"data.bin"});
        package.Relations().push_back(update);
        package.Save();
    }
    stream->SetPosition(0);
    TFirmwareUpdateRessource package(MakeSmart<TCaptureLogger>());
    package.Open(stream, omReadWrite);
    ASSERT_EQ(package.Relations().size(), 1u);
    EXPECT_EQ(package.GetArchive(0)->OpenItem(u"d", omRead)->ReadAll(), BytesOf("DATA"));
    stream->SetPosition(0);
    const TZipItemArray items = TZipStream::GetZipArchiveContents(stream);
    // Type, relations and data. A Save that added a second relations entry instead of replacing
    // the first would make it four.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].Name, u"[TYPE].xml");
}

} // namespace
} // namespace kestrun
