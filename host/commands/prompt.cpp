/*
 * Trims Unicode white space from both ends of UTF-8 text by decoding one code point at a time,
 * forward from the start and backward from the end. The trimmed result is used only to decide
 * whether a prompt is blank.
 */
#include "host/commands/prompt.hpp"

namespace storyreel::commands {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the code point starting at text[i]; len gets its byte length.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& len) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = b(i);
  // ASCII bytes decode as themselves with length 1.
  if (c < 0x80) return len = 1, c;
  // The lead byte picks the length: 0xF0 and above means 4 bytes, 0xE0 and above means 3, and
  // anything else means 2. A sequence cut off at the end gives U+FFFD with length 1, so callers
  // still advance, and because U+FFFD is not white space, trimming stops there.
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  if (i + n > text.size()) return len = 1, 0xFFFD;
  // The mask keeps the lead byte's payload bits: 0x1F for 2 bytes, 0x0F for 3, 0x07 for 4. For
  // example, C2 A0 gives (0x02 << 6) | 0x20 = 0xA0, a no-break space, which gets trimmed.
  char32_t cp = c & (0x3F >> (n - 1));
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (b(i + k) & 0x3F);
  len = n;
  return cp;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0, len = 0;
  while (start < text.size() && is_white_space(decode_at(text, start, len))) start += len;
  std::size_t end = text.size();
  // Walks backward one character at a time. It never backs past start, so the two scans cannot
  // overlap, and all-white-space text ends as an empty view.
  while (end > start) {
    std::size_t begin = end - 1;  // back up to the lead byte of the last character
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    if (!is_white_space(decode_at(text, begin, len))) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

bool is_acceptable_prompt(std::string_view prompt) {
  // Size is judged on the untrimmed text: 31999 spaces plus "a" passes, while "   " fails for
  // being blank.
  return prompt.size() <= kMaxPromptBytes && !trim_white_space(prompt).empty();
}

}  // namespace storyreel::commands
