/*
 * Turns a Range header into inclusive byte ranges clamped to a file of a given size. parse_range
 * checks the unit before '=', then walks the comma-separated items. Any malformed item, a foreign
 * unit or more than max_ranges items makes the whole header count as absent. For a 1000-byte file,
 * "bytes=0-99, -200, 900-" gives {0,99}, {800,999} and {900,999}, with overlaps kept.
 */
#include "host/shell/security/byte_range.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>

namespace storyreel::security {

namespace {
constexpr std::size_t max_ranges = 64;  // more is an attack on the server, not a seek

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Digits only; too large a number saturates, which keeps its meaning here
// (past any file's end).
std::optional<std::uint64_t> number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // The saturation test runs before multiplying, and once value reaches the maximum it stays
    // there. So a 23-digit number reads as past any end, and its range is dropped rather than
    // wrapped.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
      value = std::numeric_limits<std::uint64_t>::max();
    else
      value = value * 10 + digit;
  }
  return value;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
}  // namespace

RangeRequest parse_range(std::string_view header, std::uint64_t size) {
  RangeRequest whole;
  header = trim(header);
  auto eq = header.find('=');
  if (eq == std::string_view::npos || !iequals(trim(header.substr(0, eq)), "bytes")) return whole;

  RangeRequest out;
  std::string_view rest = header.substr(eq + 1);
  std::size_t count = 0;
  bool any_range = false;
  while (true) {
    auto comma = rest.find(',');
    std::string_view item = trim(rest.substr(0, comma));
    if (!item.empty()) {
      // Empty items from ",," or a trailing comma are skipped and not counted.
      if (++count > max_ranges) return whole;
      any_range = true;
      auto dash = item.find('-');
      if (dash == std::string_view::npos) return whole;
      auto first_text = trim(item.substr(0, dash));
      auto last_text = trim(item.substr(dash + 1));
      if (first_text.empty()) {
        auto suffix = number(last_text);
        if (!suffix) return whole;
        // A suffix of zero, or a zero-byte file, yields no range but still counts as an item, so
        // "bytes=-0" alone is unsatisfiable rather than whole.
        if (*suffix > 0 && size > 0)
          out.ranges.push_back({size - std::min(*suffix, size), size - 1});
      } else {
        auto first = number(first_text);
        if (!first) return whole;
        std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
        if (!last_text.empty()) {
          auto parsed = number(last_text);
          // A last below first makes the header malformed, so "5-2" serves the whole file.
          if (!parsed || *parsed < *first) return whole;
          last = *parsed;
        }
        // An open end stays at the maximum until clamped to size - 1. A start at or past the end
        // drops the item, so "bytes=2000-" on 1000 bytes is unsatisfiable.
        if (*first < size) out.ranges.push_back({*first, std::min(last, size - 1)});
      }
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (!any_range) return whole;
  out.kind = out.ranges.empty() ? RangeRequest::Kind::unsatisfiable : RangeRequest::Kind::partial;
  return out;
}

}  // namespace storyreel::security
