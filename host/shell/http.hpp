#pragma once
// The request and answer of a custom-scheme handler, free of any web-view
// type so handlers and their tests never see a GTK or WebKit header.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace storyreel::shell {

using Bytes = std::vector<std::uint8_t>;

struct Request {
  std::string method;                          // "GET", "POST", ...
  std::string scheme;                          // "storyreel", "asset"
  std::string path;                            // raw, still percent-encoded, starts with '/'
  std::string query;                           // raw, without '?'
  std::map<std::string, std::string> headers;  // names lower-cased
  Bytes body;

  // A header by its lower-case name.
  std::optional<std::string> header(std::string_view lower_name) const;
  // One decoded query parameter (form rules: '+' is a space).
  std::optional<std::string> query_param(std::string_view name) const;
  std::string body_text() const { return std::string(body.begin(), body.end()); }
};

struct Response {
  int status = 200;
  std::string content_type;                    // sent as Content-Type
  std::map<std::string, std::string> headers;  // any others (Access-Control-*, Content-Range, ...)
  Bytes body;

  static Response bytes(int status, std::string content_type, Bytes body);
  static Response text(int status, std::string_view text);  // text/plain; charset=utf-8
  static Response json(std::string_view json_text);         // 200 application/json
  std::string body_text() const { return std::string(body.begin(), body.end()); }
};

// Percent-decodes text; broken escapes stay as they are. With form_rules a
// '+' becomes a space. Invalid UTF-8 in the result is replaced by U+FFFD.
std::string percent_decode(std::string_view text, bool form_rules = false);
// Replaces every invalid UTF-8 sequence by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
std::string reason_phrase(int status);

}  // namespace storyreel::shell
