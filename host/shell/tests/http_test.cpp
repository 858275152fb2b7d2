/*
 * Tests the HTTP helpers: percent_decode with and without form mode, to_valid_utf8, and the query
 * and header lookups on Request.
 */
#include "host/shell/http.hpp"

#include <gtest/gtest.h>

using namespace storyreel::shell;

// Decoded bytes that are not valid UTF-8 are replaced, one replacement per rejected byte in the
// surrogate case, and "+" turns into a space only in form mode.
TEST(PercentDecode, TableOfCases) {
  struct Case {
    const char* in;
    bool form;
    std::string out;
  };
  const Case cases[] = {
      {"/a%20b", false, "/a b"},
      {"%2Ftmp%2Fx.png", false, "/tmp/x.png"},
      {"a+b", false, "a+b"},
      {"a+b", true, "a b"},
      {"100%", false, "100%"},          // broken escape kept
      {"%zz%4", false, "%zz%4"},
      {"%C3%A9t%C3%A9", false, "\xC3\xA9t\xC3\xA9"},
      {"%FF", false, "\xEF\xBF\xBD"},   // invalid UTF-8 replaced
      {"%C3", false, "\xEF\xBF\xBD"},   // truncated sequence
      {"%ED%A0%80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in, c.form), c.out) << c.in;
}

TEST(Utf8, ValidTextIsUnchanged) {
  std::string s = "plain \xE4\xB8\xAD \xF0\x9F\x8E\xAC";
  EXPECT_EQ(to_valid_utf8(s), s);
  EXPECT_EQ(to_valid_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong '/'
}

// query_param decodes values in form mode, so "+" becomes a space; a name without "=" yields an
// empty value and an absent name yields nullopt.
TEST(Request, QueryParametersAndHeaders) {
  Request r;
  r.query = "session=abc-1&index=7&path=%2Ftmp%2Fmy+file.mp4&flag";
  r.headers["x-storyreel-key"] = "k";
  EXPECT_EQ(r.query_param("session"), "abc-1");
  EXPECT_EQ(r.query_param("index"), "7");
  EXPECT_EQ(r.query_param("path"), "/tmp/my file.mp4");
  EXPECT_EQ(r.query_param("flag"), "");
  EXPECT_EQ(r.query_param("missing"), std::nullopt);
  EXPECT_EQ(r.header("x-storyreel-key"), "k");
  EXPECT_EQ(r.header("content-type"), std::nullopt);
}
