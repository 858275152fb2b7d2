/*
 * Validates UTF-8 one sequence at a time against the well-formed byte ranges. sequence_at returns
 * a positive length with the decoded code point, or minus the length of the rejected prefix.
 * is_blank walks the text with it and stops at the first invalid or non-white-space character.
 * decode_utf8_lossy copies valid sequences and puts U+FFFD for each rejected prefix.
 */
#include "host/sidecar/text.hpp"

namespace storyreel::sidecar {

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or the length of its
// maximal ill-formed prefix as a negative number (at least -1).
int sequence_at(std::string_view s, std::size_t i, char32_t& cp) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  int len;
  // Only the second byte has a narrowed range: E0 and F0 raise the minimum to exclude overlong
  // forms, ED caps it below surrogates, and F4 caps it at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xbf;
  if (c >= 0xc2 && c <= 0xdf) {
    len = 2;
    cp = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    len = 3;
    cp = c & 0x0f;
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    // Covers 80..C1 and F5..FF, which never start a sequence, so each is rejected alone.
    return -1;
  }
  for (int k = 1; k < len; ++k) {
    // A truncated but so-far-valid prefix is rejected as a whole, e.g. "\xE2\x82" returns -2.
    if (i + k >= s.size()) return -k;
    unsigned char ck = static_cast<unsigned char>(s[i + k]);
    unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xbf;
    // The bad byte is not consumed, so it starts the next sequence.
    if (ck < l || ck > h) return -k;
    cp = (cp << 6) | (ck & 0x3f);
  }
  return len;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
         c == 0x3000;
}

}  // namespace

bool is_blank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    int n = sequence_at(text, i, cp);
    // A rejected sequence ends the loop, so invalid bytes make the text non-blank.
    if (n < 0 || !is_white_space(cp)) return false;
    i += n;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    int n = sequence_at(bytes, i, cp);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips the rejected prefix, which is at least one byte, so the loop always advances.
      i += -n;
    }
  }
  return out;
}

std::string describe_exit_code(std::optional<std::int32_t> code) {
  return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

}  // namespace storyreel::sidecar
