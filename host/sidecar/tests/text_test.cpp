/*
 * Tests text.hpp and LineFramer. is_blank accepts only Unicode White_Space, and decode_utf8_lossy
 * puts one replacement character for each maximal ill-formed subsequence. describe_exit_code
 * renders an optional exit code, and LineFramer splits chunks on line feeds, keeping carriage
 * returns and counting leftover bytes.
 */
#include "host/sidecar/text.hpp"

#include <gtest/gtest.h>

#include "host/sidecar/line_framer.hpp"

namespace storyreel::sidecar {
namespace {

// The empty string counts as blank; a lone or cut-off byte counts as visible.
TEST(Text, BlankMeansOnlyUnicodeWhiteSpace) {
  for (const char* blank : {"", " \t\n\v\f\r", "\xE3\x80\x80", "\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A",
                            "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F"})
    EXPECT_TRUE(is_blank(blank)) << blank;
  // Zero-width space and BOM are not White_Space; a stray byte is visible.
  for (const char* visible : {"x", "  .  ", "\xE2\x80\x8B", "\xEF\xBB\xBF", "\xFF", " \xC2"})
    EXPECT_FALSE(is_blank(visible)) << visible;
}

TEST(Text, LossyDecodingReplacesEachMaximalIllFormedSubsequence) {
  struct Case {
    std::string in, out;
  };
  // This is the replacement character's three UTF-8 bytes.
  const std::string r = "\xEF\xBF\xBD";
  // "\xE0\x80" gives two replacements because the second byte is below E0's lower bound and is
  // then rejected alone. "\xE2\x82" gives one because a truncated but valid prefix is replaced as
  // a whole.
  const std::vector<Case> cases = {
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xE0\x80", r + r},                      // E0 needs A0..BF next
      {"\xE2\x82", r},                          // truncated three-byte sequence: one replacement
      {"\xF0\x9F\x98", r},                      // truncated four-byte sequence
      {"\xED\xA0\x80", r + r + r},              // surrogate code point
      {"\xC0\xAF", r + r},                      // overlong
      {"\xF4\x90\x80\x80", r + r + r + r},      // above U+10FFFF
      {"\x96" "abc", r + "abc"},                // Windows-1252 dash
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.in;
}

TEST(Text, ExitCodesShowSomeOrNone) {
  EXPECT_EQ(describe_exit_code(1), "Some(1)");
  EXPECT_EQ(describe_exit_code(-5), "Some(-5)");
  EXPECT_EQ(describe_exit_code(std::nullopt), "None");
}

// pending is the count of bytes held after the last line feed, e.g. "three" leaves 5 and "no line
// feed" leaves 12.
TEST(LineFramer, CutsLinesAcrossChunksAndKeepsCarriageReturns) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    std::size_t pending;
  };
  const std::vector<Case> cases = {
      {{"ab", "c\nde", "f\n"}, {"abc", "def"}, 0},
      {{"one\ntwo\n\nthree"}, {"one", "two", "", }, 5},
      {{"x\r\n", "\r\n"}, {"x\r", "\r"}, 0},
      {{"no line feed"}, {}, 12},
  };
  for (const auto& c : cases) {
    LineFramer framer;
    std::vector<std::string> lines;
    for (const auto& chunk : c.chunks) {
      framer.append(chunk);
      while (auto line = framer.next_line()) lines.emplace_back(*line);
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(framer.pending(), c.pending);
  }
}

// 100000 one-byte appends must yield no line until the line feed arrives; the trailing "next" then
// waits for its own.
TEST(LineFramer, LongLineInTinyChunksStaysIntact) {
  LineFramer framer;
  std::string expected;
  for (int i = 0; i < 100000; ++i) {
    char c = static_cast<char>('a' + i % 26);
    expected += c;
    framer.append(std::string_view(&c, 1));
    ASSERT_FALSE(framer.next_line());
  }
  framer.append("\nnext");
  EXPECT_EQ(framer.next_line(), expected);
  framer.append("\n");
  EXPECT_EQ(framer.next_line(), "next");
}

}  // namespace
}  // namespace storyreel::sidecar
