/*
 * Tests the session ID rule against a table of accepted and refused IDs, session_dir's joining of
 * the current TMPDIR with storyreel and the ID and its order of checks, and the prompt rule on
 * white space and byte counts. SessionDir uses TempDirTest so TMPDIR can be changed in a test and
 * is restored afterwards.
 */
#include "host/workspace.hpp"

#include "host/commands/prompt.hpp"
#include "host/tests/test_support.hpp"

using namespace storyreel;

TEST(SessionIdRule, TableOfCases) {
  const std::pair<std::string, bool> cases[] = {
      {"abc-123", true},
      {std::string(64, 'a'), true},
      {"A-Z-a-z-0-9", true},
      {"-", true},
      {"", false},
      {std::string(65, 'a'), false},
      {"..", false},
      {"a_b", false},
      {"a.b", false},
      {"a/b", false},
      {"a\\b", false},
      {"c:", false},
      {"a b", false},
      {"caf\xC3\xA9", false},  // non-ASCII letter
      {std::string("a\0b", 3), false},
  };
  for (const auto& [id, ok] : cases) EXPECT_EQ(is_valid_session_id(id), ok) << id;
}

class SessionDir : public storyreel::test::TempDirTest {};

TEST_F(SessionDir, JoinsTempDirReadAnewAndTouchesNothing) {
  auto dir = session_dir("abc-123");
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, temp_ / "storyreel" / "abc-123");
  // session_dir only builds the path; the storyreel folder still does not exist.
  EXPECT_FALSE(std::filesystem::exists(temp_ / "storyreel"));

  auto other = temp_ / "other";
  std::filesystem::create_directory(other);
  setenv("TMPDIR", other.c_str(), 1);
  // Changing TMPDIR between calls changes the next result, so the temp dir is not cached.
  EXPECT_EQ(*session_dir("x"), other / "storyreel" / "x");
}

TEST_F(SessionDir, RuleIsCheckedBeforeTheTempDir) {
  setenv("TMPDIR", (temp_ / "missing").c_str(), 1);
  // TMPDIR points at a missing folder, yet the ID text comes back, since the rule is checked
  // first.
  EXPECT_EQ(session_dir("a/b").error(), "Invalid session ID");
}

TEST(Prompt, WhiteSpaceAndByteLimits) {
  using commands::is_acceptable_prompt;
  const std::pair<std::string, bool> cases[] = {
      {"x", true},
      {"  padded story  ", true},
      {"", false},
      {" \t\n\r\v\f", false},
      {"\xE3\x80\x80", false},                      // U+3000 only
      {"\xC2\x85\xC2\xA0\xE2\x80\xA8\xE2\x80\x8A", false},  // U+0085 U+00A0 U+2028 U+200A
      {"\xE2\x80\x8B", true},                       // U+200B is not White_Space
      {std::string(32000, 'a'), true},
      {std::string(32001, 'a'), false},
      {std::string(31999, ' ') + "a", true},
  };
  // The limit counts bytes: 31999 spaces plus "a" is exactly 32000 and passes.
  for (const auto& [prompt, ok] : cases) EXPECT_EQ(is_acceptable_prompt(prompt), ok) << prompt.substr(0, 20);
  std::string three_byte;
  // 3 bytes × 10667 = 32001 bytes, one over the limit although there are far fewer characters.
  for (int i = 0; i < 10667; ++i) three_byte += "\xE4\xB8\xAD";  // 32001 bytes, 10667 characters
  EXPECT_FALSE(is_acceptable_prompt(three_byte));
  EXPECT_EQ(commands::trim_white_space("\xE3\x80\x80 a b\xC2\xA0"), "a b");
}
