/*
 * Checks the logger and its entries from outside, mostly by attaching a capture that records each
 * message with its level and comparing the recorded lines with the expected ones. Entries are
 * often temporaries or sit in a block of their own, because the destructor is what sends the
 * message and it must have run before the lines are compared. The later tests cover the parsing of
 * function signatures, the columns of the position prefix and the hex dump.
 */
#include "qel/tools/log.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace qel::tools::log {
namespace {

struct capture_t {
  std::vector<std::pair<level_t, std::wstring>> lines;
  // The stored function captures this, so the capture must stay at its address and alive for as
  // long as the logger emits.
  void attach(logger_t& logger) {
    logger.handlers.push_back([this](level_t l, const std::wstring& t) { lines.emplace_back(l, t); });
  }
};

// For each minimum, one entry per level is tried, and both the number of enabled entries and the
// recorded levels must match the passed list.
TEST(Log, MinimumLevelFilters) {
  // clang-format off
  struct { int32_t minimum; std::vector<level_t> passed; } cases[] = {
      {DEBUG, {DEBUG, INFO, WARNING, ERROR}},
      {WARNING, {WARNING, ERROR}},
      {ERROR, {ERROR}},
      {4, {}},
      // The minimum is a host's unsigned value: none of these lets a line pass.
      {0x7fffffff, {}},
      {static_cast<int32_t>(0x80000000u), {}},
      {static_cast<int32_t>(0xfffffffeu), {}},
      {-1, {}},
  };
  // clang-format on
  for (const auto& c : cases) {
    logger_t logger;
    capture_t capture;
    capture.attach(logger);
    // The signed table value ends up in an unsigned field: -1 becomes 0xFFFFFFFF, which lies above
    // ERROR and so drops every line.
    logger.minimum = static_cast<level_t>(c.minimum);
    int formatted = 0;
    for (level_t l : {DEBUG, INFO, WARNING, ERROR}) {
      // The entry dies at the end of each round, so its message is recorded before the checks
      // below.
      entry_t e = logger.entry(l);
      if (!e.disabled()) ++formatted;
      e << "x";
    }
    ASSERT_EQ(capture.lines.size(), c.passed.size()) << c.minimum;
    for (std::size_t i = 0; i < c.passed.size(); ++i) EXPECT_EQ(capture.lines[i].first, c.passed[i]);
    EXPECT_EQ(formatted, static_cast<int>(c.passed.size()));
  }
}

// A value whose formatting is counted, to see that disabled entries format nothing.
struct probe_t {
  int* count;
};
// entry_t's insertion template calls this on its text stream; a disabled entry never reaches that
// call, so the counter stays put.
std::wostream& operator<<(std::wostream& os, const probe_t& p) {
  ++*p.count;
  return os << "probe";
}

TEST(Log, DisabledEntryFormatsNothing) {
  logger_t logger;
  logger.minimum = ERROR;
  int count = 0;
  logger.entry(INFO) << probe_t{&count};
  EXPECT_EQ(count, 0);
  logger.entry(ERROR) << probe_t{&count};
  EXPECT_EQ(count, 1);
}

TEST(Log, EmissionRules) {
  logger_t logger;
  capture_t capture;
  capture.attach(logger);
  { entry_t e = logger.entry(INFO); }                 // empty entry still emits once
  { logger.entry(INFO) << "one" << std::endl; }       // endl emits, destructor does not again
  { logger.entry(INFO) << "a" << std::endl << "b"; }  // second message
  {
    // The level moves along with the text. Both entries are destroyed at the end of the block, but
    // only the second one emits, so "moved on" arrives once.
    entry_t first = logger.entry(WARNING);
    first << "moved";
    entry_t second(std::move(first));
    second << " on";
  }
  std::vector<std::wstring> want = {L"", L"one", L"a", L"b", L"moved on"};
  ASSERT_EQ(capture.lines.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(capture.lines[i].second, want[i]) << i;
  EXPECT_EQ(capture.lines[4].first, WARNING);
}

TEST(Log, ValuesAndFormatReset) {
  logger_t logger;
  capture_t capture;
  capture.attach(logger);
  // The unsigned char must come out as the number 65, and the two bytes C3 A4 as the single wide
  // character U+00E4. std::endl splits the chain into two messages, so 255 is printed once in hex
  // and once after the reset.
  logger.entry(INFO) << 12 << " " << 7u << " " << static_cast<unsigned char>(65) << " " << std::string("\xC3\xA4")
                     << L" w " << std::hex << 255 << std::endl
                     << 255;
  ASSERT_EQ(capture.lines.size(), 2u);
  EXPECT_EQ(capture.lines[0].second, L"12 7 65 \u00E4 w ff");
  EXPECT_EQ(capture.lines[1].second, L"255");  // fresh stream: decimal again
}

TEST(Log, HandlersInOrderAndReplacement) {
  logger_t logger;
  std::vector<std::wstring> seen;
  logger.handlers.push_back([&](level_t, const std::wstring& t) { seen.push_back(L"1:" + t); });
  logger.handlers.push_back([&](level_t, const std::wstring& t) { seen.push_back(L"2:" + t); });
  // The temporary emits at the end of this statement, before the list is cleared, so it still
  // reaches functions 1 and 2.
  logger.entry(INFO) << "x";
  logger.handlers.clear();
  logger.handlers.push_back([&](level_t, const std::wstring& t) { seen.push_back(L"3:" + t); });
  logger.entry(INFO) << "y";
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"1:x", L"2:x", L"3:y"}));
}

TEST(Log, ThrowingHandler) {
  logger_t logger;
  int later = 0;
  logger.handlers.push_back([](level_t, const std::wstring&) { throw std::runtime_error("boom"); });
  logger.handlers.push_back([&](level_t, const std::wstring&) { ++later; });
  // emit passes the exception on ...
  entry_t e = logger.entry(INFO);
  e << "x";
  EXPECT_THROW(e.emit(), std::runtime_error);
  // The first function's exception ends the round, so the second one is not called.
  EXPECT_EQ(later, 0);
  // ... a destructor swallows it
  EXPECT_NO_THROW({ logger.entry(INFO) << "y"; });
  // stream() goes past the insertion operators and leaves dirty_ false, so the destructor of e has
  // nothing new to send.
  e.stream().flush();
}

// The rows cover a plain member, a destructor without return type, a pointer return type, blanks
// inside template brackets, a braced anonymous namespace and operator(), whose own parentheses
// must not be taken for the parameter list.
TEST(Log, FunctionName) {
  // clang-format off
  struct { const char* pretty; const char* want; } cases[] = {
      {"void qel::kiv::format::reader_t::read(std::istream&, qel::kiv::handler::image_t&)",
       "qel::kiv::format::reader_t::read"},
      {"qel::kiv::handler::handler_t::~handler_t()", "qel::kiv::handler::handler_t::~handler_t"},
      {"void* kiv_handler_create(kiv_handler_log_handler_t, uintptr_t, uint32_t)", "kiv_handler_create"},
      {"std::vector<int, std::allocator<int> > a::b(int)", "a::b"},
      {"void {anonymous}::f()", "{anonymous}::f"},
      {"bool x::y::operator()(int) const", "x::y::operator()"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(function_name(c.pretty), c.want) << c.pretty;
}

TEST(Log, PositionPrefixLayout) {
  logger_t logger;
  capture_t capture;
  capture.attach(logger);
  // The path has 22 characters and gets 8 blanks in front to fill 30 columns; the name has 18 and
  // gets 32 to fill 50.
  make_entry(logger, INFO, "qel/tools/log_test.cpp", "void qel::tools::log::f(int)", 42) << "text";
  const std::string path = "kiv_handler/qel/kiv/handler/image_format.cpp";  // 45 characters
  const std::string name = "qel::kiv::handler::a_really_long_function_name_that_needs_cutting";
  // Both texts are too long here: the path keeps its last 27 characters and the name its last 47,
  // each after "...". The line number 12345 is wider than its 4 columns and is written in full.
  make_entry(logger, INFO, path.c_str(), ("void " + name + "()").c_str(), 12345) << "t";
  ASSERT_EQ(capture.lines.size(), 2u);
  EXPECT_EQ(capture.lines[0].second, std::wstring(8, L' ') + L"qel/tools/log_test.cpp: " + std::wstring(32, L' ') +
                                         L"qel::tools::log::f[  42] text");
  // Widening byte by byte is enough because both texts are ASCII.
  auto widen = [](const std::string& s) { return std::wstring(s.begin(), s.end()); };
  EXPECT_EQ(capture.lines[1].second, L"..." + widen(path.substr(path.size() - 27)) + L": ..." +
                                         widen(name.substr(name.size() - 47)) + L"[12345] t");
}

TEST(Log, HexDump) {
  logger_t logger;
  capture_t capture;
  capture.attach(logger);
  // 17 bytes are one more than a line holds, so the dump needs a second line with a single byte.
  unsigned char bytes[17];
  for (int i = 0; i < 17; ++i) bytes[i] = static_cast<unsigned char>(0x41 + i);
  // A tab, DEL, a byte above ASCII and a line feed: each must show as "." in the character column.
  bytes[1] = 0x09;
  bytes[2] = 0x7F;
  bytes[3] = 0xE4;
  bytes[4] = 0x0A;
  {
    entry_t e = logger.entry(DEBUG);
    e << "head ";
    log_hex_dump(e, bytes, bytes + 17);
  }
  {
    entry_t e = logger.entry(DEBUG);
    e << "empty";
    // An empty range adds nothing, so the message is just "empty".
    log_hex_dump(e, bytes, bytes);
  }
  ASSERT_EQ(capture.lines.size(), 3u);
  const std::wstring& first = capture.lines[0].second;
  const std::wstring& second = capture.lines[1].second;
  EXPECT_EQ(first.substr(0, 5), L"head ");
  // The address differs from run to run, so the comparison starts after the first " : ".
  const std::size_t sep0 = first.find(L" : ");
  const std::size_t sep1 = second.find(L" : ");
  ASSERT_NE(sep0, std::wstring::npos);
  ASSERT_NE(sep1, std::wstring::npos);
  EXPECT_EQ(first.substr(sep0 + 3), L"41 09 7f e4 0a 46 47 48 49 4a 4b 4c 4d 4e 4f 50 : A....FGHIJKLMNOP");
  // The last byte is 0x41 + 16 = 0x51, "Q". Its two digits are followed by 46 blanks to fill the
  // 48 columns.
  EXPECT_EQ(second.substr(sep1 + 3), L"51" + std::wstring(46, L' ') + L": Q");
  EXPECT_EQ(capture.lines[2].second, L"empty");
}

}  // namespace
}  // namespace qel::tools::log
