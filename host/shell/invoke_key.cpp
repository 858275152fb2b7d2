/*
 * Creates and checks the per-run invoke key: 32 random bytes become 64 lower-case hex characters,
 * and a candidate is compared with no early exit on the first difference.
 */
#include "host/shell/invoke_key.hpp"

#include <array>

namespace storyreel::shell {

Result<InvokeKey> InvokeKey::generate() {
  std::array<unsigned char, 32> raw{};
  // A failure of the generator ends creation with its text.
  if (auto ok = secure_random_bytes(raw.data(), raw.size()); !ok) return fail(ok.error());
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : raw) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return InvokeKey(std::move(hex));
}

bool InvokeKey::matches(std::string_view candidate) const {
  // An empty key never matches, so a key built from empty text accepts nothing.
  if (candidate.size() != hex_.size() || hex_.empty()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < hex_.size(); ++i) diff |= static_cast<unsigned char>(hex_[i] ^ candidate[i]);
  return diff == 0;
}

}  // namespace storyreel::shell
