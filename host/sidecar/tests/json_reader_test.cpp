/*
 * Drives the JSON reader with tables of inputs, each paired with the compact dump of the expected
 * value or, after a leading '!', the exact fault text. Value cases pin down number conversion,
 * escapes, last-duplicate-wins and fault positions; response cases pin down the required `ok`
 * member, null read as absent, and duplicate or trailing faults; command cases check the exact
 * `type` match and per-member type faults. Further tests check that a comma-decimal locale leaves
 * number reading unchanged and that a mebibyte of open brackets stops at the nesting limit.
 */
#include "host/sidecar/json_reader.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

#include "host/sidecar/tests/test_support.hpp"

namespace storyreel::sidecar {
namespace {

using nlohmann::json;

struct ValueCase {
  std::string text;
  std::string expected;  // compact JSON of the value, or "!" + the fault
};

// Columns count the bytes consumed when reading stopped: in {"ok":1}{ the object is eight bytes,
// so the stray brace gives column 9. An integer past the unsigned 64-bit range, and -0, come back
// as floating point; 127 nested arrays are read while 128 open brackets fail at column 128.
TEST(JsonReader, ReadsValuesAndDescribesFaultsWithPositions) {
  const std::vector<ValueCase> cases = {
      // Values, members kept in byte order, last duplicate wins.
      {R"({"b":1,"a":[true,false,null],"a":"x"})", R"({"a":"x","b":1})"},
      {" \t\r\n 42 \r", "42"},
      {"-7", "-7"},
      {"18446744073709551615", "18446744073709551615"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"-0", "-0.0"},
      {"1.5e3", "1500.0"},
      {R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")", "\"a\\\"\\\\/\\b\\f\\n\\r\\t\xC3\xA9\xF0\x9F\x98\x80\""},
      {"\"Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\xA6\"", "\"Gr\xC3\xBC\xC3\x9F" "e \xE2\x80\xA6\""},
      // End of input and garbage.
      {"", "!EOF while parsing a value at line 1 column 0"},
      {"   ", "!EOF while parsing a value at line 1 column 3"},
      {"\r", "!EOF while parsing a value at line 1 column 1"},
      {"x", "!expected value at line 1 column 1"},
      {"\xEF\xBB\xBF{}", "!expected value at line 1 column 1"},
      {"{\"ok\":1}{", "!trailing characters at line 1 column 9"},
      {"1 2", "!trailing characters at line 1 column 3"},
      {"\n\n  x", "!expected value at line 3 column 3"},
      // Literals and numbers.
      {"tru", "!EOF while parsing a value at line 1 column 3"},
      {"trux", "!expected ident at line 1 column 4"},
      {"01", "!invalid number at line 1 column 2"},
      {"-x", "!invalid number at line 1 column 2"},
      {"1.", "!EOF while parsing a value at line 1 column 2"},
      {"1.x", "!invalid number at line 1 column 3"},
      {"1e", "!EOF while parsing a value at line 1 column 2"},
      {"1e+x", "!invalid number at line 1 column 4"},
      {"1e400", "!number out of range at line 1 column 5"},
      // Strings.
      {"\"abc", "!EOF while parsing a string at line 1 column 4"},
      {"\"a\tb\"", "!control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\x")", "!invalid escape at line 1 column 3"},
      {R"("\u12G4")", "!invalid escape at line 1 column 7"},
      {R"("\udc00")", "!lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\ud800x")", "!unexpected end of hex escape at line 1 column 8"},
      {"\"a\xFF\"", "!invalid unicode code point at line 1 column 4"},
      // Arrays and objects.
      {"[1,]", "!trailing comma at line 1 column 4"},
      {"[1 2]", "!expected `,` or `]` at line 1 column 4"},
      {"[1", "!EOF while parsing a list at line 1 column 2"},
      {"[,1]", "!expected value at line 1 column 2"},
      {R"({"a":1,})", "!trailing comma at line 1 column 8"},
      {R"({"a" 1})", "!expected `:` at line 1 column 6"},
      {R"({1:2})", "!key must be a string at line 1 column 2"},
      {R"({"a":1 "b":2})", "!expected `,` or `}` at line 1 column 8"},
      {R"({"a":1)", "!EOF while parsing an object at line 1 column 6"},
      {std::string(127, '[') + std::string(127, ']'), std::string(127, '[') + std::string(127, ']')},
      {std::string(128, '['), "!recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = read_json_value(c.text);
    // The ASSERT ends the test at the first case that goes the wrong way, printing the value or
    // fault that came back instead.
    if (c.expected.starts_with('!')) {
      ASSERT_FALSE(got.has_value()) << got->dump();
      EXPECT_EQ(got.error(), c.expected.substr(1));
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(got->dump(), c.expected);
    }
  }
}

TEST(JsonReader, ReadsNumbersTheSameUnderACommaDecimalLocale) {
  // A GTK host runs under the user's locale, and many write 1,5 for 1.5.
  storyreel::testing::TempDir dir;
  // Builds a comma-decimal locale from the fixture into a temporary directory and points LOCPATH
  // at it; localedef may be missing, so its status is ignored and the test checks instead whether
  // the locale really took effect.
  std::string build = "localedef -c -i '" STORYREEL_FIXTURES "/comma_decimal.locale' -f UTF-8 '" +
                      (dir.path / "comma.UTF-8").string() + "' >/dev/null 2>&1";
  [[maybe_unused]] int status = std::system(build.c_str());
  ::setenv("LOCPATH", dir.path.c_str(), 1);
  // active holds only when the locale was set and strtod, under it, stops at the dot, reading
  // "1.5" as 1.0.
  bool active = std::setlocale(LC_NUMERIC, "comma.UTF-8") != nullptr && std::strtod("1.5", nullptr) == 1.0;
  // The reading is checked either way; 1e-400 underflows to 0.0 here, unlike 1e400, which is
  // refused as out of range.
  EXPECT_EQ(read_json_value("[1.5,2.5e-1,1e-400]")->dump(), "[1.5,0.25,0.0]");
  // The locale and LOCPATH are restored before any skip, because GTEST_SKIP returns from the test.
  std::setlocale(LC_NUMERIC, "C");
  ::unsetenv("LOCPATH");
  if (!active) GTEST_SKIP() << "no comma-decimal locale could be built (localedef missing)";
}

TEST(JsonReader, SurvivesDeepNestingWithoutRecursingOnIt) {
  // A mebibyte of '[' still fails at column 128, so reading stops at the limit instead of going on
  // through the rest of the input.
  std::string deep(1 << 20, '[');
  EXPECT_EQ(read_json_value(deep).error(), "recursion limit exceeded at line 1 column 128");
  // The nesting bound also holds for a value inside a response's `data` member.
  EXPECT_FALSE(read_sidecar_response(R"({"ok":true,"data":)" + deep).has_value());
}

struct ResponseCase {
  std::string text;
  std::string expected;  // "ok=<b> data=<json or ->  error=<text or ->", or "!" + fault
};

// Absent data or error prints as '-', so an empty error string shows as nothing after the equals
// sign.
std::string summary(const SidecarResponse& r) {
  return std::string("ok=") + (r.ok ? "true" : "false") + " data=" + (r.data ? r.data->dump() : "-") +
         " error=" + (r.error ? *r.error : "-");
}

TEST(JsonReader, ReadsSidecarResponses) {
  // Null data and error read as absent, unknown members are skipped even when named twice, and an
  // empty error text is kept. A missing `ok` is reported where reading stopped, column 10 at the
  // end of {"data":1}; two joined objects fail at the first byte of the second, column 20 after
  // the 19-byte {"type":"progress"}.
  const std::vector<ResponseCase> cases = {
      {R"({"ok":true,"data":{"b":1,"a":2}})", R"(ok=true data={"a":2,"b":1} error=-)"},
      {R"( {"data":[1],"extra":{"x":[]},"ok":false,"error":"No sources"} )", "ok=false data=[1] error=No sources"},
      {R"({"ok":true,"data":null,"error":null})", "ok=true data=- error=-"},
      {R"({"ok":false,"error":""})", "ok=false data=- error="},
      {R"({"x":1,"x":2,"ok":true})", "ok=true data=- error=-"},
      {"", "!EOF while parsing a value at line 1 column 0"},
      {R"({"data":1})", "!missing field `ok` at line 1 column 10"},
      {R"({} )", "!missing field `ok` at line 1 column 3"},
      {R"({"ok":"true"})", "!invalid type: string \"true\", expected a boolean at line 1 column 13"},
      {R"({"ok":1})", "!invalid type: integer `1`, expected a boolean at line 1 column 8"},
      {R"({"ok":null})", "!invalid type: null, expected a boolean at line 1 column 11"},
      {R"({"ok":[true]})", "!invalid type: sequence, expected a boolean at line 1 column 7"},
      {R"({"ok":true,"ok":false})", "!duplicate field `ok` at line 1 column 16"},
      {R"({"ok":true,"data":1,"data":2})", "!duplicate field `data` at line 1 column 27"},
      {R"({"ok":false,"error":5})", "!invalid type: integer `5`, expected a string at line 1 column 22"},
      {R"([true,1])", "!invalid type: sequence, expected struct SidecarResponse at line 1 column 1"},
      {R"("ok")", "!invalid type: string \"ok\", expected struct SidecarResponse at line 1 column 4"},
      {R"({"type":"progress"}{"ok":true,"data":1})", "!trailing characters at line 1 column 20"},
      {R"({"ok":true,"data":1}{"ok":true})", "!trailing characters at line 1 column 21"},
      {R"({"ok":true,"data":1} x)", "!trailing characters at line 1 column 22"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = read_sidecar_response(c.text);
    if (c.expected.starts_with('!')) {
      ASSERT_FALSE(got.has_value()) << summary(*got);
      EXPECT_EQ(got.error(), c.expected.substr(1));
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(summary(*got), c.expected);
    }
  }
}

TEST(JsonReader, ClassifiesAndReadsCommandMessages) {
  // Only an object whose `type` is exactly the string run_command counts; a trailing space, a
  // number, another member name, an array or a bare string do not.
  EXPECT_TRUE(is_command_message(json::parse(R"({"type":"run_command"})")));
  for (const char* other : {R"({"type":"run_command "})", R"({"type":"other"})", R"({"type":5})",
                            R"({"kind":"run_command"})", R"(["run_command"])", R"("run_command")"})
    EXPECT_FALSE(is_command_message(json::parse(other))) << other;

  struct Case {
    std::string text;
    std::string expected;  // "command|id" or "!" + fault
  };
  // These faults carry no position. Extra members are ignored, and when `id` has the wrong type
  // that fault is reported although `command` is missing too.
  const std::vector<Case> cases = {
      {R"({"type":"run_command","id":"c1","command":"Get-Date","extra":null})", "Get-Date|c1"},
      {R"({"type":"run_command","command":"Get-Date"})", "!missing field `id`"},
      {R"({"type":"run_command","id":"c1"})", "!missing field `command`"},
      {R"({"type":"run_command","id":5,"command":"x"})", "!invalid type: integer `5`, expected a string"},
      {R"({"type":"run_command","id":"c","command":null})", "!invalid type: null, expected a string"},
      {R"({"type":"run_command","id":-2.5})", "!invalid type: floating point `-2.5`, expected a string"},
      {R"({"type":"run_command","id":{}})", "!invalid type: map, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = read_run_command_request(json::parse(c.text));
    if (c.expected.starts_with('!')) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.expected.substr(1));
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(got->command + "|" + got->id, c.expected);
    }
  }
}

TEST(JsonReader, NamesUnexpectedValues) {
  EXPECT_EQ(describe_unexpected(json(true)), "boolean `true`");
  EXPECT_EQ(describe_unexpected(json(-3)), "integer `-3`");
  EXPECT_EQ(describe_unexpected(json(1e20)), "floating point `100000000000000000000.0`");
  EXPECT_EQ(describe_unexpected(json("a\"b\n\x01")), "string \"a\\\"b\\n\\u{1}\"");
  EXPECT_EQ(describe_unexpected(json::array()), "sequence");
}

}  // namespace
}  // namespace storyreel::sidecar
