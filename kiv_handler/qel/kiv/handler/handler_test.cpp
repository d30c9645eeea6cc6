/*
 * Tests a handler through the images it owns and the lines it logs: making, loading, cloning and
 * deleting images, and recording errors. Each test gets a fresh handler whose log goes into a
 * capture, and many checks compare the captured messages word for word, so a changed log text in
 * the handler or image code fails here. Tests that count or list messages clear the capture first,
 * to leave out the lines of their own setup.
 */
#include "qel/kiv/handler/handler.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "qel/kiv/handler/colour.h"
#include "qel/kiv/handler/image.h"
#include "qel/kiv/handler/test_support.h"
#include "qel/tools/text.h"

namespace qel::kiv::handler {
namespace {

using types::point_t;

// The order of the members matters: the handler is destroyed first, and its destructor still logs
// into the capture. The DEBUG minimum lets the "enter" and "leave" lines through.
struct fixture : ::testing::Test {
  testing::log_capture_t log;
  std::unique_ptr<handler_t> handler = std::make_unique<handler_t>(log.function(), tools::log::DEBUG);
};

using Handler = fixture;

TEST_F(Handler, DeletesRemainingImagesInCreationOrder) {
  image_t* a = handler->image_create_empty(1, 1, make_colour(0, 0, 0, 0));
  image_t* b = handler->image_create_empty(1, 1, make_colour(0, 0, 0, 0));
  image_t* c = handler->image_create_empty(1, 1, make_colour(0, 0, 0, 0));
  c->set_next(a);
  // Removing b shifts c within the handler's list, but the images themselves stay where they are,
  // so c's link to a must still hold.
  handler->image_delete(b);
  EXPECT_EQ(handler->image_count(), 2u);
  EXPECT_EQ(c->next(), a);
  log.lines.clear();
  handler.reset();
  // Three images less b leave two, hence two "deleting" lines, one from each image's destructor,
  // between the handler's own lines.
  std::vector<std::wstring> wanted = {L"enter", L"deleting remaining images", L"deleting", L"deleting", L"leave"};
  std::vector<std::wstring> got;
  for (const auto& m : log.messages())
    if (m == L"enter" || m == L"leave" || m == L"deleting" || m == L"deleting remaining images") got.push_back(m);
  EXPECT_EQ(got, wanted);
}

TEST_F(Handler, CreateLines) {
  image_t* image = handler->image_create(nullptr);
  EXPECT_TRUE(log.has(L"creating default image_format"));
  EXPECT_TRUE(log.has(L"creating image (0, 0)"));
  EXPECT_EQ(image->raw_format()->image_type(), 64u);
  EXPECT_EQ(image->size(), point_t<int>(0, 0));
  // The arguments are alpha, red, green, blue, while the log line puts blue before red: opaque red
  // reads (255, 0, 0, 255).
  handler->image_create_empty(2, 3, make_colour(255, 255, 0, 0));
  EXPECT_TRUE(log.has(L"creating image (2, 3) initial_color: (255, 0, 0, 255)"));
}

TEST_F(Handler, ContentGoesIntoTheImagesOwnPixels) {
  // The channels within each colour all differ, so a swap of two of them would show.
  const kiv_colour_t content[2] = {make_colour(255, 13, 130, 250), make_colour(10, 1, 2, 3)};
  image_t* image = handler->image_create(2, 1, content);
  EXPECT_EQ(image->image_format().pixel({0, 0}), content[0]);
  EXPECT_EQ(image->image_format().pixel({1, 0}), content[1]);
  image->raw_format()->image_type(32);
  image->image_format().pixel({1, 0}, make_colour(255, 0, 0, 0));  // a change keeps the content
  EXPECT_EQ(image->image_format().pixel({0, 0}), content[0]);
}

TEST_F(Handler, LoadFromBufferTempNames) {
  image_t* source = handler->image_create_empty(2, 2, make_colour(255, 1, 2, 3));
  std::vector<uint8_t> png(4096);
  // Returns the encoded length even when the buffer is too small, and then copies nothing; the
  // buffer must therefore stay larger than this picture needs.
  const uint32_t n = source->save(L".png", png.data(), static_cast<uint32_t>(png.size()));
  ASSERT_GT(n, 0u);
  // A bare type, an extension, a file name and a path must all lead to a temp file ending in .png.
  for (const wchar_t* type : {L"png", L".png", L"photo.png", L"dir/photo.png"}) {
    log.lines.clear();
    image_t* image = handler->image_load_from_buffer(type, png.data(), n);
    EXPECT_EQ(image->size(), point_t<int>(2, 2));
    // Stays false when the line is not logged at all, so a missing line fails the test too.
    bool named = false;
    for (const auto& m : log.messages()) {
      if (m.rfind(L"using temp file: ", 0) == 0) {
        named = m.size() > 4 && m.compare(m.size() - 4, 4, L".png") == 0;
        // The prefix is 17 characters long, so the rest is the path; the file must be gone once
        // the load has returned.
        EXPECT_FALSE(boost::filesystem::exists(tools::wide_to_utf8(m.substr(17))));
      }
    }
    EXPECT_TRUE(named) << type;
  }
  log.lines.clear();
  // no content type: the picture's own bytes tell its kind
  EXPECT_EQ(handler->image_load_from_buffer(L"", png.data(), n)->size(), point_t<int>(2, 2));
  EXPECT_TRUE(log.has(L"No content_type specified!"));
  EXPECT_TRUE(log.has(L"  Trying to guess it."));
  // The content type ends up in the temp file's name, so one with a space or with path steps must
  // throw.
  EXPECT_THROW(handler->image_load_from_buffer(L"p ng", png.data(), n), invalid_value_error);
  EXPECT_THROW(handler->image_load_from_buffer(L"a/../../x", png.data(), n), invalid_value_error);
}

TEST_F(Handler, CloneCopiesTheChain) {
  image_t* a = handler->image_create_empty(1, 1, make_colour(255, 1, 0, 0));
  image_t* b = handler->image_create_empty(1, 1, make_colour(255, 2, 0, 0));
  image_t* c = handler->image_create_empty(1, 1, make_colour(255, 3, 0, 0));
  a->set_next(b);
  b->set_next(c);
  image_t* copy = a->clone();
  // Three originals and three copies. The red values 1, 2 and 3 tell the members apart, so reading
  // 3 at the end shows that the copies are linked in the same order.
  EXPECT_EQ(handler->image_count(), 6u);
  ASSERT_NE(copy->next(), nullptr);
  ASSERT_NE(copy->next()->next(), nullptr);
  EXPECT_EQ(copy->next()->next()->next(), nullptr);
  EXPECT_EQ(copy->next()->next()->image_format().pixel({0, 0}).r, 3);
  EXPECT_EQ(a->next(), b);
  // a chain that loops back is copied once, with the loop
  c->set_next(a);
  // The walk copies a, b and c, then meets a again, finds its copy and links the copy of c to it.
  // That adds three images to the six already there.
  image_t* looped = a->clone();
  EXPECT_EQ(handler->image_count(), 9u);
  EXPECT_EQ(looped->next()->next()->next(), looped);
}

// Every recording logs one warning line: an error, and its reset to NO_ERROR.
TEST_F(Handler, LastErrorWarnsOfAnErrorAndOfItsReset) {
  struct recording_t {
    kiv_handler_error_code_t code;
    const wchar_t* text;
    const wchar_t* line;
  };
  // clang-format off
  const recording_t recordings[] = {
      {INVALID_VALUE, L"bad", L"recording error [INVALID_VALUE[17]] bad"},
      {NO_ERROR, L"", L"recording error [NO_ERROR[0]] "},
  };
  // clang-format on
  for (const recording_t& recording : recordings) {
    SCOPED_TRACE(recording.line);
    log.lines.clear();
    handler->last_error(recording.code, recording.text);
    EXPECT_EQ(handler->last_error_code(), recording.code);
    // An ASSERT, since the checks below read lines[0], which must exist.
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].first, tools::log::WARNING);
    EXPECT_EQ(testing::log_capture_t::message(log.lines[0].second), recording.line);
  }
}

}  // namespace
}  // namespace qel::kiv::handler
