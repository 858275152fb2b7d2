/*
 * Lets an address through to the system's handler only when its scheme, the text before the first
 * colon, is http, https, mailto or tel.
 */
#include "host/shell/security/link_policy.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace storyreel::security {

Result<void> check_link(std::string_view url) {
  auto refused = [&] { return fail("Opening " + std::string(url) + " is not allowed"); };
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return refused();
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '+' && c != '-' && c != '.') return refused();
    // Scheme letters are lowercased, so "HTTPS:" passes. Any character outside letters, digits,
    // '+', '-' and '.' refuses the address, as does an empty scheme.
    scheme.push_back(static_cast<char>(std::tolower(u)));
  }
  // Control characters have no place in an address and confuse handlers.
  if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
    return refused();
  static constexpr std::array<std::string_view, 4> allowed = {"http", "https", "mailto", "tel"};
  if (std::find(allowed.begin(), allowed.end(), scheme) == allowed.end()) return refused();
  return {};
}

}  // namespace storyreel::security
