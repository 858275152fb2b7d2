/*
 * Creates and checks session IDs and maps each ID to a folder under the system temp directory.
 * session_dir accepts only IDs of ASCII letters, digits and hyphens, up to 64 characters, so an ID
 * cannot contain path separators or dots. unique_file names files with a prefix, a random hex part
 * and an extension.
 */
#include "sidecar/src/workspace.hpp"

#include <cstdio>
#include <random>

namespace storyreel::sidecar {

bool valid_session_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (unsigned char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

namespace {
// Each byte becomes two lower-case hex digits, so 16 bytes give 32 characters.
std::string random_hex(size_t bytes) {
  std::random_device rd;
  std::string out;
  static const char* digits = "0123456789abcdef";
  for (size_t i = 0; i < bytes; ++i) {
    unsigned v = rd() & 0xFF;
    out.push_back(digits[v >> 4]);
    out.push_back(digits[v & 15]);
  }
  return out;
}
}  // namespace

std::string new_session_id() {
  std::string h = random_hex(16);
  // Index 12 is the first digit of the third group (after 8 + 4 digits).
  h[12] = '4';                                                   // version 4
  // Keeps the low two bits of the digit and picks from "89ab". For example, 'e' (14) & 3 = 2 gives
  // 'a'.
  h[16] = "89ab"[std::string("0123456789abcdef").find(h[16]) & 3];  // variant 10xx
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
         h.substr(20);
}

std::filesystem::path workspace_root() {
  std::error_code ec;
  auto tmp = std::filesystem::temp_directory_path(ec);
  // Fallback when the temp directory cannot be determined.
  if (ec) tmp = "/tmp";
  return tmp / "storyreel";
}

Result<std::filesystem::path> session_dir(std::string_view id) {
  if (!valid_session_id(id)) return fail("Invalid session ID");
  return workspace_root() / std::string(id);
}

std::filesystem::path unique_file(const std::filesystem::path& dir, std::string_view prefix, std::string_view ext) {
  // Six random bytes give 12 hex characters between the prefix's hyphen and the extension.
  return dir / (std::string(prefix) + "-" + random_hex(6) + std::string(ext));
}

}  // namespace storyreel::sidecar
