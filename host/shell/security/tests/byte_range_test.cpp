/*
 * Table test of parse_range(header, size), which decides whether to serve the whole file, some
 * ranges, or nothing. It returns inclusive byte ranges clamped to the file's end. A malformed or
 * foreign header never fails the request; it only falls back to the whole file.
 */
#include "host/shell/security/byte_range.hpp"

#include <gtest/gtest.h>

using namespace storyreel::security;
using Kind = RangeRequest::Kind;

// Suffix ranges count from the end: -100 of 1000 gives 900-999, and -5000 clamps to the whole
// file. Ranges that miss are dropped, and the answer is unsatisfiable only when all of them miss.
// A single bad element discards the whole header.
TEST(ParseRange, Table) {
  struct Case {
    const char* header;
    std::uint64_t size;
    Kind kind;
    std::vector<ByteRange> ranges;
  } cases[] = {
      // single
      {"bytes=0-99", 1000, Kind::partial, {{0, 99}}},
      {"bytes=0-0", 1000, Kind::partial, {{0, 0}}},
      {"bytes=990-2000", 1000, Kind::partial, {{990, 999}}},  // clamped to the end
      {"Bytes = 5-9 ", 1000, Kind::partial, {{5, 9}}},
      // open-ended
      {"bytes=0-", 1000, Kind::partial, {{0, 999}}},
      {"bytes=999-", 1000, Kind::partial, {{999, 999}}},
      // suffix
      {"bytes=-100", 1000, Kind::partial, {{900, 999}}},
      {"bytes=-5000", 1000, Kind::partial, {{0, 999}}},
      // several, with the ones that miss dropped
      {"bytes=0-9, 20-29,-5", 1000, Kind::partial, {{0, 9}, {20, 29}, {995, 999}}},
      {"bytes=0-9,5000-6000", 1000, Kind::partial, {{0, 9}}},
      {"bytes=0-9,,10-19", 1000, Kind::partial, {{0, 9}, {10, 19}}},
      // unsatisfiable
      {"bytes=1000-", 1000, Kind::unsatisfiable, {}},
      {"bytes=5000-6000", 1000, Kind::unsatisfiable, {}},
      {"bytes=-0", 1000, Kind::unsatisfiable, {}},
      {"bytes=0-", 0, Kind::unsatisfiable, {}},
      {"bytes=-10", 0, Kind::unsatisfiable, {}},
      {"bytes=99999999999999999999999-", 1000, Kind::unsatisfiable, {}},  // saturates, no wrap
      // malformed or foreign: ignored, the whole file is served
      {"", 1000, Kind::whole, {}},
      {"bytes=", 1000, Kind::whole, {}},
      {"bytes=9-5", 1000, Kind::whole, {}},
      {"bytes=a-b", 1000, Kind::whole, {}},
      {"bytes=5", 1000, Kind::whole, {}},
      {"bytes=--5", 1000, Kind::whole, {}},
      {"bytes=0-9,x", 1000, Kind::whole, {}},
      {"items=0-9", 1000, Kind::whole, {}},
      {"0-9", 1000, Kind::whole, {}},
  };
  for (const auto& c : cases) {
    auto r = parse_range(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    EXPECT_EQ(r.ranges, c.ranges) << c.header;
  }
}

TEST(ParseRange, TooManyRangesAreIgnored) {
  // 100 one-byte ranges, 0-0 through 99-99, all lie inside the file, yet parse_range still serves
  // the whole file.
  std::string many = "bytes=0-0";
  for (int i = 1; i < 100; ++i) many += "," + std::to_string(i) + "-" + std::to_string(i);
  EXPECT_EQ(parse_range(many, 1000).kind, Kind::whole);
}
