/*
 * Builds a string by putting each argument, written with operator<<, in place of the next "{}"
 * from the left; arguments left over after the last placeholder are dropped, and placeholders left
 * over after the last argument stay as text.
 */
#pragma once
// "{}" placeholders filled in order (g++ 12 has no <format>).
#include <sstream>
#include <string>
#include <string_view>

namespace storyreel::encoder {

template <class... Args>
std::string format_text(std::string_view pattern, const Args&... args) {
  std::ostringstream out;
  auto put = [&](const auto& arg) {
    std::size_t at = pattern.find("{}");
    if (at == std::string_view::npos) return;
    out << pattern.substr(0, at) << arg;
    pattern.remove_prefix(at + 2);
  };
  (put(args), ...);
  out << pattern;
  return out.str();
}

}  // namespace storyreel::encoder
