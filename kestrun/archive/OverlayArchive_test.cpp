// The overlays' shared part: the listing of the client showing through (or
// not), opening by index through that listing, and the kiv type names.

#include "archive/OverlayArchive.h"

#include "archive/FileSystemArchive.h"
#include "base/Text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kestrun {
namespace {

namespace fs = std::filesystem;

// The table covers all seven names, two of them in other letter case, and text that must not
// match: a missing prefix, an empty text and a trailing blank, which shows that nothing is
// trimmed.
TEST(StrToKivTypeTest, NamesIgnoreCaseAndOtherTextIsUnknown)
{
    const std::pair<const char16_t*, TKivType> cases[] = {
        {u"KT_1BPP", KT_1BPP},
        {u"KT_1BPP_ALPHA", KT_1BPP_ALPHA},
        {u"KT_8BPP", KT_8BPP},
        {u"KT_8BPP_ALPHA", KT_8BPP_ALPHA},
        {u"KT_16BPP_ALPHA", KT_16BPP_ALPHA},
        {u"kt_16bpp_bgr565", KT_16BPP_BGR565},
        {u"Kt_32Bpp_Argb8888", KT_32BPP_ARGB8888},
        {u"KT_UNKNOWN", KT_UNKNOWN},
        {u"1BPP", KT_UNKNOWN},
        {u"", KT_UNKNOWN},
        {u"KT_1BPP ", KT_UNKNOWN},
    };
    for (const auto& [text, type] : cases)
        EXPECT_EQ(StrToKivType(text), type) << Utf16ToUtf8(text);
}

class OverlayArchiveTest : public ::testing::Test {
protected:
    OverlayArchiveTest()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / "kestrun_overlay_archive" / info->name();
        // Removes what an earlier, aborted run may have left, since the item counts depend on the
        // folder's content.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // A 1 x 1 legacy image of one bright pixel.
        std::ofstream(dir / "a.img", std::ios::binary) << std::string("\x01\x00\x01\x00\x01\x00\x01\x00\x00", 9);
        client = std::make_unique<TFileSystemArchive>(logger, Utf8ToUtf16(dir.string()));
    }
    ~OverlayArchiveTest() override { fs::remove_all(dir); }

    TLoggerPtr logger = MakeSmart<TSilentLogger>();
    fs::path dir;
    // The overlays in the tests hold only a raw pointer to it; they are locals of the test body
    // and so go before this member.
    std::unique_ptr<TFileSystemArchive> client;
};

TEST_F(OverlayArchiveTest, TransparentModeShowsTheClientsItemsAndSizes)
{
    TKivArchive overlay(logger, false, KT_32BPP_ARGB8888, true, client.get());
    ASSERT_EQ(overlay.ItemCount(), client->ItemCount());
    std::int32_t index = -1;
    // Looks the index up by name, as the test does not rely on the order of the client's listing.
    for (std::int32_t i = 0; i < overlay.ItemCount(); ++i)
        if (overlay.ItemsRead(i).Name == u"a.img") index = i;
    ASSERT_GE(index, 0);
    // The listing gives the size of the client's raw file, 9 bytes, although opening the item
    // yields 12 converted bytes.
    EXPECT_EQ(overlay.ItemsRead(index).Size, 9);
    EXPECT_EQ(overlay.ItemsRead(u"a.img").Size, client->ItemsRead(u"a.img").Size);
    // By index through the listing: the converted item, 8 + 4 bytes.
    EXPECT_EQ(overlay.OpenItem(index, omRead)->GetSize(), 12);
}

TEST_F(OverlayArchiveTest, WithoutTransparentModeNothingIsListedButNamesOpen)
{
    TPngArchive overlay(logger, false, client.get());
    EXPECT_EQ(overlay.ItemCount(), 0);
    // Index 0 is outside an empty listing, yet it gives a default item and raises nothing.
    EXPECT_EQ(overlay.ItemsRead(0).Name, u"");
    EXPECT_EQ(overlay.ItemsRead(u"a.img").Size, 0);
    EXPECT_EQ(overlay.ItemsRead(u"a.img").FileType, TFileType::ftUnknown);
    TSmartPointer<TStream> png = overlay.OpenItem(u"a.img", omRead);
    EXPECT_EQ(png->Position(), 0);
    // The eight bytes of the PNG signature alone would not be enough to pass.
    EXPECT_GT(png->GetSize(), 8);
}

TEST_F(OverlayArchiveTest, ATypeOutsideTheTableIsRefusedAtOpening)
{
    // Creating the overlay must succeed; only the open inside the try may raise.
    TKivArchive overlay(logger, false, KT_UNKNOWN, true, client.get());
    try {
        overlay.OpenItem(u"a.img", omRead);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"TKivArchive: kivType: 0 is unknown!");
    }
}

} // namespace
} // namespace kestrun
