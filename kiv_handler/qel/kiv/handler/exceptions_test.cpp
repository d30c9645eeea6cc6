/*
 * Checks how a failure turns into a handler's last error, a numeric code plus a readable text.
 * Most cases throw inside `record`, which lets a fresh handler translate the exception and returns
 * the pair for comparison. The recorder cases use `error_recorder` instead, which collects
 * streamed text and writes it to the handler when its scope ends. Expected texts are compared
 * exactly, so a change of wording or punctuation in the diagnostics shows up here.
 */
#include "qel/kiv/handler/exceptions.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <utility>

#include "qel/kiv/handler/colour.h"
#include "qel/kiv/handler/handler.h"
#include "qel/kiv/handler/test_support.h"

namespace qel::kiv::handler {
namespace {

// The cast lets a test print numbers that have no enumerator, such as 4 or -1.
std::wstring printed(int32_t code) {
  std::wostringstream os;
  os << static_cast<kiv_handler_error_code_t>(code);
  return os.str();
}

// Codes from 0x10000000 up print with that base taken off, so 0x10000005 gives QEL_CIMG_ERROR[5].
// The gap after 3 and negative numbers print as UNKNOWN with the number kept.
TEST(ErrorCode, PrintedNames) {
  // clang-format off
  struct { int32_t code; const wchar_t* want; } cases[] = {
      {0, L"NO_ERROR[0]"},
      {1, L"KIV_HANDLER_NULL[1]"},
      {2, L"KIV_HANDLER_IMAGE_NULL[2]"},
      {3, L"KIV_HANDLER_IMAGE_FORMAT_NULL[3]"},
      {16, L"NOT_IMPLEMENTED[16]"},
      {17, L"INVALID_VALUE[17]"},
      {-1, L"UNKNOWN[-1]"},
      {4, L"UNKNOWN[4]"},
      {0x10000000, L"QEL_CIMG_ERROR[0]"},
      {0x10000000 + 5, L"QEL_CIMG_ERROR[5]"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(printed(c.code), c.want);
}

// It runs inside the exports' catch-alls: nothing may leave it.
static_assert(noexcept(std::declval<handler_t&>().handle_current_exception()));

// Records the exception that `raise` throws and hands back code and text.
template <class F>
std::pair<int32_t, std::wstring> record(F raise) {
  handler_t handler;
  try {
    raise();
  } catch (...) {
    // It takes no argument and works on the exception being handled, so it has to be called inside
    // the catch block.
    handler.handle_current_exception();
  }
  return {handler.last_error_code(), handler.last_error_text()};
}

TEST(ErrorCode, RecordingPicksTheCode) {
  auto qel = record([] {
    BOOST_THROW_EXCEPTION(qel_cimg_error() << tag_message("bad") << tag_qel_cimg_error_code(qel_cimg_error_code_{5}));
  });
  EXPECT_EQ(qel.first, 0x10000005);
  EXPECT_EQ(qel.second, L"bad");  // the code is the code's, not part of the text

  // With both codes attached the qel_cimg one wins: 0x10000000 + 1, not 17.
  auto both = record([] {
    BOOST_THROW_EXCEPTION(invalid_value_error() << tag_kiv_handler_error_code(INVALID_VALUE)
                                                << tag_qel_cimg_error_code(qel_cimg_error_code_{1}));
  });
  EXPECT_EQ(both.first, 0x10000001);

  auto own = record([] { BOOST_THROW_EXCEPTION(invalid_value_error() << tag_kiv_handler_error_code(INVALID_VALUE)); });
  EXPECT_EQ(own.first, 17);

  // The exception type alone does not choose a code. Without a code tag even invalid_value_error
  // is recorded as -1.
  auto plain = record([] { BOOST_THROW_EXCEPTION(invalid_value_error() << tag_message("source_image is NULL.")); });
  EXPECT_EQ(plain.first, -1);
  // The cause alone, without the throw location or the type.
  EXPECT_EQ(plain.second, L"source_image is NULL.");

  auto std_error = record([] { colour_to_raw(make_colour(0, 0, 0, 0), 48); });
  EXPECT_EQ(std_error.first, -1);
  EXPECT_EQ(std_error.second, L"invalid destination_format: 48");

  // Something not derived from std::exception has no message to read, so a fixed text stands in.
  auto other = record([] { throw 42; });
  EXPECT_EQ(other.first, -1);
  EXPECT_EQ(other.second, L"unknown exception");
}

TEST(ErrorCode, HeaderValuesInDiagnostics) {
  // Attached values follow the message in parentheses, with the numbers 3 and 16 of the header
  // shown by name.
  auto r = record([] {
    BOOST_THROW_EXCEPTION(format::header_parse_error()
                          << tag_message("alpha _16bpp not implemented!")
                          << format::header::tag_old(format::header::old_t{3, 10, 20, 16}));
  });
  EXPECT_EQ(r.second, L"alpha _16bpp not implemented! (header: (mode: alpha, width: 10, height: 20, bpp: _16bpp))");
  auto sizes = record([] {
    BOOST_THROW_EXCEPTION(file_read_error()
                          << tag_message("header size too big") << tag_maximum(128) << tag_bytes_read(8));
  });
  EXPECT_EQ(sizes.second, L"header size too big (maximum: 128, bytes read: 8)");
  // A line break in a message becomes one space, which keeps the text on a single line.
  auto lines = record([] { BOOST_THROW_EXCEPTION(qel_cimg_error() << tag_message("first\nsecond")); });
  EXPECT_EQ(lines.second, L"first second");
  // what() of the family is the diagnostic text too
  try {
    BOOST_THROW_EXCEPTION(file_read_error() << tag_message("could not read enough bytes"));
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("could not read enough bytes"), std::string::npos);
  }
}

TEST(ErrorRecorder, RecordsAtScopeEndAndLogs) {
  testing::log_capture_t log;
  handler_t handler(log.function(), tools::log::DEBUG);
  {
    error_recorder recorder(&handler, INVALID_VALUE);
    recorder << "file_name" << L" is " << std::wstring(L"NULL");
    // Streaming alone changes nothing on the handler; the closing brace below runs the destructor
    // that records.
    EXPECT_EQ(handler.last_error_code(), NO_ERROR);
  }
  EXPECT_EQ(handler.last_error_code(), INVALID_VALUE);
  EXPECT_EQ(handler.last_error_text(), L"file_name is NULL");
  // ASSERT ends the test here, because back() on an empty list is undefined.
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.back().first, tools::log::WARNING);
  EXPECT_EQ(testing::log_capture_t::message(log.lines.back().second),
            L"recording error [INVALID_VALUE[17]] file_name is NULL");
  {
    // A recorder without a handler must accept text and go out of scope quietly; getting past the
    // brace is the check.
    error_recorder nobody(nullptr, INVALID_VALUE);
    nobody << "x";
  }
}

TEST(ErrorRecorder, RecordsDuringUnwinding) {
  handler_t handler;
  try {
    error_recorder recorder(&handler, INVALID_VALUE);
    recorder << "half";
    // Unwinding destroys the recorder before the catch is entered, so "half" is recorded although
    // the statement sequence was cut short. The "x" is dropped by the empty catch.
    throw std::runtime_error("x");
  } catch (...) {
  }
  EXPECT_EQ(handler.last_error_code(), INVALID_VALUE);
  EXPECT_EQ(handler.last_error_text(), L"half");
}

}  // namespace
}  // namespace qel::kiv::handler
