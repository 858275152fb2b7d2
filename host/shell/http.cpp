/*
 * Implements the helpers that scheme handlers share: header and query lookup on Request, Response
 * builders, UTF-8 repair and percent decoding. percent_decode runs the byte-level decoder and then
 * to_valid_utf8, so every decoded name, path or query value it returns is valid UTF-8.
 */
#include "host/shell/http.hpp"

#include "host/shell/security/path_scope.hpp"

namespace storyreel::shell {

std::optional<std::string> Request::header(std::string_view lower_name) const {
  // Exact match on the stored lower-case names, so the caller must already pass a lower-case name.
  auto it = headers.find(std::string(lower_name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> Request::query_param(std::string_view name) const {
  std::string_view rest = query;
  // Pairs are split on '&', and the first pair whose decoded key equals name wins: "a=1&a=2" gives
  // "1". A key without '=' gives an empty string, and "a+b=x" matches the name "a b".
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    auto eq = pair.find('=');
    std::string key = percent_decode(pair.substr(0, eq), true);
    if (key != name) continue;
    return eq == std::string_view::npos ? std::string{} : percent_decode(pair.substr(eq + 1), true);
  }
  return std::nullopt;
}

Response Response::bytes(int status, std::string content_type, Bytes body) {
  Response r;
  r.status = status;
  r.content_type = std::move(content_type);
  r.body = std::move(body);
  return r;
}

Response Response::text(int status, std::string_view text) {
  return bytes(status, "text/plain; charset=utf-8", Bytes(text.begin(), text.end()));
}

Response Response::json(std::string_view json_text) {
  return bytes(200, "application/json", Bytes(json_text.begin(), json_text.end()));
}

namespace {
// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
std::size_t valid_sequence(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  // Lead bytes 0x80 to 0xC1 (continuation bytes and overlong two-byte forms) and 0xF5 and above
  // fall to the final else and count as invalid.
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else
    return 0;
  // Checked before any byte after i is read, so a sequence cut off at the end is rejected without
  // reading out of range.
  if (i + n > s.size()) return 0;
  // The second byte's range is narrowed for E0, ED, F0 and F4. For example, E0 80 80 is rejected
  // because 0x80 is below 0xA0.
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  return n;
}
}  // namespace

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = valid_sequence(bytes, i);
    // A bad sequence is replaced one byte at a time. For example, a cut-off "\xE2\x82" at the end
    // becomes two U+FFFD characters.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string percent_decode(std::string_view text, bool form_rules) {
  return to_valid_utf8(security::percent_decode_bytes(text, form_rules));
}

std::string reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    // Status codes not listed get a generic phrase.
    default: return "Status";
  }
}

}  // namespace storyreel::shell
