// Drives libkiv_handler.so through its 26 exports, loaded with dlopen as a
// host loads it.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "TestFiles.h"
#include "kiv_handler.h"

namespace {

namespace fs = std::filesystem;

// One pointer for each export, with the type taken from the declaration in kiv_handler.h, so that
// a changed signature there breaks the calls at compile time. A new export needs an entry here,
// one in api() and one in the list of names that the export test expects.
struct api_t {
    void* lib = nullptr;
// For kiv_handler_hello this becomes "decltype(&::kiv_handler_hello) kiv_handler_hello =
// nullptr;". The leading :: picks the declared function and not the member of the same name.
#define KIV_FN(name) decltype(&::name) name = nullptr;
    KIV_FN(kiv_handler_hello)
    KIV_FN(kiv_handler_create)
    KIV_FN(kiv_handler_delete)
    KIV_FN(kiv_handler_last_error_code_reset)
    KIV_FN(kiv_handler_last_error_code_get)
    KIV_FN(kiv_handler_last_error_text_get)
    KIV_FN(kiv_handler_log_handler_set)
    KIV_FN(kiv_handler_log_level_minimum_set)
    KIV_FN(kiv_handler_image_create)
    KIV_FN(kiv_handler_image_create_empty)
    KIV_FN(kiv_handler_image_get_next_image)
    KIV_FN(kiv_handler_image_set_next_image)
    KIV_FN(kiv_handler_image_show)
    KIV_FN(kiv_handler_image_delete)
    KIV_FN(kiv_handler_image_load_from_file)
    KIV_FN(kiv_handler_image_load_from_buffer)
    KIV_FN(kiv_handler_image_raw_type_set)
    KIV_FN(kiv_handler_image_raw_type_get)
    KIV_FN(kiv_handler_image_pixel_set)
    KIV_FN(kiv_handler_image_pixel_get)
    KIV_FN(kiv_handler_image_save_to_file)
    KIV_FN(kiv_handler_image_save_to_buffer)
    KIV_FN(kiv_handler_image_get_size)
    KIV_FN(kiv_handler_image_fill)
    KIV_FN(kiv_handler_image_draw_rectangle)
    KIV_FN(kiv_handler_image_draw)
#undef KIV_FN
};

// F is deduced from the member, so the untyped address from dlsym gets that member's exact
// function type. A fatal assertion needs a function returning void and leaves just this function:
// the other names are still bound and reported.
template <class F>
void bind(void* lib, F& f, const char* name)
{
    f = reinterpret_cast<F>(dlsym(lib, name));
    ASSERT_NE(f, nullptr) << name;
}

// The library is loaded on the first call and shared by all tests of the process. A static local
// is initialised once even with several threads, and the library is not closed again, so the
// pointers stay usable until the process ends.
const api_t& api()
{
    static api_t a = [] {
        api_t x;
        // RTLD_NOW resolves every symbol during loading, so a missing dependency is reported here
        // and not at some later call. RTLD_LOCAL keeps the library's symbols out of the lookup for
        // libraries loaded afterwards.
        x.lib = dlopen(KESTRUN_LIB_DIR "/libkiv_handler.so", RTLD_NOW | RTLD_LOCAL);
        // EXPECT and not ASSERT, because this lambda returns a value and a fatal assertion can be
        // used just where nothing is returned.
        EXPECT_NE(x.lib, nullptr) << dlerror();
// clang-format off
#define KIV_BIND(name) bind(x.lib, x.name, #name);
    KIV_BIND(kiv_handler_hello) KIV_BIND(kiv_handler_create) KIV_BIND(kiv_handler_delete)
    KIV_BIND(kiv_handler_last_error_code_reset) KIV_BIND(kiv_handler_last_error_code_get)
    KIV_BIND(kiv_handler_last_error_text_get) KIV_BIND(kiv_handler_log_handler_set)
    KIV_BIND(kiv_handler_log_level_minimum_set) KIV_BIND(kiv_handler_image_create)
    KIV_BIND(kiv_handler_image_create_empty) KIV_BIND(kiv_handler_image_get_next_image)
    KIV_BIND(kiv_handler_image_set_next_image) KIV_BIND(kiv_handler_image_show)
    KIV_BIND(kiv_handler_image_delete) KIV_BIND(kiv_handler_image_load_from_file)
    KIV_BIND(kiv_handler_image_load_from_buffer) KIV_BIND(kiv_handler_image_raw_type_set)
    KIV_BIND(kiv_handler_image_raw_type_get) KIV_BIND(kiv_handler_image_pixel_set)
    KIV_BIND(kiv_handler_image_pixel_get) KIV_BIND(kiv_handler_image_save_to_file)
    KIV_BIND(kiv_handler_image_save_to_buffer) KIV_BIND(kiv_handler_image_get_size)
    KIV_BIND(kiv_handler_image_fill) KIV_BIND(kiv_handler_image_draw_rectangle)
    KIV_BIND(kiv_handler_image_draw)
// clang-format on
#undef KIV_BIND
                                                                    return x;
    }();
    return a;
}

// Collects the lines a handler logs. The handler holds this object's address as a plain number, so
// the object must stay where it is and outlive the handler, or be replaced through
// kiv_handler_log_handler_set first.
struct log_t {
    std::vector<std::pair<uint32_t, std::u16string>> lines;
    static void callback(uintptr_t user, uint32_t level, const char16_t* text)
    {
        // The text is copied into a string at once, so nothing depends on the library's buffer
        // after the callback returns.
        reinterpret_cast<log_t*>(user)->lines.emplace_back(level, text);
    }
    // Compares endings because most lines start with a file, routine and line number that would
    // tie a test to the library's source. Checking the length first keeps the subtraction from
    // wrapping around for lines shorter than the suffix.
    bool has_suffix(const std::u16string& s) const
    {
        for (const auto& l : lines)
            if (l.second.size() >= s.size() && l.second.compare(l.second.size() - s.size(), s.size(), s) == 0)
                return true;
        return false;
    }
};

// Four bytes for calls that are expected to refuse before the content matters. They are static, so
// that the pointer stays valid for as long as a call may look at it.
const uint8_t* content_bytes()
{
    static const uint8_t bytes[4] = {1, 2, 3, 4};
    return bytes;
}

// Takes the channels in the usual reading order and puts them into the struct's order of alpha,
// blue, green, red. Writing kiv_colour_t{...} directly in a test would swap red and blue without a
// compiler error.
kiv_colour_t argb(int a, int r, int g, int b)
{
    return kiv_colour_t{static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(g),
                        static_cast<uint8_t>(r)};
}

// Compares member by member, as the C struct from the header brings no comparison operator of its
// own.
bool same(const kiv_colour_t& l, const kiv_colour_t& r)
{
    return l.a == r.a && l.b == r.b && l.g == r.g && l.r == r.r;
}

// Gives every test a handler that logs at the lowest level into `log`, and a folder of its own.
// Images made on the handler are freed with it, so most tests do not delete theirs.
struct KivHandler : ::testing::Test {
    const api_t& k = api();
    log_t log;
    kiv_handler_handle_t h = nullptr;
    fs::path dir;

    void SetUp() override
    {
        h = k.kiv_handler_create(&log_t::callback, reinterpret_cast<uintptr_t>(&log), 0);
        ASSERT_NE(h, nullptr);
        // mkdtemp replaces the six X in place, so it needs a writable string; the returned name is
        // copied into `dir` before `model` goes away.
        std::string model = (fs::temp_directory_path() / "kiv_e2e-XXXXXX").string();
        dir = ::mkdtemp(model.data());
    }
    void TearDown() override
    {
        // Deleting logs through the callback into `log`, which as a member still exists here. A
        // test that has deleted the handler itself sets h to null, and deleting null does nothing.
        k.kiv_handler_delete(h);
        fs::remove_all(dir);
    }
    std::u16string path(const std::string& name) const
    {
        const std::string p = (dir / name).string();
        // Widens byte by byte, which is right for ASCII paths alone. Tests with other characters
        // append them as UTF-16 to the folder's path.
        return std::u16string(p.begin(), p.end());
    }
    int32_t code() const { return k.kiv_handler_last_error_code_get(h); }
    // Builds a string from the returned pointer, so h must not be null: for a null handle the
    // export returns a null pointer, as the first test checks.
    std::u16string text() const { return k.kiv_handler_last_error_text_get(h); }
};

TEST_F(KivHandler, HelloCreateAndNullHandles)
{
    log_t hello;
    // The result is 0x1000 plus the third argument: 3 gives 0x1003, and 0 gives 0x1000 below. The
    // greeting arrives at level 0 and without the usual source prefix, which is why the whole line
    // can be compared.
    EXPECT_EQ(k.kiv_handler_hello(&log_t::callback, reinterpret_cast<uintptr_t>(&hello), 3), 0x1003u);
    ASSERT_EQ(hello.lines.size(), 1u);
    EXPECT_EQ(hello.lines[0], std::make_pair(0u, std::u16string(u"Hello world!")));
    EXPECT_EQ(k.kiv_handler_hello(nullptr, 0, 0), 0x1000u);

    // These lines were logged while SetUp created the handler. The very first has no source prefix
    // and can be compared whole; the later one is checked by its ending.
    ASSERT_GE(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].second, u"kiv_handler_create enter");
    EXPECT_TRUE(log.has_suffix(u"] leave"));

    log_t quiet;
    // Minimum level 1 holds back the level 0 lines, so a creation that succeeds logs nothing at
    // all.
    auto h2 = k.kiv_handler_create(&log_t::callback, reinterpret_cast<uintptr_t>(&quiet), 1);
    EXPECT_TRUE(quiet.lines.empty());
    k.kiv_handler_delete(h2);

    EXPECT_EQ(code(), 0);
    EXPECT_EQ(text(), u"");
    // A null handle has no stored text, so its code is 1 and its text a null pointer. The other
    // exports answer it with their neutral value: 0xFFFFFFFF for a raw type, null for an image,
    // nothing for a delete.
    EXPECT_EQ(k.kiv_handler_last_error_code_get(nullptr), 1);
    EXPECT_EQ(k.kiv_handler_last_error_text_get(nullptr), nullptr);
    EXPECT_EQ(k.kiv_handler_image_raw_type_get(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(k.kiv_handler_image_create_empty(nullptr, 1, 1, argb(0, 0, 0, 0)), nullptr);
    k.kiv_handler_delete(nullptr);
    k.kiv_handler_image_delete(nullptr);

    // a handler without callback works and logs nowhere until it gets one
    auto silent = k.kiv_handler_create(nullptr, 0, 0);
    ASSERT_NE(silent, nullptr);
    log_t later;
    // The new callback is already in place when this call logs its own end, so that line is the
    // first thing it can see.
    k.kiv_handler_log_handler_set(silent, &log_t::callback, reinterpret_cast<uintptr_t>(&later));
    EXPECT_TRUE(later.has_suffix(u"] leave"));
    k.kiv_handler_delete(silent);
}

TEST_F(KivHandler, CreateFillDrawPixels)
{
    auto img = k.kiv_handler_image_create_empty(h, 20, 20, argb(255, 0, 0, 0));
    ASSERT_NE(img, nullptr);
    kiv_point_t size{};
    k.kiv_handler_image_get_size(img, &size);
    EXPECT_EQ(size.x, 20);
    EXPECT_EQ(size.y, 20);
    k.kiv_handler_image_fill(img, argb(255, 1, 2, 3));
    // The rectangle is clipped to the image: x and y from -5 with a length of 10 end at 4. So
    // (4,4) has the new colour, and (5,5) still has the fill.
    k.kiv_handler_image_draw_rectangle(img, {-5, -5, 10, 10}, argb(255, 200, 0, 0), 1);
    // 0x100 is not 0 as an integer, but its low byte is. The call takes the unfilled path, logs
    // the warning and draws nothing, so (12,12) inside the rectangle keeps the fill colour.
    k.kiv_handler_image_draw_rectangle(img, {10, 10, 5, 5}, argb(255, 0, 200, 0), 0x100); // counts as false
    EXPECT_TRUE(log.has_suffix(u"Not filled rectangles are not supported!"));
    kiv_colour_t c{};
    k.kiv_handler_image_pixel_get(img, {4, 4}, &c);
    EXPECT_TRUE(same(c, argb(255, 200, 0, 0)));
    k.kiv_handler_image_pixel_get(img, {5, 5}, &c);
    EXPECT_TRUE(same(c, argb(255, 1, 2, 3)));
    k.kiv_handler_image_pixel_get(img, {12, 12}, &c);
    EXPECT_TRUE(same(c, argb(255, 1, 2, 3)));
    // Setting replaces the pixel, alpha included, without blending: alpha 9 comes back as 9.
    k.kiv_handler_image_pixel_set(img, {7, 8}, argb(9, 8, 7, 6));
    k.kiv_handler_image_pixel_get(img, {7, 8}, &c);
    EXPECT_TRUE(same(c, argb(9, 8, 7, 6)));
    // A position outside the image reads as all zeros and records no error, as the code checked
    // below shows.
    k.kiv_handler_image_pixel_get(img, {-1, 0}, &c);
    EXPECT_TRUE(same(c, argb(0, 0, 0, 0)));
    EXPECT_EQ(code(), 0);

    // draw from another image, and a missing source
    const std::vector<kiv_colour_t> content = {argb(255, 10, 0, 0), argb(255, 20, 0, 0), argb(255, 30, 0, 0),
                                               argb(255, 40, 0, 0)};
    // The content is read row by row: (1,1) of the 2 x 2 image is element 3, whose red is 40.
    auto src = k.kiv_handler_image_create(h, 2, 2, content.data());
    ASSERT_NE(src, nullptr);
    k.kiv_handler_image_pixel_get(src, {1, 1}, &c);
    EXPECT_TRUE(same(c, argb(255, 40, 0, 0))); // content is in the image's own pixels
    // The source rectangle starts one column left of the image, and that column is skipped without
    // moving the rest. Source (0,1) lands at x = 15 + (0 - (-1)) = 16 and y = 15 + 1 = 16, so red
    // 30 is expected there.
    k.kiv_handler_image_draw(img, src, {-1, 0, 3, 2}, {15, 15});
    k.kiv_handler_image_pixel_get(img, {16, 16}, &c);
    EXPECT_TRUE(same(c, argb(255, 30, 0, 0)));
    // A missing source gives -1 with a longer text, unlike the null arguments in the table below,
    // which give 17 with exactly the text listed.
    k.kiv_handler_image_draw(img, nullptr, {0, 0, 1, 1}, {0, 0});
    EXPECT_EQ(code(), -1);
    EXPECT_NE(text().find(u"source_image is NULL."), std::u16string::npos);

    // null pointers and missing content are invalid values
    // clang-format off
  struct { std::function<void()> call; const char16_t* want; } checks[] = {
      {[&] { k.kiv_handler_image_create(h, 1, 1, nullptr); }, u"initial_content is NULL"},
      {[&] { k.kiv_handler_image_pixel_get(img, {0, 0}, nullptr); }, u"colour is NULL"},
      {[&] { k.kiv_handler_image_get_size(img, nullptr); }, u"result_point is NULL"},
      {[&] { k.kiv_handler_image_load_from_file(h, nullptr); }, u"file_name is NULL"},
      {[&] { k.kiv_handler_image_save_to_file(img, nullptr); }, u"file_name is NULL"},
      {[&] { k.kiv_handler_image_load_from_buffer(h, nullptr, content_bytes(), 1); }, u"content_type is NULL"},
      {[&] { k.kiv_handler_image_load_from_buffer(h, u".png", nullptr, 1); }, u"content is NULL"},
      {[&] { uint8_t b[4]; k.kiv_handler_image_save_to_buffer(img, u".png", b, 0); }, u"content_size is NULL"},
  };
    // clang-format on
    for (const auto& check : checks) {
        // The last error stays until the next failure or reset, so without this reset a call that
        // recorded nothing would pass with the code of the case before.
        k.kiv_handler_last_error_code_reset(h);
        check.call();
        EXPECT_EQ(code(), 17);
        EXPECT_EQ(text(), check.want);
    }
    // a successful call leaves the last error alone
    k.kiv_handler_image_fill(img, argb(1, 1, 1, 1));
    EXPECT_EQ(code(), 17);
    k.kiv_handler_last_error_code_reset(h);
    EXPECT_EQ(code(), 0);
    EXPECT_EQ(text(), u"");
}

TEST_F(KivHandler, RawTypesAndChains)
{
    // The channels are picked so that each loses bits in the 16-bit type: 13 becomes 8 (1 * 8),
    // 130 becomes 128 (32 * 4) and 250 becomes 248 (31 * 8).
    auto img = k.kiv_handler_image_create_empty(h, 2, 2, argb(255, 13, 130, 250));
    EXPECT_EQ(k.kiv_handler_image_raw_type_get(img), 64u);
    k.kiv_handler_image_raw_type_set(img, 32);
    EXPECT_EQ(k.kiv_handler_image_raw_type_get(img), 32u);
    auto copy = k.kiv_handler_image_create_empty(h, 2, 2, argb(0, 0, 0, 0));
    // Drawing reads the source as its raw type shows it, so the copy has the reduced values even
    // though `img` was filled with the full ones.
    k.kiv_handler_image_draw(copy, img, {0, 0, 2, 2}, {0, 0});
    kiv_colour_t c{};
    k.kiv_handler_image_pixel_get(copy, {0, 0}, &c);
    EXPECT_TRUE(same(c, argb(255, 8, 128, 248))); // drawn as reduced to 16 bits
    // Setting a type that cannot be converted succeeds; the failure comes when the image is next
    // needed in that form, here when it is drawn.
    k.kiv_handler_image_raw_type_set(img, 48);
    k.kiv_handler_image_pixel_set(img, {0, 0}, argb(255, 1, 1, 1)); // the display image is rebuilt at next use
    k.kiv_handler_image_draw(copy, img, {0, 0, 2, 2}, {0, 0});
    EXPECT_EQ(code(), -1);
    EXPECT_NE(text().find(u"invalid destination_format: 48"), std::u16string::npos);

    EXPECT_EQ(k.kiv_handler_image_get_next_image(img), nullptr);
    // The same handle comes back from the getter, and null undoes the link. The link is taken away
    // again before `copy` is deleted at the end of the test.
    k.kiv_handler_image_set_next_image(img, copy);
    EXPECT_EQ(k.kiv_handler_image_get_next_image(img), copy);
    k.kiv_handler_image_set_next_image(img, nullptr);
    EXPECT_EQ(k.kiv_handler_image_get_next_image(img), nullptr);
    k.kiv_handler_image_show(copy);
    EXPECT_EQ(code(), -1); // unchanged by the successful show
    k.kiv_handler_image_delete(copy);
}

// Fixes the file bytes of four small images. Two equal pixels stay plain, four become indicator,
// count 4 and value. With alpha 100 the white pixels are written as 0. In the last case 240, 252,
// 168 reduce to 30, 63, 21, which pack into 0xAFFE, the indicator itself; a plain unit would be
// taken for the start of a run, so even this single pixel is written as a run of 1.
TEST_F(KivHandler, KivBytesMatchTheLayout)
{
    // clang-format off
  struct { int w, h; kiv_colour_t fill; std::vector<uint8_t> pixels; } cases[] = {
      {0, 0, argb(255, 255, 255, 255), {}},
      {2, 1, argb(255, 255, 255, 255), {0xFF, 0xFF, 0xFF, 0xFF}},
      {4, 1, argb(100, 255, 255, 255), {0xFE, 0xAF, 4, 0, 0, 0}},
      {1, 1, argb(255, 240, 252, 168), {0xFE, 0xAF, 1, 0, 0xFE, 0xAF}},
  };
    // clang-format on
    for (const auto& c : cases) {
        auto img = k.kiv_handler_image_create_empty(h, c.w, c.h, c.fill);
        k.kiv_handler_image_raw_type_set(img, 32);
        uint8_t buf[256];
        const uint32_t n = k.kiv_handler_image_save_to_buffer(img, u".kiv", buf, sizeof buf);
        // Two headers of 24 and 26 bytes come before the pixels, which makes 50. The check is
        // fatal because the comparison below copies n bytes out of the buffer.
        ASSERT_EQ(n, 50 + c.pixels.size()) << c.w;
        // Width, height and the length of the pixel data are filled in as one byte each with zeros
        // after it, so the cases have to keep all three below 256.
        const std::vector<uint8_t> head = {1,
                                           0,
                                           24,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           32,
                                           0,
                                           0,
                                           0,
                                           static_cast<uint8_t>(c.w),
                                           0,
                                           0,
                                           0,
                                           static_cast<uint8_t>(c.h),
                                           0,
                                           0,
                                           0,
                                           24,
                                           0,
                                           0,
                                           0,
                                           4,
                                           0,
                                           26,
                                           0,
                                           0,
                                           0,
                                           0,
                                           0,
                                           1,
                                           0,
                                           0,
                                           0,
                                           static_cast<uint8_t>(c.pixels.size()),
                                           0,
                                           0,
                                           0,
                                           50,
                                           0,
                                           0,
                                           0,
                                           16,
                                           16,
                                           0xFE,
                                           0xAF,
                                           0,
                                           0};
        std::vector<uint8_t> want = head;
        want.insert(want.end(), c.pixels.begin(), c.pixels.end());
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), want) << c.w << "x" << c.h;
        // the same bytes through a file, read back through the reader
        k.kiv_handler_image_save_to_file(img, path("a.KIV").c_str());
        // The extension is in upper case here, and the bytes must still be those of the pad
        // format, so the case of the extension plays no part in choosing the format.
        std::ifstream f(dir / "a.KIV", std::ios::binary);
        EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {}), want);
        auto back = k.kiv_handler_image_load_from_file(h, path("a.KIV").c_str());
        // Just the first case has width 0. Its file is compared like the others, but loading it
        // fails, so the checks on the loaded image are left out.
        if (c.w == 0) {
            // An image without pixels is written, but read as none.
            EXPECT_EQ(back, nullptr);
            EXPECT_EQ(text(), u"invalid image size 0 x 0");
            continue;
        }
        ASSERT_NE(back, nullptr) << std::string(text().begin(), text().end());
        EXPECT_EQ(k.kiv_handler_image_raw_type_get(back), 32u);
        kiv_point_t size{};
        k.kiv_handler_image_get_size(back, &size);
        EXPECT_EQ(size.x, c.w);
    }
}

TEST_F(KivHandler, SaveToBufferSizeProtocol)
{
    auto img = k.kiv_handler_image_create_empty(h, 3, 3, argb(255, 1, 2, 3));
    k.kiv_handler_image_raw_type_set(img, 32);
    uint8_t probe[1] = {0x5A};
    // With a buffer that is too small the call returns the size needed and writes nothing, so a
    // caller can ask first and allocate then. The filler 0x5A shows whether a byte was touched.
    const uint32_t n = k.kiv_handler_image_save_to_buffer(img, u"x.kiv", probe, 1);
    ASSERT_GT(n, 1u);
    EXPECT_EQ(probe[0], 0x5A);
    // One byte short is the edge of that rule: the full size is returned and no part of the image
    // is written.
    std::vector<uint8_t> shorter(n - 1, 0x5A);
    EXPECT_EQ(k.kiv_handler_image_save_to_buffer(img, u".kiv", shorter.data(), n - 1), n);
    EXPECT_EQ(shorter, std::vector<uint8_t>(n - 1, 0x5A));
    std::vector<uint8_t> full(n);
    EXPECT_EQ(k.kiv_handler_image_save_to_buffer(img, u".kiv", full.data(), n), n);
    EXPECT_EQ(full[0], 1);

    // PNG through buffers both ways
    img = k.kiv_handler_image_create_empty(h, 3, 3, argb(255, 1, 2, 3));
    // The size found with one buffer must hold for the next call as well, so encoding the same
    // image again has to give the same length.
    const uint32_t png_size = k.kiv_handler_image_save_to_buffer(img, u".png", probe, 1);
    ASSERT_GT(png_size, 8u);
    std::vector<uint8_t> png(png_size);
    EXPECT_EQ(k.kiv_handler_image_save_to_buffer(img, u"photo.png", png.data(), png_size), png_size);
    // A PNG file starts with the byte 0x89 followed by the letters "PNG", so the second byte tells
    // the format.
    EXPECT_EQ(png[1], 'P');
    // Loading takes a bare type, an extension or a whole file name. Saving is stricter and needs
    // the dot, as the check after this loop shows.
    for (const char16_t* type : {u"png", u".png", u"photo.png"}) {
        auto back = k.kiv_handler_image_load_from_buffer(h, type, png.data(), png_size);
        ASSERT_NE(back, nullptr);
        kiv_colour_t c{};
        k.kiv_handler_image_pixel_get(back, {2, 2}, &c);
        EXPECT_TRUE(same(c, argb(255, 1, 2, 3)));
    }
    // "png" without a dot is no content type for saving
    EXPECT_EQ(k.kiv_handler_image_save_to_buffer(img, u"png", png.data(), png_size), 0u);
    EXPECT_NE(text().find(u"Could not detect the content type."), std::u16string::npos);
    // a content type that would leave the temporary folder is refused
    EXPECT_EQ(k.kiv_handler_image_load_from_buffer(h, u"../../x", png.data(), png_size), nullptr);
    EXPECT_EQ(code(), 17);
}

TEST_F(KivHandler, FilesAndRefusedSaves)
{
    auto img = k.kiv_handler_image_create_empty(h, 4, 2, argb(255, 9, 8, 7));
    k.kiv_handler_image_save_to_file(img, path("p.png").c_str());
    EXPECT_EQ(code(), 0);
    auto back = k.kiv_handler_image_load_from_file(h, path("p.png").c_str());
    ASSERT_NE(back, nullptr);
    kiv_colour_t c{};
    k.kiv_handler_image_pixel_get(back, {3, 1}, &c);
    EXPECT_TRUE(same(c, argb(255, 9, 8, 7)));

    // a refused ".kiv" save keeps the file that was there
    k.kiv_handler_image_raw_type_set(img, 32);
    k.kiv_handler_image_save_to_file(img, path("keep.kiv").c_str());
    // The size is taken while the image still has type 32. The refused save that follows must
    // leave it as it is, so the type has to be checked before the existing file is opened for
    // writing.
    const auto size = fs::file_size(dir / "keep.kiv");
    k.kiv_handler_image_raw_type_set(img, 64);
    k.kiv_handler_image_save_to_file(img, path("keep.kiv").c_str());
    EXPECT_EQ(code(), -1);
    EXPECT_NE(text().find(u"The raw image type is not supported"), std::u16string::npos);
    EXPECT_EQ(fs::file_size(dir / "keep.kiv"), size);

    // Without an extension no format can be chosen, and the call gives up before it makes a file.
    k.kiv_handler_image_save_to_file(img, path("noext").c_str());
    EXPECT_NE(text().find(u"Could not detect the content type."), std::u16string::npos);
    EXPECT_FALSE(fs::exists(dir / "noext"));

    // The two formats are read by different code, so a missing file is reported differently: the
    // pad reader complains about too few bytes, the picture reader gives its file error.
    EXPECT_EQ(k.kiv_handler_image_load_from_file(h, path("missing.kiv").c_str()), nullptr);
    EXPECT_NE(text().find(u"could not read enough bytes"), std::u16string::npos);
    EXPECT_EQ(k.kiv_handler_image_load_from_file(h, path("missing.png").c_str()), nullptr);
    EXPECT_EQ(code(), 0x10000000 + 3); // qel_cimg's file error
}

// A file name reaches the host as the engine writes it: its UTF-8, byte for
// byte, so a surrogate pair and U+FFFD name their own files, for both kinds
// of file; a name with an unpaired surrogate, which has no UTF-8 form, is
// refused by every export that takes a file name, instead of reaching the
// file of U+FFFD.
TEST_F(KivHandler, FileNamesReachTheHostByteForByte)
{
    // With raw type 32 the image can be saved in the pad format and as PNG alike, so one image
    // serves all the names below.
    auto img = k.kiv_handler_image_create_empty(h, 4, 2, argb(255, 9, 8, 7));
    k.kiv_handler_image_raw_type_set(img, 32);
    // Joining the folder with an empty name leaves the separator at the end, so the UTF-16 names
    // can simply be appended.
    const std::u16string folder = path("");
    // clang-format off
    const struct {
        std::u16string name;
        std::string bytes;
    } written[] = {
        {u"\xFFFD.png", "\xEF\xBF\xBD.png"},
        {u"\U0001F600.png", "\xF0\x9F\x98\x80.png"},
        {u"\xFFFD.kiv", "\xEF\xBF\xBD.kiv"},
        {u"\U0001F600.kiv", "\xF0\x9F\x98\x80.kiv"},
    };
    // clang-format on
    for (const auto& w : written) {
        SCOPED_TRACE(w.bytes);
        k.kiv_handler_image_save_to_file(img, (folder + w.name).c_str());
        EXPECT_EQ(code(), 0) << std::string(text().begin(), text().end());
        // The file is looked up by the raw bytes of its name. U+1F600 is two units in UTF-16 and
        // must become the one four-byte sequence F0 9F 98 80, not two encoded halves.
        EXPECT_TRUE(fs::exists(dir / w.bytes));
        auto back = k.kiv_handler_image_load_from_file(h, (folder + w.name).c_str());
        ASSERT_NE(back, nullptr);
        kiv_point_t size{};
        k.kiv_handler_image_get_size(back, &size);
        EXPECT_EQ(size.x, 4);
        k.kiv_handler_image_delete(back);
    }
    const std::u16string refused = u"\" cannot name a host file: it holds \\ud800, an unpaired surrogate, which "
                                   u"has no UTF-8 form";
    // clang-format off
    const struct {
        // Saving returns nothing, so a refusal is seen in the error code; loading shows it by
        // returning null.
        const char* what;
        std::u16string name; // in the folder
        std::function<bool(const std::u16string&)> call; // true: it refused
    } calls[] = {
        {"save .png", u"\xD800.png",
         [&](const std::u16string& n) { k.kiv_handler_image_save_to_file(img, n.c_str()); return code() == 17; }},
        {"save .kiv", u"\xD800.kiv",
         [&](const std::u16string& n) { k.kiv_handler_image_save_to_file(img, n.c_str()); return code() == 17; }},
        {"load .png", u"\xD800.png",
         [&](const std::u16string& n) { return k.kiv_handler_image_load_from_file(h, n.c_str()) == nullptr; }},
        {"load .kiv", u"\xD800.kiv",
         [&](const std::u16string& n) { return k.kiv_handler_image_load_from_file(h, n.c_str()) == nullptr; }},
    };
    // clang-format on
    for (const auto& c : calls) {
        SCOPED_TRACE(c.what);
        k.kiv_handler_last_error_code_reset(h);
        EXPECT_TRUE(c.call(folder + c.name));
        EXPECT_EQ(code(), 17);
        std::u16string shown = folder + c.name;
        shown.replace(shown.size() - 5, 1, u"\\ud800");
        EXPECT_EQ(text(), u"The file name \"" + shown + refused);
    }
    // no file came of the refused names
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);
}

// A save writes a whole file as the engine does: a link stays and its file
// (made where the link leads nowhere) takes the image, a FIFO is refused and
// stays, and names up to 255 bytes are saved, for both kinds of file.
TEST_F(KivHandler, SavesKeepLinksAndNodesAndTakeLongNames)
{
    auto img = k.kiv_handler_image_create_empty(h, 4, 2, argb(255, 9, 8, 7));
    k.kiv_handler_image_raw_type_set(img, 32);
    fs::create_directory(dir / "real");
    // Narrows the error text for messages and searches; each unit becomes one char, which suits
    // the ASCII texts compared here.
    const auto said = [&] {
        const std::u16string t = text();
        return std::string(t.begin(), t.end());
    };
    for (const std::string extension : {".kiv", ".png"}) {
        SCOPED_TRACE(extension);
        // The last error stays until the next failure: a save is judged by
        // the file it leaves.
        k.kiv_handler_image_save_to_file(img, path("reference" + extension).c_str());
        // The plain save is what everything else is measured against, so a failure here ends the
        // test.
        ASSERT_TRUE(fs::exists(dir / ("reference" + extension))) << said();
        // The bytes of an ordinary save. The saves through links and under long names must produce
        // the same bytes, which also shows that no part of the old content is left over.
        const std::string reference = [&] {
            std::ifstream in(dir / ("reference" + extension), std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }();
        const auto content = [&](const std::string& name) {
            std::ifstream in(dir / name, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        };
        struct link_t {
            std::string link;
            std::string target; // relative to the link's folder
            std::string file;   // the file that takes the image
        };
        // clang-format off
        const link_t links[] = {
            {"link" + extension, "real/old" + extension, "real/old" + extension}, // an existing file
            {"dangling" + extension, "real/new" + extension, "real/new" + extension},
            {"chain" + extension, "dangling" + extension, "real/new" + extension},
        };
        // clang-format on
        std::ofstream(dir / ("real/old" + extension)) << "old";
        // The cases build on one another. The target of "link" exists and gets replaced.
        // "real/new" does not exist, so "dangling" leads nowhere and the save makes the file.
        // Removing it at the end of the round makes "dangling" lead nowhere again, so "chain"
        // reaches a missing file through two links.
        for (const link_t& link : links) {
            SCOPED_TRACE(link.link);
            fs::create_symlink(link.target, dir / link.link);
            k.kiv_handler_image_save_to_file(img, path(link.link).c_str());
            // A save that wrote a new file and renamed it over the given name would turn the link
            // into a regular file, and this check would fail.
            EXPECT_TRUE(fs::is_symlink(dir / link.link));
            EXPECT_EQ(content(link.file), reference);
            fs::remove(dir / link.file);
        }
        ASSERT_EQ(::mkfifo((dir / ("pipe" + extension)).c_str(), 0600), 0);
        fs::create_symlink("pipe" + extension, dir / ("to-pipe" + extension));
        // Once by its own name and once through a link: the message has to name the path that was
        // asked for, while the link's target is what gets examined.
        for (const std::string& name : {"pipe" + extension, "to-pipe" + extension}) {
            // Both FIFO names record errors of the same kind. Recording another one in between
            // makes sure that the text checked below comes from the save that follows.
            k.kiv_handler_image_save_to_file(img, path("noext").c_str()); // a failure of another kind first
            k.kiv_handler_image_save_to_file(img, path(name).c_str());
            EXPECT_NE(code(), 0);
            const std::string p = (dir / name).string();
            EXPECT_NE(said().find("could not write " + p + ": It is a FIFO, not a regular file"), std::string::npos)
                << said();
            struct stat st {};
            // lstat looks at the entry itself, so it sees whether the FIFO still stands under its
            // name or was replaced by a regular file.
            ASSERT_EQ(::lstat((dir / ("pipe" + extension)).c_str(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        }
        // The lengths include the extension: for 255 the name is 251 times "n" and four more
        // characters. 255 bytes is the usual Linux limit for one name, so a save that adds a
        // suffix to the name for a temporary file has no room for it here.
        for (const std::size_t length : {248, 249, 250, 255}) {
            const std::string name = std::string(length - extension.size(), 'n') + extension;
            k.kiv_handler_image_save_to_file(img, path(name).c_str());
            EXPECT_EQ(content(name), reference) << length;
            fs::remove(dir / name);
        }
    }
    // Each link's file was removed after its check, so whatever is still in this folder would be a
    // leftover of a save.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir / "real"))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
}

// A FIFO that nobody writes, or a device, is refused at once with what it
// is, whatever the content type; a load that waited for a writer would block
// for good, so the test lets such a wait go after 3 s.
TEST_F(KivHandler, LoadingAFifoOrADeviceIsRefused)
{
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& name : {std::string("pipe"), std::string("pipe.kiv"), std::string("pipe.png")}) {
        SCOPED_TRACE(name);
        // The first name is the FIFO itself, without an extension. The other two are links to it,
        // which add a content type without needing a second FIFO.
        if (name != "pipe") fs::create_symlink(fifo, dir / name);
        std::promise<kiv_handler_image_handle_t> loaded;
        std::future<kiv_handler_image_handle_t> image = loaded.get_future();
        // The load runs on its own thread because opening a FIFO for reading blocks until someone
        // opens it for writing, and the test has to be able to end such a wait.
        std::thread load([&] { loaded.set_value(k.kiv_handler_image_load_from_file(h, path(name).c_str())); });
        const bool ended = image.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
        EXPECT_TRUE(ended);
        if (!ended) {
            // Opening the other end lets a blocked reader go on, and closing it gives the reader
            // the end of the file. O_NONBLOCK keeps this open from blocking in turn: without a
            // reader it fails at once, and there is nothing to close.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        // Joined before the checks, since the thread uses references to this round's variables and
        // the error text is written by its call.
        load.join();
        EXPECT_EQ(image.get(), nullptr);
        const std::string p = (dir / name).string();
        // The text names the path as given, so for the links it is the link's name and not that of
        // the FIFO.
        EXPECT_EQ(text(), u"\"" + std::u16string(p.begin(), p.end()) + u"\" is a FIFO, not a regular file");
        EXPECT_NE(code(), 0);
    }
    EXPECT_EQ(k.kiv_handler_image_load_from_file(h, u"/dev/zero"), nullptr);
    EXPECT_EQ(text(), u"\"/dev/zero\" is a character device, not a regular file");
}

TEST_F(KivHandler, LogLevelsAndDeletion)
{
    // Level 4 lies above the error level, so even the failing call below must log nothing. SetUp
    // already filled the log, hence the clearing after it.
    k.kiv_handler_log_level_minimum_set(h, 4);
    log.lines.clear();
    k.kiv_handler_image_create(h, 1, 1, nullptr); // records an error: its WARNING is silent too
    EXPECT_TRUE(log.lines.empty());
    k.kiv_handler_log_level_minimum_set(h, 0);
    auto a = k.kiv_handler_image_create_empty(h, 1, 1, argb(0, 0, 0, 0));
    auto b = k.kiv_handler_image_create_empty(h, 1, 1, argb(0, 0, 0, 0));
    auto c = k.kiv_handler_image_create_empty(h, 1, 1, argb(0, 0, 0, 0));
    (void)a, (void)b, (void)c;
    // Without a callback the handler stays usable; the fill below works and its lines go nowhere.
    // The log is cleared after this call, as the call may still log through the old callback.
    k.kiv_handler_log_handler_set(h, nullptr, 0);
    log.lines.clear();
    k.kiv_handler_image_fill(a, argb(0, 0, 0, 0));
    EXPECT_TRUE(log.lines.empty());
    k.kiv_handler_log_handler_set(h, &log_t::callback, reinterpret_cast<uintptr_t>(&log));
    log.lines.clear();
    k.kiv_handler_delete(h);
    // Keeps TearDown from handing the deleted handle to the library a second time.
    h = nullptr;
    int deleting = 0, remaining = 0;
    for (const auto& l : log.lines) {
        // The last line of each image ends in "deleting", eight characters. Three images were made
        // and not deleted, so three such lines come from the handler's delete. The failed creation
        // above left none behind, or there would be four.
        if (l.second.size() >= 8 && l.second.compare(l.second.size() - 8, 8, u"deleting") == 0) ++deleting;
        if (l.second.find(u"deleting remaining images") != std::u16string::npos) ++remaining;
    }
    EXPECT_EQ(deleting, 3);
    EXPECT_EQ(remaining, 1);
}

// The line of each export that hands out an image names the handle as the
// host gets it ("returning: 0x55..."), with one "0x"; a reset of the last
// error logs its recording at WARNING, as an error's recording does.
TEST_F(KivHandler, TheLogNamesHandedOutImagesAndWarnsOfEachRecordedError)
{
    const kiv_colour_t colour = argb(255, 4, 5, 6);
    auto img = k.kiv_handler_image_create_empty(h, 2, 2, colour);
    ASSERT_NE(img, nullptr);
    // Saved once as the input for the two loading exports, so that every call in the table can
    // succeed.
    k.kiv_handler_image_save_to_file(img, path("a.png").c_str());
    const std::string png_file = (dir / "a.png").string();
    std::ifstream in(png_file, std::ios::binary);
    const std::vector<uint8_t> png{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(png.empty());
    using call_t = std::function<kiv_handler_image_handle_t()>;
    // clang-format off
    const std::pair<const char*, call_t> exports[] = {
        {"create", [&] { return k.kiv_handler_image_create(h, 1, 1, &colour); }},
        {"create_empty", [&] { return k.kiv_handler_image_create_empty(h, 1, 1, colour); }},
        {"load_from_file", [&] { return k.kiv_handler_image_load_from_file(h, path("a.png").c_str()); }},
        {"load_from_buffer", [&] {
             return k.kiv_handler_image_load_from_buffer(h, u".png", png.data(), static_cast<uint32_t>(png.size()));
         }},
    };
    // clang-format on
    for (const auto& [name, call] : exports) {
        SCOPED_TRACE(name);
        log.lines.clear();
        const kiv_handler_image_handle_t image = call();
        ASSERT_NE(image, nullptr);
        // The handle is printed through a stream as a pointer, which with the GNU library gives
        // "0x" and lower-case digits. A line with a doubled prefix would not end in this text.
        std::ostringstream handle;
        handle << "returning: " << static_cast<const void*>(image);
        const std::string line = handle.str();
        EXPECT_TRUE(log.has_suffix(std::u16string(line.begin(), line.end()))) << line;
    }

    // Records an error, so that the reset below has something to replace.
    k.kiv_handler_image_create(h, 1, 1, nullptr);
    ASSERT_EQ(code(), KIV_INVALID_VALUE);
    log.lines.clear();
    k.kiv_handler_last_error_code_reset(h);
    EXPECT_EQ(code(), KIV_NO_ERROR);
    std::vector<std::pair<uint32_t, std::u16string>> warnings;
    // Other lines of the reset are logged at lower levels; filtering them out leaves the one
    // warning that the recording itself must give.
    for (const auto& line : log.lines)
        if (line.first >= static_cast<uint32_t>(KHLL_WARNING)) warnings.push_back(line);
    ASSERT_EQ(warnings.size(), 1u);
    const auto& [level, text] = warnings[0];
    EXPECT_EQ(level, static_cast<uint32_t>(KHLL_WARNING));
    // The expected text ends with a space because the place for the error's message follows it,
    // and a reset has no message.
    EXPECT_TRUE(text.ends_with(u"recording error [NO_ERROR[0]] ")) << std::string(text.begin(), text.end());
}

// The text of a refused handle that is not live, as the library writes it.
std::u16string not_live_text(const char* function, const void* handle, bool image)
{
    // Written with the same stream formatting of a pointer that the library uses, so the whole
    // text can be compared. An image's text mentions its handler as well, since deleting the
    // handler ends the images too.
    std::ostringstream text;
    text << function << ": the " << (image ? "image" : "handler") << " handle " << handle
         << " is not live: it was deleted" << (image ? " (or its handler was)" : "")
         << ", or never given out by this library";
    const std::string narrow = text.str();
    return {narrow.begin(), narrow.end()};
}

// Deleted and unknown handles answer the neutral value and a handle error
// (code 1 for a handler, 2 for an image) that names the call and the handle;
// they are never followed (the sanitizers see any use of freed memory).
TEST_F(KivHandler, HandlesThatAreNotLiveAreRefused)
{
    log_t other_log;
    auto other = k.kiv_handler_create(&log_t::callback, reinterpret_cast<uintptr_t>(&other_log), 0);
    ASSERT_NE(other, nullptr);
    auto kept = k.kiv_handler_image_create_empty(other, 2, 2, argb(255, 1, 2, 3));
    auto gone = k.kiv_handler_image_create_empty(h, 2, 2, argb(255, 1, 2, 3));
    auto img = k.kiv_handler_image_create_empty(h, 2, 2, argb(255, 1, 2, 3));
    ASSERT_NE(kept, nullptr);
    ASSERT_NE(gone, nullptr);
    // The three kinds of dead image handle are set up here: `gone` is deleted by itself, `kept`
    // goes with its handler, and the address of `unknown` was not handed out by the library at
    // all.
    k.kiv_handler_image_delete(gone);
    k.kiv_handler_delete(other);
    int unknown = 0;

    // a double delete of a handler, calls on it afterwards
    k.kiv_handler_delete(other);
    // A dead handler has no object to hold an error, so the library answers with the refusal
    // recorded for that handle. Reading the code does not replace it: the text on the next line
    // still names the delete.
    EXPECT_EQ(k.kiv_handler_last_error_code_get(other), 1);
    EXPECT_EQ(k.kiv_handler_last_error_text_get(other), not_live_text("kiv_handler_delete", other, false));
    // A new refusal on the same handle takes the place of the earlier one, so from here the text
    // names this call and no longer the delete.
    EXPECT_EQ(k.kiv_handler_image_create_empty(other, 1, 1, argb(0, 0, 0, 0)), nullptr);
    EXPECT_EQ(k.kiv_handler_last_error_text_get(other), not_live_text("kiv_handler_image_create_empty", other, false));
    EXPECT_EQ(k.kiv_handler_image_load_from_buffer(&unknown, u".png", content_bytes(), 4), nullptr);
    EXPECT_EQ(k.kiv_handler_last_error_code_get(&unknown), 1);
    EXPECT_EQ(k.kiv_handler_last_error_text_get(&unknown),
              not_live_text("kiv_handler_image_load_from_buffer", &unknown, false));

    // images deleted, deleted with their handler, or never given out
    struct Case {
        std::function<void()> call;
        const char* function;
        const void* handle;
    };
    // The values 7 and 9 are marks: a refused call must leave the caller's memory as it was, which
    // is checked after the loop.
    kiv_point_t size{7, 7};
    kiv_colour_t colour{9, 9, 9, 9};
    uint8_t bytes[8] = {};
    const Case cases[] = {
        {[&] { k.kiv_handler_image_fill(gone, argb(0, 0, 0, 0)); }, "kiv_handler_image_fill", gone},
        {[&] { k.kiv_handler_image_delete(gone); }, "kiv_handler_image_delete", gone},
        {[&] { k.kiv_handler_image_get_size(kept, &size); }, "kiv_handler_image_get_size", kept},
        {[&] {
             k.kiv_handler_image_pixel_get(kept, {0, 0}, &colour);
         },
         "kiv_handler_image_pixel_get", kept},
        {[&] { EXPECT_EQ(k.kiv_handler_image_raw_type_get(gone), 0xFFFFFFFFu); }, "kiv_handler_image_raw_type_get",
         gone},
        {[&] { EXPECT_EQ(k.kiv_handler_image_save_to_buffer(kept, u".png", bytes, 8), 0u); },
         "kiv_handler_image_save_to_buffer", kept},
        {[&] { EXPECT_EQ(k.kiv_handler_image_get_next_image(&unknown), nullptr); }, "kiv_handler_image_get_next_image",
         &unknown},
        {[&] {
             k.kiv_handler_image_draw(&unknown, img, {0, 0, 1, 1}, {0, 0});
         },
         "kiv_handler_image_draw", &unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        c.call();
        // Handles are kept as pointers to const in the table, while the export takes a plain
        // pointer; the object behind it is not touched. Code 2 marks a dead image handle and 1 a
        // dead handler.
        EXPECT_EQ(k.kiv_handler_last_error_code_get(const_cast<void*>(c.handle)), 2);
        EXPECT_EQ(k.kiv_handler_last_error_text_get(const_cast<void*>(c.handle)),
                  not_live_text(c.function, c.handle, true));
    }
    EXPECT_EQ(size.x, 7);
    EXPECT_EQ(colour.a, 9);
    // the live handler keeps its own last error; a deleted source is refused in it
    EXPECT_EQ(code(), 0);
    // The destination is live here, so the refusal is an ordinary argument error of its handler,
    // with code 17 and without the handle's number, and not a handle error.
    k.kiv_handler_image_draw(img, gone, {0, 0, 1, 1}, {0, 0});
    EXPECT_EQ(code(), 17);
    EXPECT_EQ(text(), u"source_image is not a live image: it was deleted, or never given out");
    // After a refused call the image still works: the size 2 replaces the mark 7.
    k.kiv_handler_image_get_size(img, &size);
    EXPECT_EQ(size.x, 2);
}

// A log callback may delete the handler, or the image, that the call being
// logged works on: the call ends with what it holds, the handles are refused
// from then on, and the memory goes when the call returns.
struct deleting_log_t {
    // The handles to delete are filled in by the test, one of the two per case, and a null one is
    // left alone. An empty trigger means that nothing is deleted, which is the state before the
    // test arms the object and after it has fired.
    const api_t* k = nullptr;
    std::u16string trigger; // the line that deletes
    kiv_handler_handle_t handler = nullptr;
    kiv_handler_image_handle_t image = nullptr;
    int deletes = 0;
    static void callback(uintptr_t user, uint32_t, const char16_t* text)
    {
        auto* self = reinterpret_cast<deleting_log_t*>(user);
        // The trigger is looked for anywhere in the line, so a short one such as "enter" fires on
        // the first line of the call under test.
        if (self->trigger.empty() || std::u16string_view(text).find(self->trigger) == std::u16string_view::npos) return;
        // Once: the delete logs lines of its own.
        self->trigger.clear();
        ++self->deletes;
        if (self->image != nullptr) self->k->kiv_handler_image_delete(self->image);
        if (self->handler != nullptr) self->k->kiv_handler_delete(self->handler);
    }
};

// Each case makes a handler and an image, arms the callback, runs one call during which its own
// object is deleted, and then checks that both handles answer as they should. The expected results
// inside the table are those of a call that was overtaken: an image creation returns null, and
// reading an error code still gives 0.
TEST(KivHandlerLibrary, DeletingInsideItsOwnLogCallback)
{
    const api_t& k = api();
    struct Case {
        const char* name;
        std::u16string trigger;
        bool delete_image; // else the handler
        std::function<void(kiv_handler_handle_t, kiv_handler_image_handle_t)> call;
        int32_t handler_code = 0; // the handler's last error afterwards, when it stays
    };
    kiv_point_t size{};
    const Case cases[] = {
        {"handler during a fill", u"enter", false,
         [&](auto, auto image) { k.kiv_handler_image_fill(image, argb(255, 9, 9, 9)); }},
        {"handler during a size read", u"enter", false,
         [&](auto, auto image) { k.kiv_handler_image_get_size(image, &size); }},
        {"handler during its own delete", u"deleting remaining images", false,
         [&](auto handler, auto) { k.kiv_handler_delete(handler); }},
        {"handler while an image is made", u"filling the content", false,
         [&](auto handler, auto) {
             EXPECT_EQ(k.kiv_handler_image_create_empty(handler, 3, 3, argb(0, 0, 0, 0)), nullptr);
         }},
        {"handler while its error code is read", u"returning: ", false,
         [&](auto handler, auto) { EXPECT_EQ(k.kiv_handler_last_error_code_get(handler), 0); }},
        {"image during a fill", u"enter", true,
         [&](auto, auto image) { k.kiv_handler_image_fill(image, argb(255, 9, 9, 9)); }},
        {"image during its own delete", u"deleting image", true,
         [&](auto, auto image) { k.kiv_handler_image_delete(image); }},
        // the source is looked up after the first log line: it is gone by then
        {"image drawn into itself", u"enter", true,
         [&](auto, auto image) {
             k.kiv_handler_image_draw(image, image, {0, 0, 2, 2}, {1, 1});
         },
         17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        deleting_log_t log;
        log.k = &k;
        // The trigger is still empty at this point, so the lines logged by creating the handler
        // and the image do not set off the delete.
        auto handler = k.kiv_handler_create(&deleting_log_t::callback, reinterpret_cast<uintptr_t>(&log), 0);
        ASSERT_NE(handler, nullptr);
        auto image = k.kiv_handler_image_create_empty(handler, 4, 4, argb(255, 1, 1, 1));
        ASSERT_NE(image, nullptr);
        // Arming comes last, after both handles exist. The first matching line from here on
        // belongs to the call being tested.
        log.trigger = c.trigger;
        (c.delete_image ? log.image : log.handler) = c.delete_image ? image : handler;
        c.call(handler, image);
        // Shows that the trigger text did appear. If the library's log lines were reworded, the
        // case would otherwise pass without having deleted anything.
        EXPECT_EQ(log.deletes, 1);
        // the deleted handle is refused from then on
        kiv_point_t after{5, 5};
        // In both kinds of case the image is dead now, by itself or with its handler, so the mark
        // 5 stays and the image's handle gives code 2.
        k.kiv_handler_image_get_size(image, &after);
        EXPECT_EQ(after.x, 5);
        EXPECT_EQ(k.kiv_handler_last_error_code_get(image), 2);
        // When just the image was deleted, the handler is still live and has to be freed here. Its
        // last error is 0, except after drawing an image into itself, where the missing source was
        // recorded as 17.
        if (c.delete_image) {
            EXPECT_EQ(k.kiv_handler_last_error_code_get(handler), c.handler_code);
            k.kiv_handler_delete(handler);
        } else {
            // The handler itself was deleted by the callback, so it is not deleted again; a
            // refused call and the handler code 1 confirm that it is gone.
            EXPECT_EQ(k.kiv_handler_image_create_empty(handler, 1, 1, argb(0, 0, 0, 0)), nullptr);
            EXPECT_EQ(k.kiv_handler_last_error_code_get(handler), 1);
        }
    }
}

// A log callback that, for every line but those of its own calls, makes an
// image of 1 x 1 on its handler and deletes it. No other call works on that
// image, so it goes at once, whatever call on the handler logged the line:
// the call still returns.
struct churning_log_t {
    const api_t* k = nullptr;
    kiv_handler_handle_t handler = nullptr; // 0: the callback only counts
    std::atomic<bool> stop{false};          // the call did not return in time
    // Set while the callback's own create and delete are running. Both log through this callback
    // again, and without the flag each of these lines would make another image without end.
    bool inside = false;
    long lines = 0;
    long remaining = 0; // "deleting remaining images" lines
    // A freed address may be handed out again, so the set can hold fewer entries than images were
    // made. It serves for asking every handle afterwards, not for counting.
    std::set<kiv_handler_image_handle_t> made;
    static void callback(uintptr_t user, uint32_t, const char16_t* text)
    {
        auto* self = reinterpret_cast<churning_log_t*>(user);
        ++self->lines;
        // A line is "FILE: ROUTINE[LINE] TEXT".
        if (std::u16string_view(text).ends_with(u"] deleting remaining images")) ++self->remaining;
        // Counting above goes on in every state; making images stops when the callback is nested,
        // not yet armed, or told to stop.
        if (self->inside || self->handler == nullptr || self->stop) return;
        self->inside = true;
        if (auto image = self->k->kiv_handler_image_create_empty(self->handler, 1, 1, argb(255, 1, 2, 3))) {
            self->made.insert(image);
            self->k->kiv_handler_image_delete(image);
        }
        self->inside = false;
    }
};

TEST(KivHandlerLibrary, ImagesMadeAndDeletedByTheLogCallbackAreFreedAndTheCallReturns)
{
    const api_t& k = api();
    struct Case {
        const char* name;
        std::function<void(kiv_handler_handle_t, kiv_handler_image_handle_t)> call;
        uint32_t raw_type; // of the call's image afterwards, 0xFFFFFFFF when it is deleted
    };
    const Case cases[] = {
        {"raw type set", [&](auto, auto image) { k.kiv_handler_image_raw_type_set(image, 16); }, 16},
        {"fill", [&](auto, auto image) { k.kiv_handler_image_fill(image, argb(255, 9, 9, 9)); }, 64},
        {"error code read", [&](auto handler, auto) { EXPECT_EQ(k.kiv_handler_last_error_code_get(handler), 0); }, 64},
        {"image delete", [&](auto, auto image) { k.kiv_handler_image_delete(image); }, 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        churning_log_t log;
        log.k = &k;
        // log.handler is still null while the handler and its image are made, so the callback just
        // counts during that time.
        auto handler = k.kiv_handler_create(&churning_log_t::callback, reinterpret_cast<uintptr_t>(&log), 0);
        ASSERT_NE(handler, nullptr);
        auto image = k.kiv_handler_image_create_empty(handler, 2, 2, argb(255, 1, 1, 1));
        ASSERT_NE(image, nullptr);
        log.handler = handler;
        // A hang guard: a call that has not returned after 30 s fails the
        // test, and the callback stops making images so that it can return.
        std::promise<void> returned;
        std::future<void> done = returned.get_future();
        // The call runs on its own thread, so that the test can notice a call that does not come
        // back and still print how far it got.
        std::thread worker([&] {
            c.call(handler, image);
            returned.set_value();
        });
        const bool in_time = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        // Set in every case before joining. It is atomic because the callback reads it on the
        // worker's thread while this thread writes it.
        log.stop = true;
        worker.join();
        EXPECT_TRUE(in_time) << "the call did not return; the callback ran " << log.lines << " times";
        // The checks below call the library again and log; with the handler cleared the callback
        // no longer makes images during them.
        log.handler = nullptr;
        // A loose upper bound: a handful of lines per call is expected, and a count in the
        // thousands would mean that the images made by the callback keep the call going.
        EXPECT_LT(log.lines, 1000);
        EXPECT_FALSE(log.made.empty());
        // every image the callback made is gone
        for (auto made : log.made) {
            kiv_point_t size{7, 7};
            k.kiv_handler_image_get_size(made, &size);
            EXPECT_EQ(size.x, 7);
            EXPECT_EQ(k.kiv_handler_last_error_code_get(made), 2);
        }
        // Tells whether the call did its work in spite of the callback: the new type 16, the
        // unchanged 64, or 0xFFFFFFFF, the answer for a deleted image.
        EXPECT_EQ(k.kiv_handler_image_raw_type_get(image), c.raw_type);
        k.kiv_handler_image_delete(image);
        k.kiv_handler_delete(handler);
        // The handler logs that line when it still has images to free at its delete. The test's
        // own image was deleted just before, so a count of 0 means that the callback's images are
        // all gone.
        EXPECT_EQ(log.remaining, 0);
    }
}

// A log callback that, for the first line of every call ("enter") and the
// last line of every image ("deleting"), while at most `depth` callbacks are
// under way on its thread (itself included), makes an image of 4 x 4 on its
// handler and deletes it. Those calls log through it in turn, so that deeper
// callbacks make and delete images during the calls of the outer ones, and
// during the frees of the images that a call's end lets go. It counts the
// images made and the frees ("deleting image: " lines of the handler).
struct nesting_log_t {
    const api_t* k = nullptr;
    kiv_handler_handle_t handler = nullptr; // 0: the callback only counts
    // With depth 1 just the outermost callback makes an image. With depth 2, the lines logged by
    // that create and delete make further images in their own callbacks, and so on; this bound is
    // what ends the recursion.
    int depth = 0;
    std::atomic<bool> stop{false}; // the call did not return in time
    int under_way = 0;
    long lines = 0;
    long made = 0;
    long freed = 0;
    long remaining = 0; // "deleting remaining images" lines
    std::set<kiv_handler_image_handle_t> handles;
    static void callback(uintptr_t user, uint32_t, const char16_t* text)
    {
        auto* self = reinterpret_cast<nesting_log_t*>(user);
        ++self->lines;
        // A view, so that the searches do not copy the text; the pointer is used during the
        // callback and not kept.
        const std::u16string_view line(text);
        // A line is "FILE: ROUTINE[LINE] TEXT".
        if (line.find(u"] deleting image: ") != std::u16string_view::npos) ++self->freed;
        if (line.ends_with(u"] deleting remaining images")) ++self->remaining;
        // The closing bracket belongs to the source prefix, so "enter" and "deleting" must be the
        // whole message. The line "deleting image: ..." does not match and is counted above
        // instead.
        const bool trigger = line.ends_with(u"] enter") || line.ends_with(u"] deleting");
        // Raised before the test below, so that a callback counts itself, and lowered at the end
        // on every path, as there is no return in between.
        ++self->under_way;
        if (trigger && self->handler != nullptr && !self->stop && self->under_way <= self->depth) {
            if (auto image = self->k->kiv_handler_image_create_empty(self->handler, 4, 4, argb(255, 4, 5, 6))) {
                ++self->made;
                self->handles.insert(image);
                self->k->kiv_handler_image_delete(image);
            }
        }
        --self->under_way;
    }
};

// Runs five calls at three depths, each with one thread and with four, which makes 30
// combinations. The threads share no handler; they check that the library's common bookkeeping of
// handles copes with several of them working at once.
TEST(KivHandlerLibrary, ImagesMadeAndDeletedByNestedLogCallbacksAreFreedOnceAndEveryCallReturns)
{
    const api_t& k = api();
    struct Call {
        const char* name;
        std::function<void(kiv_handler_handle_t, kiv_handler_image_handle_t)> call;
        bool deletes_image; // the call frees its own image too
    };
    // clang-format off
    const Call calls[] = {
        {"show", [&](auto, auto image) { k.kiv_handler_image_show(image); }, false},
        {"fill", [&](auto, auto image) { k.kiv_handler_image_fill(image, argb(255, 9, 9, 9)); }, false},
        {"draw from itself", [&](auto, auto image) { k.kiv_handler_image_draw(image, image, {0, 0, 1, 1}, {1, 1}); }, false},
        {"error code read", [&](auto handler, auto) { EXPECT_EQ(k.kiv_handler_last_error_code_get(handler), 0); }, false},
        {"image delete", [&](auto, auto image) { k.kiv_handler_image_delete(image); }, true},
    };
    // clang-format on
    for (const Call& c : calls) {
        for (const int depth : {1, 2, 3}) {
            for (const int threads : {1, 4}) {
                SCOPED_TRACE(std::string(c.name) + ", callbacks " + std::to_string(depth) + " deep, " +
                             std::to_string(threads) + " thread(s)");
                // Held through unique_ptr because the library keeps the address of `log`: growing
                // the vector moves the pointers, not the objects.
                struct Run {
                    nesting_log_t log;
                    kiv_handler_handle_t handler = nullptr;
                    kiv_handler_image_handle_t image = nullptr;
                    std::promise<void> returned;
                };
                std::vector<std::unique_ptr<Run>> runs;
                for (int t = 0; t < threads; ++t) {
                    auto run = std::make_unique<Run>();
                    run->log.k = &k;
                    run->log.depth = depth;
                    run->handler =
                        k.kiv_handler_create(&nesting_log_t::callback, reinterpret_cast<uintptr_t>(&run->log), 0);
                    ASSERT_NE(run->handler, nullptr);
                    run->image = k.kiv_handler_image_create_empty(run->handler, 2, 2, argb(255, 1, 1, 1));
                    ASSERT_NE(run->image, nullptr);
                    // The counters are set for the call alone, and the handler is filled in
                    // afterwards, so that making the handler and the image does not trigger the
                    // callback's own images.
                    run->log.freed = 0;
                    run->log.handler = run->handler;
                    runs.push_back(std::move(run));
                }
                // A hang guard: a call that has not returned 30 s after the
                // start fails the test, and the callbacks stop making images
                // so that it can return.
                std::vector<std::thread> workers;
                for (auto& run : runs) {
                    // The raw pointer is captured by value because `run` names another element in
                    // the next round. The objects themselves stay in `runs` until all workers are
                    // joined.
                    workers.emplace_back([&c, r = run.get()] {
                        c.call(r->handler, r->image);
                        r->returned.set_value();
                    });
                }
                // One fixed point in time for all threads. Waiting a further 30 s for each would
                // add up to two minutes with four threads that hang.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
                std::vector<bool> in_time;
                for (auto& run : runs)
                    in_time.push_back(run->returned.get_future().wait_until(deadline) == std::future_status::ready);
                // All logs are stopped before the first join, so that a hanging worker does not
                // hold up the join while another still makes images.
                for (auto& run : runs)
                    run->log.stop = true;
                for (auto& worker : workers)
                    worker.join();
                for (std::size_t t = 0; t < runs.size(); ++t) {
                    nesting_log_t& log = runs[t]->log;
                    SCOPED_TRACE("thread " + std::to_string(t));
                    EXPECT_TRUE(in_time[t]) << "the call did not return; the callback ran " << log.lines << " times";
                    log.handler = nullptr;
                    // Guards against a case that passes because the callback never found a
                    // triggering line.
                    EXPECT_GT(log.made, 0);
                    // every image made is freed, once, by the time the call returns
                    EXPECT_EQ(log.freed, log.made + (c.deletes_image ? 1 : 0)) << log.lines << " lines";
                    // Repeats are dropped by the set, as an address can be reused; the exact
                    // number is checked by the counters above, and this loop checks that each
                    // handle is now refused.
                    for (auto made : log.handles) {
                        kiv_point_t size{7, 7};
                        k.kiv_handler_image_get_size(made, &size);
                        EXPECT_EQ(size.x, 7);
                    }
                    // In the "image delete" case the image is already gone and this is a refused
                    // call without effect; in the others it frees the image, so that the handler
                    // has none left.
                    k.kiv_handler_image_delete(runs[t]->image);
                    k.kiv_handler_delete(runs[t]->handler);
                    EXPECT_EQ(log.remaining, 0);
                }
            }
        }
    }
}

TEST(KivHandlerLibrary, ExportsExactlyTheTwentySixNames)
{
    // -D lists the dynamic symbols, which are the ones dlsym can find, and --defined-only leaves
    // out those the library itself imports.
    FILE* nm = popen("nm -D --defined-only " KESTRUN_LIB_DIR "/libkiv_handler.so", "r");
    ASSERT_NE(nm, nullptr);
    std::vector<std::string> names;
    char line[512];
    while (fgets(line, sizeof line, nm) != nullptr) {
        std::string l = line;
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        // A line of nm holds address, type and name, so the name is what follows the last space.
        names.push_back(l.substr(l.rfind(' ') + 1));
    }
    pclose(nm);
    // Sorted here, so the list below has to be in the same byte order; a new name must be put at
    // its place and not at the end.
    std::sort(names.begin(), names.end());
    const std::vector<std::string> want = {"kiv_handler_create",
                                           "kiv_handler_delete",
                                           "kiv_handler_hello",
                                           "kiv_handler_image_create",
                                           "kiv_handler_image_create_empty",
                                           "kiv_handler_image_delete",
                                           "kiv_handler_image_draw",
                                           "kiv_handler_image_draw_rectangle",
                                           "kiv_handler_image_fill",
                                           "kiv_handler_image_get_next_image",
                                           "kiv_handler_image_get_size",
                                           "kiv_handler_image_load_from_buffer",
                                           "kiv_handler_image_load_from_file",
                                           "kiv_handler_image_pixel_get",
                                           "kiv_handler_image_pixel_set",
                                           "kiv_handler_image_raw_type_get",
                                           "kiv_handler_image_raw_type_set",
                                           "kiv_handler_image_save_to_buffer",
                                           "kiv_handler_image_save_to_file",
                                           "kiv_handler_image_set_next_image",
                                           "kiv_handler_image_show",
                                           "kiv_handler_last_error_code_get",
                                           "kiv_handler_last_error_code_reset",
                                           "kiv_handler_last_error_text_get",
                                           "kiv_handler_log_handler_set",
                                           "kiv_handler_log_level_minimum_set"};
    EXPECT_EQ(names, want);
}

// The CRC-32 of PNG chunks (and zip), bit by bit.
uint32_t crc32_of(const std::string& bytes)
{
    // Starts from all ones and is inverted at the end, as the PNG standard asks; each byte goes in
    // from its lowest bit.
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        // 0u - (crc & 1u) is all ones when the lowest bit is set and 0 otherwise, so the
        // polynomial is applied without a branch. The mask uses the value from before the shift.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string file_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // The extra braces pass both iterators to the string's constructor. A file that cannot be
    // opened gives an empty string, which the callers notice through later assertions.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Broken pictures made by ImageMagick: the last error text is the cause in
// one line (libpng's or libjpeg's own message), the same from a file and
// from a buffer, without a path; the code stays qel_cimg's file error.
TEST_F(KivHandler, BrokenPicturesNameTheirCause)
{
    // Both pictures come from one source; a failure of convert ends the test, since every case
    // below is cut out of their bytes.
    const fs::path png = dir / "pic.png", jpeg = dir / "pic.jpg";
    ASSERT_EQ(std::system(("convert -size 64x48 plasma:fractal -seed 7 " + png.string() + " 2>/dev/null").c_str()), 0);
    ASSERT_EQ(std::system(("convert " + png.string() + " -quality 90 " + jpeg.string()).c_str()), 0);
    const std::string png_bytes = file_bytes(png), jpeg_bytes = file_bytes(jpeg);
    // The second byte of the zlib stream in IDAT flipped, the chunk's CRC made
    // to fit: only the compressed data is wrong.
    std::string bad_header = png_bytes;
    // A PNG chunk is a four-byte length, a four-byte type, the data and a four-byte CRC. This is
    // the position of the first data chunk's type, so its length lies in the four bytes before it.
    const std::size_t idat = bad_header.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i)
        length = length << 8 | static_cast<unsigned char>(bad_header[idat - 4 + i]);
    // Makes sure that the whole chunk with its CRC lies inside the file before bytes at computed
    // positions are changed.
    ASSERT_LT(idat + 4 + length + 4, bad_header.size());
    // The data starts at idat + 4, so this is its second byte. The first two bytes of a zlib
    // stream, read as one number, must be a multiple of 31; changing the number by 1 breaks that,
    // and inflating stops at the header.
    bad_header[idat + 5] ^= 0x01;
    // The CRC covers the type and the data but not the length, hence 4 + length bytes from the
    // type on. It is written back with the highest byte first; with the old CRC the reader would
    // report that instead of the bad header.
    const uint32_t crc = crc32_of(bad_header.substr(idat, 4 + length));
    for (int i = 0; i < 4; ++i)
        bad_header[idat + 4 + length + i] = static_cast<char>(crc >> (24 - 8 * i));

    // The 12 bytes taken off in the second case are the closing IEND chunk: length, type and CRC
    // without data. The JPEG without a frame is the start marker followed directly by the end
    // marker.
    struct {
        const char* name;
        std::string bytes;
        std::u16string want;
    } cases[] = {
        {"png cut in its data", png_bytes.substr(0, png_bytes.size() / 2), u"unexpected end of file"},
        {"png without its end", png_bytes.substr(0, png_bytes.size() - 12), u"unexpected end of file"},
        {"png with a wrong zlib header", bad_header, u"IDAT: incorrect header check"},
        {"jpeg cut in its data", jpeg_bytes.substr(0, jpeg_bytes.size() / 2), u"unexpected end of file"},
        {"jpeg without its frame", jpeg_bytes.substr(0, 2) + std::string("\xFF\xD9", 2),
         u"JPEG datastream contains no image"},
        {"neither", "hello, world", u"not a PNG or JPEG file"},
    };
    for (const auto& c : cases) {
        // The first letter of the case's name picks the extension, so a new case for JPEG has to
        // start with "j"; "neither" is tried as a PNG.
        const fs::path file = dir / (std::string(c.name) + (c.name[0] == 'j' ? ".jpg" : ".png"));
        std::ofstream(file, std::ios::binary) << c.bytes;
        EXPECT_EQ(k.kiv_handler_image_load_from_file(h, path(file.filename().string()).c_str()), nullptr) << c.name;
        EXPECT_EQ(text(), c.want) << c.name;
        // Content that is no known picture has a code of its own; all the broken pictures share
        // the file error.
        EXPECT_EQ(code(), c.want == u"not a PNG or JPEG file" ? 0x10000004 : 0x10000003) << c.name;
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
        EXPECT_EQ(k.kiv_handler_image_load_from_buffer(h, c.name[0] == 'j' ? u".jpg" : u".png", bytes,
                                                       static_cast<uint32_t>(c.bytes.size())),
                  nullptr)
            << c.name;
        EXPECT_EQ(text(), c.want) << c.name;
    }
    // The whole pictures load.
    EXPECT_NE(k.kiv_handler_image_load_from_file(h, path("pic.png").c_str()), nullptr);
    EXPECT_NE(k.kiv_handler_image_load_from_file(h, path("pic.jpg").c_str()), nullptr);
}

// A JPEG whose data can not hold the picture it declares is refused, as a
// PNG is: a small file that declares a huge picture before the decoder and
// the rows take its memory (baseline and progressive), and a scan whose data
// ends at a marker before its blocks do, which libjpeg alone would fill up
// grey. Whole pictures load, baseline and progressive with the same pixels.
// From a file and from a buffer alike.
TEST_F(KivHandler, JpegsWhoseDataCanNotHoldTheirPictureAreRefused)
{
    // The baseline and the progressive file are made from the same PNG at the same quality, which
    // the pixel comparison at the end depends on.
    const fs::path png = dir / "pic.png", baseline = dir / "baseline.jpg", progressive = dir / "progressive.jpg";
    ASSERT_EQ(std::system(("convert -size 64x48 plasma:fractal -seed 7 " + png.string() + " 2>/dev/null").c_str()), 0);
    ASSERT_EQ(std::system(("convert " + png.string() + " -quality 90 " + baseline.string()).c_str()), 0);
    ASSERT_EQ(std::system(("convert " + png.string() + " -quality 90 -interlace JPEG " + progressive.string()).c_str()),
              0);
    const std::string whole = file_bytes(baseline);
    const std::string bomb = e2e::ForgedJpeg(8000, 8000, 100, false);
    const std::u16string too_short = u"a file of 240 bytes can not hold the 8000 x 8000 pixels it declares";
    // The expected text names 240 bytes, so a change in the forged file's length is caught here
    // and not as a puzzling difference between two messages.
    ASSERT_EQ(bomb.size(), 240u);
    const std::u16string premature = u"Corrupt JPEG data: premature end of data segment";
    struct {
        const char* name;
        std::string bytes;
        std::u16string want;
        int32_t code;
    } cases[] = {
        {"8000 x 8000 in 240 bytes", bomb, too_short, 0x10000010},
        {"8000 x 8000 progressive in 240 bytes", e2e::ForgedJpeg(8000, 8000, 100, true), too_short, 0x10000010},
        {"a block short", e2e::ForgedJpeg(64, 64, 15, false), premature, 0x10000003},
        {"a block short, progressive", e2e::ForgedJpeg(64, 64, 7, true), premature, 0x10000003},
        {"cut, with its end marker", whole.substr(0, whole.size() * 2 / 3) + "\xFF\xD9", premature, 0x10000003},
        {"cut", whole.substr(0, whole.size() * 2 / 3), u"unexpected end of file", 0x10000003},
    };
    // The first two cases declare 64 million pixels in 240 bytes and must fail by their size
    // alone. The forged 64 x 64 pictures have one block fewer than the complete ones further down:
    // 15 instead of 16, and 7 instead of 8 for the progressive one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        e2e::WriteFile(dir / "case.jpg", c.bytes);
        EXPECT_EQ(k.kiv_handler_image_load_from_file(h, path("case.jpg").c_str()), nullptr);
        EXPECT_EQ(text(), c.want);
        EXPECT_EQ(code(), c.code);
        // Clears the error of the file load, so that the same text and code after the buffer load
        // can come from that load alone.
        k.kiv_handler_last_error_code_reset(h);
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
        EXPECT_EQ(k.kiv_handler_image_load_from_buffer(h, u".jpg", bytes, static_cast<uint32_t>(c.bytes.size())),
                  nullptr);
        EXPECT_EQ(text(), c.want);
        EXPECT_EQ(code(), c.code);
    }
    // The forged pictures with all their blocks: grey 128 throughout.
    for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "progressive" : "baseline");
        const std::string bytes = e2e::ForgedJpeg(64, 64, interlaced ? 8 : 16, interlaced);
        auto image = k.kiv_handler_image_load_from_buffer(h, u".jpg", reinterpret_cast<const uint8_t*>(bytes.data()),
                                                          static_cast<uint32_t>(bytes.size()));
        ASSERT_NE(image, nullptr) << std::string(text().begin(), text().end());
        // The first and the last pixel: the last one lies in the final block, which is the one a
        // truncated scan would lose first.
        for (const kiv_point_t at : {kiv_point_t{0, 0}, kiv_point_t{63, 63}}) {
            kiv_colour_t got{};
            k.kiv_handler_image_pixel_get(image, at, &got);
            EXPECT_TRUE(same(got, argb(255, 128, 128, 128)));
        }
    }
    // The same picture, baseline and progressive: the same coefficients give
    // the same pixels.
    auto one = k.kiv_handler_image_load_from_file(h, path("baseline.jpg").c_str());
    auto two = k.kiv_handler_image_load_from_file(h, path("progressive.jpg").c_str());
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    kiv_point_t size{};
    // Checked before the loop, because reading outside an image gives zeros without an error, and
    // two images of a wrong size could then look equal there.
    k.kiv_handler_image_get_size(two, &size);
    EXPECT_EQ(size.x, 64);
    EXPECT_EQ(size.y, 48);
    int differing = 0;
    for (int32_t y = 0; y < 48; ++y)
        for (int32_t x = 0; x < 64; ++x) {
            kiv_colour_t a{}, b{};
            k.kiv_handler_image_pixel_get(one, {x, y}, &a);
            k.kiv_handler_image_pixel_get(two, {x, y}, &b);
            // Counts the differences instead of checking each pixel, so a failure gives one number
            // and not up to 3072 messages.
            differing += same(a, b) ? 0 : 1;
        }
    EXPECT_EQ(differing, 0);
}

// A pad image whose first header is no image with a size gives no image:
// a chained image, a chain of 5,000 of them, and image headers of width or
// height 0.
TEST_F(KivHandler, PadImagesWithoutAnImageAreRefused)
{
    // Appends a 32-bit number with its lowest byte first, the byte order of the format: 24 becomes
    // 24, 0, 0, 0.
    const auto put32 = [](std::vector<uint8_t>& b, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // A chained image header (rotated) whose sub-image follows it; the last
    // one's sub-image is an image of 1 x 1.
    const auto chain = [&](int depth) {
        // Every header is 20 bytes long. When the link is written 12 of them are in place and the
        // link itself and one more number follow, 8 bytes, so the next header starts at the
        // current size plus 8. For the first header that is 12 + 8 = 20.
        std::vector<uint8_t> b;
        for (int i = 0; i < depth; ++i) {
            b.insert(b.end(), {2, 0, 20, 0});
            put32(b, 0);
            put32(b, 7);
            put32(b, static_cast<uint32_t>(b.size() + 8)); // the next header
            put32(b, 0);
        }
        return b;
    };
    // Takes the bytes by value and appends to them, so an image can follow a chain or stand alone.
    // Offsets in the format count from the start of the file, so all of them are built on `at`:
    // the image header takes 24 bytes, the data header 20, and the pixels start at at + 44.
    const auto image = [&](std::vector<uint8_t> b, uint32_t w, uint32_t h) {
        const auto at = static_cast<uint32_t>(b.size());
        b.insert(b.end(), {1, 0, 24, 0});
        put32(b, 0);
        put32(b, 32);
        put32(b, w);
        put32(b, h);
        put32(b, at + 24);
        b.insert(b.end(), {4, 0, 20, 0, 0, 0, 0, 0});
        put32(b, 0);
        // Two bytes per pixel, the length of the plain 16-bit data; with a width or height of 0
        // this is 0 and no pixel follows.
        put32(b, 2u * w * h);
        put32(b, at + 44);
        for (uint32_t i = 0; i < 2u * w * h; ++i)
            b.push_back(0x1F);
        return b;
    };
    struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::u16string want;
    } cases[] = {
        {"chained root", image(chain(1), 1, 1), u"the first header is a chained image, not an image (header: "},
        {"chain 5000 deep", image(chain(5000), 1, 1), u"the first header is a chained image, not an image (header: "},
        {"width 0", image({}, 0, 1), u"invalid image size 0 x 1"},
        {"height 0", image({}, 3, 0), u"invalid image size 3 x 0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            k.kiv_handler_image_load_from_buffer(h, u".kiv", c.bytes.data(), static_cast<uint32_t>(c.bytes.size())),
            nullptr)
            << c.name;
        EXPECT_EQ(code(), -1) << c.name;
        // Just the beginning is compared, because the chained image's text goes on with details of
        // the header after the expected part.
        EXPECT_EQ(text().substr(0, c.want.size()), c.want) << c.name;
    }
    // The image the chains end in reads alone.
    const std::vector<uint8_t> alone = image({}, 1, 1);
    // The counterpart to the refused cases: the same helper's image loads without the chain in
    // front, so the chain is what was refused and not a mistake in the helper's bytes.
    EXPECT_NE(k.kiv_handler_image_load_from_buffer(h, u".kiv", alone.data(), static_cast<uint32_t>(alone.size())),
              nullptr);
}

TEST_F(KivHandler, NoTemporaryFileLeftBehind)
{
    const char* old = getenv("TMPDIR");
    // Copied into a string, because the pointer from getenv need not stay valid once setenv
    // changes the variable.
    const std::string saved = old ? old : "";
    const fs::path tmp = dir / "tmp";
    fs::create_directory(tmp);
    // Points temporary files at an empty folder of the test's own, so whatever a call leaves
    // behind can be seen at the end. It has to be set before the first call that uses buffers.
    setenv("TMPDIR", tmp.c_str(), 1);
    auto img = k.kiv_handler_image_create_empty(h, 3, 3, argb(255, 1, 2, 3));
    std::vector<uint8_t> buf(4096);
    const uint32_t n = k.kiv_handler_image_save_to_buffer(img, u".png", buf.data(), 4096);
    EXPECT_GT(n, 0u);
    EXPECT_NE(k.kiv_handler_image_load_from_buffer(h, u".png", buf.data(), n), nullptr);
    // Five bytes are less than the eight of a PNG signature. A failing load must clean up as well
    // as a successful one, which is why failures of several kinds come before the check.
    EXPECT_EQ(k.kiv_handler_image_load_from_buffer(h, u".png", buf.data(), 5), nullptr); // broken picture
    EXPECT_EQ(k.kiv_handler_image_load_from_buffer(h, u"", buf.data(), 0), nullptr);
    EXPECT_EQ(k.kiv_handler_image_save_to_buffer(img, u".bmp", buf.data(), 4096), 0u); // refused kind
    EXPECT_TRUE(fs::is_empty(tmp));
    // The environment belongs to the whole process, so later tests get back what was there; a
    // variable that was unset is removed again, not left as an empty string.
    if (old) setenv("TMPDIR", saved.c_str(), 1);
    else unsetenv("TMPDIR");
}

} // namespace
