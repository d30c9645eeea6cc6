/*
 * Drives the wrapper around the shared handler library with the real library files, from loading
 * up to the script commands. A loaded TKivHandlerLibrary is given to a handler, and the handler
 * makes the images whose calls are then checked. Most expectations rest on two records: the text
 * of the exception a call raises, taken by Raised, and the log lines a handler writes, kept in a
 * vector. The registry tests share one process-wide TKivHandlerGlobals, so they call Reset before
 * and after their work. Libraries are declared before the handlers that use them, so that they are
 * destroyed later.
 */
#include "image/KivHandler.h"

#include "base/Exceptions.h"
#include "base/Text.h"
#include "image/KivHandlerGlobals.h"
#include "image_commands/KivHandlerCommands.h"
#include "testing/TestEngine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace kestrun;

namespace {

// KESTRUN_LIB_DIR has to be a string literal set by the build, because it is joined to the file
// name at compile time.
const std::u16string kLibrary = Utf8ToUtf16(KESTRUN_LIB_DIR "/libkiv_handler.so");
// A library without kiv_handler_image_fill, for the test of functions that are looked up only on
// use.
const std::u16string kWithoutFill = Utf8ToUtf16(KESTRUN_LIB_DIR "/libkiv_handlerWithoutImageFill.so");

// The message of the exception `call` raises, or "" when it raises none.
template <class TCall>
std::u16string Raised(TCall&& call)
{
    // Only Exception and its descendants are caught; anything else leaves the helper and fails the
    // test. An exception with an empty message would look like none, so failures are compared with
    // a text that is not empty.
    try {
        call();
    } catch (const Exception& e) {
        return e.Message();
    }
    return {};
}

// A handler whose log texts are kept.
struct TLoggedHandler {
    explicit TLoggedHandler(TKivHandlerLibrary& library, std::uint8_t level = KHLL_DEBUG)
        : handler(
              library, [this](const std::u16string& text) { lines.push_back(text); }, level)
    {
    }
    // Searches for a part of a line, so that a level prefix or the digits of a handle need not be
    // known.
    bool Logged(const std::u16string& text) const
    {
        for (const auto& line : lines)
            if (line.find(text) != std::u16string::npos) return true;
        return false;
    }
    // Has to stay declared before the handler. Members are built in this order and destroyed in
    // reverse, and the handler logs into this vector both while it is created and while it is
    // destroyed.
    std::vector<std::u16string> lines;
    TKivHandler handler;
};

const TKivColor kRed{255, 0, 0, 255};

} // namespace

TEST(KivHandlerDefinitions, LevelAndTypeNames)
{
    // The value 4 is the first one past the last named level and has to give a text rather than
    // fail.
    const std::pair<std::uint32_t, std::u16string> levels[] = {
        {0, u"KHLL_DEBUG"}, {1, u"KHLL_INFO"}, {2, u"KHLL_WARNING"}, {3, u"KHLL_ERROR"}, {4, u"UNKNOWN"}};
    for (const auto& [level, name] : levels)
        EXPECT_EQ(HandlerLogLevelToText(level), name);
    // The type numbers have gaps, so the unknown ones are tried inside a gap (1), just past the
    // last name (65) and at the top of the 32-bit range.
    const std::pair<std::uint32_t, std::u16string> types[] = {
        {0, u"IT_1bpp"},        {4, u"IT_2bpp"},          {8, u"IT_3bpp"},         {16, u"IT_8bpp"},
        {17, u"IT_8bpp_alpha"}, {32, u"IT_16bpp_bgr565"}, {48, u"IT_24bpp"},       {64, u"IT_32bpp_rgba8888"},
        {1, u"UNKNOWN"},        {65, u"UNKNOWN"},         {0xFFFFFFFF, u"UNKNOWN"}};
    for (const auto& [type, name] : types)
        EXPECT_EQ(HandlerImageTypeToText(type), name);
}

TEST(KivHandlerLibrary, LoadFailureLeavesTheLibraryUnloaded)
{
    EXPECT_EQ(Raised([] { TKivHandlerLibrary library(u"libkiv_handler_missing.so"); }),
              u"TKivHandlerLibrary.Load: dll not found: libkiv_handler_missing.so");
    TKivHandlerLibrary library(kLibrary);
    EXPECT_TRUE(library.IsDllLoaded());
    EXPECT_EQ(library.Name(), kLibrary);
    // A failed Load does not keep the library loaded before it: the wrapper ends up unloaded and
    // its name is empty.
    EXPECT_EQ(Raised([&] { library.Load(u"/nonexistent/libkiv_handler.so"); }),
              u"TKivHandlerLibrary.Load: dll not found: /nonexistent/libkiv_handler.so");
    EXPECT_FALSE(library.IsDllLoaded());
    EXPECT_EQ(library.Name(), u"");
    // Fetching the function is enough to raise here; the function itself is not called.
    EXPECT_EQ(Raised([&] { library.kiv_handler_hello(); }), u"TKivHandlerLibrary dll is not loaded!");
}

TEST(KivHandlerLibrary, ByItsBareNameBesideTheProgram)
{
    // The name has no folder, unlike kLibrary. In the next line the first parentheses fetch the
    // function and the second ones call it.
    TKivHandlerLibrary library(u"libkiv_handler.so");
    EXPECT_EQ(library.kiv_handler_hello()(nullptr, 0, 5), 0x1005u);
}

TEST(KivHandlerLibrary, AMissingFunctionFailsOnlyWhenUsed)
{
    // Loading succeeds although a function is missing, since the absence is reported at the first
    // use.
    TKivHandlerLibrary library(kWithoutFill);
    TLoggedHandler logged(library);
    const TKivHandlerImagePtr image = logged.handler.image_create_empty({4, 3}, kRed);
    const std::u16string missing = u"function \"kiv_handler_image_fill\" not found: in \"" + kWithoutFill + u"\"";
    EXPECT_EQ(Raised([&] { image->fill(kRed); }), missing);
    // The second use has to fail with the same text, so the first failed lookup must not leave
    // anything behind that passes for a function.
    EXPECT_EQ(Raised([&] { image->fill(kRed); }), missing);
    // Everything else still works after the failure.
    image->pixel_write({1, 1}, TKivColor{1, 2, 3, 4});
    EXPECT_EQ(image->pixel_read({1, 1}), (TKivColor{1, 2, 3, 4}));
    EXPECT_EQ(image->size().x, 4);
    EXPECT_EQ(image->size().y, 3);
}

TEST(KivHandler, LogTextsOfHandlerAndImage)
{
    TKivHandlerLibrary library(kLibrary);
    // Declared outside the block, so that the lines written by the handler's destruction can still
    // be read after it.
    std::vector<std::u16string> lines;
    {
        TKivHandler handler(
            library, [&](const std::u16string& text) { lines.push_back(text); }, KHLL_DEBUG);
        // A fatal check, because front, back and the entry at 1 are read next and would be
        // undefined on a shorter vector.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines.front(), u"TKivHandler: creating instance");
        EXPECT_EQ(lines.back(), u"TKivHandler: creating instance done");
        // The library's own entries arrive with their level in front.
        EXPECT_TRUE(lines[1].starts_with(u"[KHLL_DEBUG]: ")) << Utf16ToUtf8(lines[1]);
        lines.clear();

        TKivHandlerImagePtr image = handler.image_create_empty({2, 2}, kRed);
        const std::u16string hex = IntToHex(image->Handle(), 8);
        // Eight is the least number of digits, not the exact one: a handle as wide as a pointer
        // may need more.
        EXPECT_GE(hex.size(), 8u);
        EXPECT_EQ(hex, UpperCase(hex));
        EXPECT_EQ(lines.back(), u"Create(): FHandle = 0x" + hex);
        lines.clear();
        image->show();
        EXPECT_EQ(lines.front(), u"TKivHandlerImage.show(): FHandle = 0x" + hex);
        lines.clear();
        // Drops the only reference, so the image is destroyed here, while its handler still
        // exists.
        image = nullptr;
        EXPECT_EQ(lines.front(), u"Destroy(): FHandle = 0x" + hex);
        lines.clear();
    }
    // Four lines are the two at the start and the two at the end that are checked below. The
    // library may write entries of its own between them, so the last two are counted from the end.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), u"TKivHandler: Destroy enter");
    EXPECT_EQ(lines[1], u"TKivHandler: deleting instance");
    EXPECT_EQ(lines[lines.size() - 2], u"TKivHandler: deleting instance done");
    EXPECT_EQ(lines.back(), u"TKivHandler: Destroy leave");
}

TEST(KivHandler, EntriesBelowTheMinimumLevelAreDropped)
{
    TKivHandlerLibrary library(kLibrary);
    TLoggedHandler logged(library, KHLL_ERROR);
    // The returned image is dropped at once. Its Create line is still expected, because the
    // minimum level holds back the library's entries and not the wrapper's own texts.
    logged.handler.image_create_empty({1, 1}, kRed);
    EXPECT_FALSE(logged.Logged(u"[KHLL_DEBUG]"));
    EXPECT_FALSE(logged.Logged(u"[KHLL_INFO]"));
    EXPECT_TRUE(logged.Logged(u"Create(): FHandle = 0x"));
}

TEST(KivHandler, EachCallReportsOnlyItsOwnFailure)
{
    TKivHandlerLibrary library(kLibrary);
    TLoggedHandler logged(library);
    const TKivHandlerImagePtr image = logged.handler.image_create_empty({2, 2}, kRed);
    std::vector<std::uint8_t> buffer(100);
    // A buffer size of 0 is refused as an invalid value; the library's last
    // error text, when it has one, stands beside the code.
    const std::u16string refused = Raised([&] { image->save_to_buffer(u".png", buffer.data(), 0); });
    // Read straight after the failure, before another image call replaces it. Reading it does not
    // reset the state, as the code 17 is still there afterwards.
    const std::u16string refusedText = logged.handler.last_error_text_get();
    EXPECT_EQ(refused, u"kiv_handler_image_save_to_buffer failed: 17" +
                           (refusedText.empty() ? std::u16string() : u" (" + refusedText + u")"));
    EXPECT_EQ(logged.handler.last_error_code_get(), 17u);
    // "png" without its dot names no kind; the library's unknown failure
    // reads as -1, with the reason in parentheses.
    const std::u16string unknown = Raised([&] { image->save_to_buffer(u"png", buffer.data(), 100); });
    // The same code without a sign: -1 in 32 bits is 0xFFFFFFFF, while the exception text shows it
    // signed.
    EXPECT_EQ(logged.handler.last_error_code_get(), 0xFFFFFFFFu);
    EXPECT_NE(logged.handler.last_error_text_get(), u"");
    EXPECT_EQ(unknown, u"kiv_handler_image_save_to_buffer failed: -1 (" + logged.handler.last_error_text_get() + u")");
    EXPECT_NE(unknown.find(u"Could not detect the content type"), std::u16string::npos) << Utf16ToUtf8(unknown);
    // The next call on the same handler starts with a clean last error.
    EXPECT_GT(image->save_to_buffer(u".png", buffer.data(), 100), 0u);
    // Another successful call stands between the save and the check, and the last error has to be
    // 0 after it too.
    EXPECT_EQ(image->raw_type_get(), 64u);
    EXPECT_EQ(logged.handler.last_error_code_get(), 0u);
}

TEST(KivHandler, FailureTextsNameTheOperation)
{
    TKivHandlerLibrary library(kLibrary);
    TLoggedHandler logged(library);
    const TKivHandlerImagePtr image = logged.handler.image_create_empty({2, 2}, kRed);
    image->raw_type_set(48);
    // Raw type 48 has no reduction: using the image's pixels fails.
    const TKivHandlerImagePtr other = logged.handler.image_create_empty({2, 2}, kRed);
    // Only the start is compared, because what follows is the library's own code and reason. The
    // count is the length of the expected text: 22 characters of function name and 9 for " failed:
    // " make 31.
    EXPECT_EQ(Raised([&] {
                  other->draw(*image, {0, 0, 1, 1}, {0, 0});
              }).substr(0, 31),
              u"kiv_handler_image_draw failed: ");
    EXPECT_EQ(Raised([&] { image->save_to_file(u"/nonexistent/folder/x.png"); }).substr(0, 39),
              u"kiv_handler_image_save_to_file failed: ");
    EXPECT_EQ(Raised([&] { logged.handler.image_load_from_file(u"/nonexistent.png"); }).substr(0, 41),
              u"kiv_handler_image_load_from_file failed: ");
    // The image stays usable after its failures.
    image->raw_type_set(64);
    EXPECT_EQ(image->raw_type_get(), 64u);
}

TEST(KivHandler, FailuresCarryTheLibrarysReasonWhateverTheLogLevel)
{
    TKivHandlerLibrary library(kLibrary);
    // Both ends of the level range are tried, so a reason that reached the message only with debug
    // logging would be noticed in the second round.
    for (const std::uint8_t level : {std::uint8_t(KHLL_DEBUG), std::uint8_t(KHLL_ERROR)}) {
        TLoggedHandler logged(library, level);
        const TKivHandlerImagePtr image = logged.handler.image_create_empty({2, 2}, kRed);
        // Raw type 48 has no form a pad image file can hold.
        image->raw_type_set(48);
        const std::filesystem::path file = std::filesystem::temp_directory_path() / "kiv_handler_unwritten.kiv";
        const std::u16string raised = Raised([&] { image->save_to_file(Utf8ToUtf16(file.string())); });
        EXPECT_TRUE(raised.starts_with(u"kiv_handler_image_save_to_file failed: -1 (")) << Utf16ToUtf8(raised);
        EXPECT_NE(raised.find(u"The raw image type is not supported"), std::u16string::npos) << Utf16ToUtf8(raised);
        EXPECT_TRUE(raised.ends_with(u")"));
        // Clears away whatever the refused save may have left; remove does nothing when there is
        // no such file.
        std::filesystem::remove(file);
    }
}

TEST(KivHandler, ContentTypesAndFileNamesOfAnyLength)
{
    TKivHandlerLibrary library(kLibrary);
    TLoggedHandler logged(library);
    const TKivHandlerImagePtr image = logged.handler.image_create_empty({3, 2}, kRed);
    std::vector<std::uint8_t> buffer(10);
    // One unit above the limit. The refusal comes in the wrapper's own words, without the function
    // name and code that a failure in the library carries.
    EXPECT_EQ(Raised([&] { image->save_to_buffer(std::u16string(260, u'x'), buffer.data(), 10); }),
              u"content type too long: 260 characters (at most 259)");
    EXPECT_EQ(Raised([&] { logged.handler.image_load_from_buffer(std::u16string(300, u'x'), buffer.data(), 10); }),
              u"content type too long: 300 characters (at most 259)");
    // 259 units still reach the library, which names the kind by the end.
    const std::u16string longType = std::u16string(255, u'x') + u".png";
    // 255 characters and the 4 of ".png" make 259, the longest type accepted. The result is larger
    // than the 10 bytes offered, so it tells the size needed and not the number of bytes that
    // fitted.
    EXPECT_GT(image->save_to_buffer(longType, buffer.data(), 10), 10u);

    // A path of more than 259 units is passed whole.
    const char* tmp = std::getenv("TMPDIR");
    // A TMPDIR that is unset or empty falls back to /tmp.
    std::filesystem::path folder = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "kiv_long_names";
    // Two folders of 120 characters keep each name within the 255 bytes common file systems allow,
    // while the whole path still passes 300: below /tmp it has 19 + 121 + 121 + 45 = 306
    // characters.
    std::filesystem::path deep = folder / std::string(120, 'a') / std::string(120, 'b');
    std::filesystem::create_directories(deep);
    const std::filesystem::path file = deep / (std::string(40, 'c') + ".png");
    ASSERT_GT(file.string().size(), 300u);
    image->save_to_file(Utf8ToUtf16(file.string()));
    EXPECT_TRUE(std::filesystem::exists(file));
    const TKivHandlerImagePtr loaded = logged.handler.image_load_from_file(Utf8ToUtf16(file.string()));
    EXPECT_EQ(loaded->size().x, 3);
    std::filesystem::remove_all(folder);
}

TEST(KivHandler, SaveToBytesAsksAgainWithTheNeededSize)
{
    TKivHandlerLibrary library(kLibrary);
    TLoggedHandler logged(library);
    const TKivHandlerImagePtr image = logged.handler.image_create_empty({40, 30}, kRed);
    // Large enough for the whole image, so this one call gives both the bytes and their exact
    // count for the comparison.
    std::vector<std::uint8_t> whole(100000);
    const std::uint32_t size = image->save_to_buffer(u".png", whole.data(), 100000);
    whole.resize(size);
    // 16 bytes are too few for the first attempt, so the result is right only if the save is
    // repeated with the size the library asked for. The next line starts with the exact size, the
    // smallest that fits at once.
    EXPECT_EQ(image->save_to_bytes(u".png", 16), whole);
    EXPECT_EQ(image->save_to_bytes(u".png", size), whole);
}

TEST(KivHandler, ABorrowedNextImageDeletesNothing)
{
    TKivHandlerLibrary library(kLibrary);
    TLoggedHandler logged(library);
    const TKivHandlerImagePtr first = logged.handler.image_create_empty({1, 1}, kRed);
    const TKivHandlerImagePtr second = logged.handler.image_create_empty({2, 2}, kRed);
    EXPECT_TRUE(first->next_image().IsNull());
    first->set_next_image(second);
    // The images here are not registered in the globals, so the handles are compared and not the
    // objects.
    TKivHandlerImagePtr next = first->next_image();
    ASSERT_FALSE(next.IsNull());
    EXPECT_EQ(next->Handle(), second->Handle());
    next = nullptr;
    // The linked image is still there.
    EXPECT_EQ(second->size().x, 2);
}

TEST(KivHandlerGlobals, RegistriesAndTheirOrder)
{
    // The registries outlive a single test, so anything an earlier one left there has to go first.
    TKivHandlerGlobals::Reset();
    // The log function refers to this vector, so it has to outlive the handlers, one of which
    // lives on in the registry until the Reset further down.
    std::vector<std::u16string> lines;
    const auto log = [&](const std::u16string& text) { lines.push_back(text); };
    {
        TKivHandlerGlobals& globals = TKivHandlerGlobals::Instance();
        EXPECT_TRUE(globals.KivHandlerLibrary().IsNull());
        TKivHandlerLibrary& library = globals.LoadedLibrary();
        // The first call loads the library and later calls give the same object, so handlers can
        // keep referring to it.
        EXPECT_EQ(&library, &globals.LoadedLibrary());
        const TKivHandlerPtr a(MakeSmart<TKivHandler>(library, log, KHLL_ERROR));
        const TKivHandlerPtr b(MakeSmart<TKivHandler>(library, log, KHLL_ERROR));
        globals.AddHandler(a);
        globals.AddHandler(b);
        EXPECT_EQ(Raised([&] { globals.AddHandler(a); }), u"Duplicates not allowed");
        const TKivHandlerImagePtr a1 = a->image_create_empty({1, 1}, kRed);
        const TKivHandlerImagePtr b1 = b->image_create_empty({1, 1}, kRed);
        // Made and registered after an image of the other handler, so the images of a are not
        // neighbours and have to be picked out by their handler.
        const TKivHandlerImagePtr a2 = a->image_create_empty({1, 1}, kRed);
        globals.AddImage(a1);
        globals.AddImage(b1);
        globals.AddImage(a2);
        EXPECT_EQ(Raised([&] { globals.AddImage(a1); }), u"Duplicates not allowed");
        EXPECT_EQ(globals.Image(b1->Handle()).Get(), b1.Get());
        EXPECT_EQ(Raised([] { TKivHandlerGlobals::Instance().Image(1); }), u"Item not found");
        EXPECT_EQ(Raised([] { TKivHandlerGlobals::Instance().Handler(1); }), u"Item not found");
        // A registered next image comes back as the registered object.
        a1->set_next_image(b1);
        EXPECT_EQ(a1->next_image().Get(), b1.Get());

        // Deleting a handler releases its images first, in their order.
        lines.clear();
        // Kept beforehand, because both objects report the handle 0 once their handler is removed.
        const std::uintptr_t a1Handle = a1->Handle(), a2Handle = a2->Handle();
        globals.RemoveHandler(a->Handle());
        // The local pointers keep the image objects alive, but what they stood for has been
        // released; using one raises instead of reaching the library.
        EXPECT_EQ(a1->Handle(), 0u);
        EXPECT_EQ(a2->Handle(), 0u);
        EXPECT_EQ(Raised([&] { globals.Image(a1Handle); }), u"Item not found");
        EXPECT_EQ(Raised([&] { globals.Image(a2Handle); }), u"Item not found");
        EXPECT_EQ(Raised([&] { a1->size(); }), u"TKivHandlerImage not initialized");
        EXPECT_EQ(globals.ImageCount(), 1u);
        EXPECT_EQ(globals.HandlerCount(), 1u);
        // Removing something that is not registered is no error, be it a handler removed before or
        // an unknown image handle.
        globals.RemoveHandler(a->Handle());
        globals.RemoveImage(12345);
    }
    // The local pointers ended with the block and a wrote its destruction lines there. They are
    // cleared so that only the lines of Reset are examined.
    lines.clear();
    TKivHandlerGlobals::Reset();
    // Every image goes before any handler.
    std::size_t lastImage = 0, firstHandler = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].starts_with(u"Destroy(): FHandle")) lastImage = i;
        if (lines[i] == u"TKivHandler: Destroy enter" && firstHandler == lines.size()) firstHandler = i;
    }
    EXPECT_LT(lastImage, firstHandler);
    EXPECT_LT(firstHandler, lines.size());
    EXPECT_TRUE(TKivHandlerGlobals::Instance().KivHandlerLibrary().IsNull());
    // Reset has to be harmless when nothing is registered, even several times in a row.
    TKivHandlerGlobals::Reset();
    TKivHandlerGlobals::Reset();
}

TEST(KivHandlerCommands, ColoursAndUnknownImagesLeaveTheLibraryUnloaded)
{
    TKivHandlerGlobals::Reset();
    testutil::TTestEngine engine;
    TKivHandlerCommands commands;
    commands.Initialize();
    // Starts as a failure, so a success can only come from the command.
    TCommandResult result = CRFailure;
    ASSERT_TRUE(engine.Command(u"kiv colour create 1 2 3 4", result));
    EXPECT_EQ(result, CRSuccess);
    ASSERT_TRUE(engine.Command(u"kiv colour parse $result", result));
    // After create 1 2 3 4 the member r reads 2, so the first number given is not r.
    EXPECT_EQ(engine.Context()->Heap()->GetValue(u"result")->GetMember(u"r")->GetValueAsString(), u"2");
    EXPECT_EQ(Raised([&] { engine.Command(u"kiv handler image 1 size get", result); }), u"Item not found");
    EXPECT_EQ(Raised([&] { engine.Command(u"kiv handler 1 image create empty 1 1 $result", result); }),
              u"Item not found");
    // Deleting an unknown handler succeeds, whereas using one raises, as the two checks above
    // show.
    ASSERT_TRUE(engine.Command(u"kiv handler 1 delete", result));
    EXPECT_EQ(result, CRSuccess);
    // This is the point of the test: neither the colour commands nor the failed lookups needed the
    // library, so none of them may load it.
    EXPECT_TRUE(TKivHandlerGlobals::Instance().KivHandlerLibrary().IsNull());
    TKivHandlerGlobals::Reset();
}
