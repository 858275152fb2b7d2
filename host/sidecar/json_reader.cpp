/*
 * Reads JSON text for the sidecar link with a hand-written recursive-descent Reader, producing
 * nlohmann::json values or a SidecarResponse and reporting each fault as text with a line and a
 * column. The Reader walks a string_view with a single cursor. Syntax faults are thrown as Fault;
 * faults about missing or repeated members are thrown as Unplaced and given a position once the
 * end of the object has been tried. read_json_value and read_sidecar_response catch Fault and
 * return its text as a failed Result, and describe_unexpected words the found value for type
 * errors here and in read_run_command_request.
 */
#include "host/sidecar/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <stdlib.h>

namespace storyreel::sidecar {

using nlohmann::json;

namespace {

// A fault already carrying its position (or none, for parsed values).
struct Fault {
  std::string text;
};

// A fault raised by the record reader (missing or duplicate member) whose
// position is only known once the reader has stepped past the object.
struct Unplaced {
  std::string code;
};

std::string debug_quoted(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    unsigned code = 0;
    if (c < 0x20 || c == 0x7f) {
      code = c;
    } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) < 0xa0) {
      code = static_cast<unsigned char>(s[i + 1]);  // C1 control characters
      ++i;
    } else {
      out += static_cast<char>(c);
      continue;
    }
    out += "\\u{";
    if (code >= 0x10) out += hex[code >> 4];
    out += hex[code & 0xf];
    out += '}';
  }
  out += '"';
  return out;
}

std::string float_text(double v) {
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s = ec == std::errc{} ? std::string(buf, end) : std::to_string(v);
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

// Encodes one code point as one to four bytes; its only caller passes no surrogate and nothing
// above 0x10FFFF. For example, 0xE9 gives 0xC3 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// Strict check: lead bytes 0xc0, 0xc1 and 0xf5 and above fail. The first continuation byte's range
// is narrowed to forbid overlong forms after 0xe0 and 0xf0, surrogates after 0xed and values past
// 0x10FFFF after 0xf4, while later continuation bytes need only lie in 0x80 to 0xbf.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    unsigned char lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails.
    if (i + len > n) return false;
    unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
    if (c1 < lo || c1 > hi) return false;
    for (int k = 2; k < len; ++k) {
      unsigned char ck = static_cast<unsigned char>(s[i + k]);
      if (ck < 0x80 || ck > 0xbf) return false;
    }
    i += len;
  }
  return true;
}

// Holds the text, a cursor and a depth budget; value and response each parse one whole document
// and then allow only whitespace to follow. Faults are thrown, never returned, so every path ends
// in either a value or a Fault.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  json value() {
    json v = parse_value();
    end();
    return v;
  }

  SidecarResponse response() {
    SidecarResponse r = parse_response();
    end();
    return r;
  }

 private:
  // The budget counts down from 128 and fails on reaching zero, so 127 nested arrays or objects
  // are accepted and the 128th is refused.
  static constexpr int kDepth = 128;

  std::string_view s_;
  std::size_t i_ = 0;
  int remaining_depth_ = kDepth;

  // --- positions -----------------------------------------------------------
  [[noreturn]] void fault_at(std::string_view code, std::size_t index) const {
    std::size_t line_start = 0;
    std::size_t line = 1;
    for (std::size_t k = 0; k < index; ++k) {
      if (s_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
    throw Fault{std::string(code) + " at line " + std::to_string(line) + " column " +
                std::to_string(index - line_start)};
  }
  // Where the reader stands (everything before it is consumed).
  [[noreturn]] void error(std::string_view code) const { fault_at(code, i_); }
  // One past the byte the reader looked at without consuming it.
  [[noreturn]] void peek_error(std::string_view code) const { fault_at(code, std::min(s_.size(), i_ + 1)); }

  // --- bytes ---------------------------------------------------------------
  std::optional<unsigned char> peek() const {
    if (i_ < s_.size()) return static_cast<unsigned char>(s_[i_]);
    return std::nullopt;
  }
  // End of text maps to 0, which matches none of the digits, signs, points or letters compared
  // against it.
  unsigned char peek_or_null() const { return i_ < s_.size() ? static_cast<unsigned char>(s_[i_]) : 0; }
  void eat() { ++i_; }
  std::optional<unsigned char> next() {
    if (i_ < s_.size()) return static_cast<unsigned char>(s_[i_++]);
    return std::nullopt;
  }
  // Skips JSON's four whitespace bytes and returns the next byte without consuming it, or nullopt
  // at the end.
  std::optional<unsigned char> whitespace() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
      ++i_;
    }
    return std::nullopt;
  }

  void end() {
    // In "1 x", the x fails as trailing characters at column 3.
    if (whitespace()) peek_error("trailing characters");
  }

  void enter() {
    if (--remaining_depth_ == 0) peek_error("recursion limit exceeded");
  }
  void leave() { ++remaining_depth_; }

  // A wrong byte fails at its own column and running out fails as EOF, so "nul" and "nulx" get
  // different messages.
  void ident(std::string_view rest) {
    for (char expected : rest) {
      auto c = next();
      if (!c) error("EOF while parsing a value");
      if (*c != static_cast<unsigned char>(expected)) error("expected ident");
    }
  }

  // --- values --------------------------------------------------------------
  json parse_value() {
    // Literals, a minus sign and a string's opening quote are eaten here; brackets and leading
    // digits are left for array, object and number(true), which start from the cursor themselves.
    auto p = whitespace();
    if (!p) peek_error("EOF while parsing a value");
    switch (*p) {
      case 'n': eat(); ident("ull"); return nullptr;
      case 't': eat(); ident("rue"); return true;
      case 'f': eat(); ident("alse"); return false;
      case '-': eat(); return number(false);
      case '"': eat(); return string();
      case '[': return array();
      case '{': return object();
      default:
        if (*p >= '0' && *p <= '9') return number(true);
        peek_error("expected value");
    }
  }

  // On the first pass any byte starts an element, while later passes need a comma. A "]" right
  // after a comma is a trailing comma, so "[1,]" fails while "[]" passes, and a leading comma as
  // in "[,1]" reaches parse_value and fails as expected value.
  json array() {
    enter();
    eat();
    json arr = json::array();
    bool first = true;
    for (;;) {
      auto p = whitespace();
      if (p == ']') break;
      if (p == ',' && !first) {
        eat();
        p = whitespace();
      } else if (p) {
        if (!first) peek_error("expected `,` or `]`");
        first = false;
      } else {
        peek_error("EOF while parsing a list");
      }
      if (p == ']') peek_error("trailing comma");
      if (!p) peek_error("EOF while parsing a value");
      arr.push_back(parse_value());
    }
    // Eats the "]" found at the top of the loop, then returns the depth taken by enter.
    eat();
    leave();
    return arr;
  }

  // Moves to the next member name; false at the closing brace (not eaten).
  bool next_key(bool& first, std::string& key) {
    // Uses the same comma rules as array; after a comma a "}" is a trailing comma, and a key that
    // is not a string, as in {1:2}, is refused.
    auto p = whitespace();
    if (p == '}') return false;
    if (p == ',' && !first) {
      eat();
      p = whitespace();
    } else if (p) {
      if (!first) peek_error("expected `,` or `}`");
      first = false;
    } else {
      peek_error("EOF while parsing an object");
    }
    if (p == '"') {
      eat();
      key = string();
      return true;
    }
    if (p == '}') peek_error("trailing comma");
    if (p) peek_error("key must be a string");
    peek_error("EOF while parsing a value");
  }

  void colon() {
    auto p = whitespace();
    if (p == ':') {
      eat();
      return;
    }
    if (p) peek_error("expected `:`");
    peek_error("EOF while parsing an object");
  }

  // After the members: eat the closing brace; faults here only matter when
  // the members themselves were fine.
  std::optional<std::string> end_map() {
    auto p = whitespace();
    if (p == '}') {
      eat();
      return std::nullopt;
    }
    if (p == ',') return "trailing comma";
    if (p) return "trailing characters";
    return "EOF while parsing an object";
  }

  json object() {
    enter();
    eat();
    json obj = json::object();
    bool first = true;
    std::string key;
    while (next_key(first, key)) {
      colon();
      obj[key] = parse_value();  // a repeated name keeps its last value
    }
    // next_key stops only on "}", so end_map simply eats it here; its other outcomes matter only
    // in parse_response.
    if (auto fault = end_map()) peek_error(*fault);
    leave();
    return obj;
  }

  json number(bool positive) {
    // The start includes an eaten minus sign, so the text handed to strtod_l is the whole number.
    const std::size_t start = positive ? i_ : i_ - 1;
    auto c = next();
    if (!c) error("EOF while parsing a value");
    bool is_float = false;
    std::uint64_t significand = 0;
    bool overflow = false;
    // A leading zero may not be followed by another digit: "01" fails, while "0", "0.5" and "0e1"
    // pass.
    if (*c == '0') {
      unsigned char d = peek_or_null();
      if (d >= '0' && d <= '9') peek_error("invalid number");
    } else if (*c >= '1' && *c <= '9') {
      significand = *c - '0';
      for (unsigned char d = peek_or_null(); d >= '0' && d <= '9'; d = peek_or_null()) {
        std::uint64_t digit = d - '0';
        // Checked before multiplying: once the next step would pass 2^64 − 1, digits are still
        // consumed but the number becomes a float read by strtod_l, so 18446744073709551616 comes
        // back as a double.
        if (!overflow && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
        if (!overflow) significand = significand * 10 + digit;
        eat();
      }
    } else {
      error("invalid number");
    }
    if (overflow) is_float = true;
    if (peek_or_null() == '.') {
      is_float = true;
      eat();
      bool digits = false;
      while (peek_or_null() >= '0' && peek_or_null() <= '9') {
        eat();
        digits = true;
      }
      // A point needs at least one digit after it: "1." fails as invalid number if any byte
      // follows, and as EOF otherwise.
      if (!digits) {
        if (peek()) peek_error("invalid number");
        peek_error("EOF while parsing a value");
      }
    }
    if (peek_or_null() == 'e' || peek_or_null() == 'E') {
      is_float = true;
      eat();
      // An exponent needs a digit after its optional sign, so "1e" and "1e+" fail.
      if (peek_or_null() == '+' || peek_or_null() == '-') eat();
      auto e = next();
      if (!e) error("EOF while parsing a value");
      if (*e < '0' || *e > '9') error("invalid number");
      while (peek_or_null() >= '0' && peek_or_null() <= '9') eat();
    }
    // Integers with no point, no exponent and no overflow stay exact: positive ones as unsigned,
    // negative ones as signed down to −2^63, where 0 − significand wraps to the bit pattern of the
    // lowest int64. A larger negative magnitude falls through to a double.
    if (!is_float) {
      if (positive) return significand;
      if (significand == 0) return -0.0;  // keeps its sign, so "-0" stays a float
      if (significand <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
        return static_cast<std::int64_t>(0 - significand);
    }
    // The host runs under the user's locale (GTK sets it), whose decimal
    // separator may not be a point; numbers are read in the C locale.
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
    std::string text(s_.substr(start, i_ - start));
    double v = ::strtod_l(text.c_str(), nullptr, c_locale);
    // Overflow to infinity is refused, as for 1e400, at the column just past the number; underflow
    // is not, so 1e-400 reads as 0.
    if (std::isinf(v)) error("number out of range");
    return v;
  }

  // After the opening quote; leaves the reader past the closing quote.
  std::string string() {
    // Plain bytes are copied in runs, stopping at a quote, a backslash or a control byte. UTF-8 is
    // checked over the whole decoded text only at the closing quote, so an invalid raw byte is
    // reported at the column of that quote.
    std::string out;
    for (;;) {
      std::size_t run = i_;
      while (i_ < s_.size()) {
        unsigned char c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i_;
      }
      out.append(s_.substr(run, i_ - run));
      if (i_ == s_.size()) error("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        if (!valid_utf8(out)) error("invalid unicode code point");
        return out;
      }
      if (c == '\\') {
        ++i_;
        escape(out);
        continue;
      }
      // The control byte is consumed first so that the column names it.
      ++i_;
      error("control character (\\u0000-\\u001F) found while parsing a string");
    }
  }

  void escape(std::string& out) {
    auto c = next();
    if (!c) error("EOF while parsing a string");
    switch (*c) {
      case '"': out += '"'; return;
      case '\\': out += '\\'; return;
      case '/': out += '/'; return;
      case 'b': out += '\b'; return;
      case 'f': out += '\f'; return;
      case 'n': out += '\n'; return;
      case 'r': out += '\r'; return;
      case 't': out += '\t'; return;
      case 'u': unicode_escape(out); return;
      default: error("invalid escape");
    }
  }

  // With fewer than four bytes left, the cursor moves to the end and EOF is reported. Otherwise
  // all four bytes are consumed before a bad hex digit is reported, so the column lies just past
  // the escape.
  std::uint32_t hex4() {
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      error("EOF while parsing a string");
    }
    std::uint32_t v = 0;
    bool ok = true;
    for (int k = 0; k < 4; ++k) {
      char h = s_[i_ + k];
      v <<= 4;
      if (h >= '0' && h <= '9') v |= h - '0';
      else if (h >= 'a' && h <= 'f') v |= h - 'a' + 10;
      else if (h >= 'A' && h <= 'F') v |= h - 'A' + 10;
      else ok = false;
    }
    i_ += 4;
    if (!ok) error("invalid escape");
    return v;
  }

  void unicode_escape(std::string& out) {
    std::uint32_t n = hex4();
    // A value in 0xdc00 to 0xdfff may not come first; anything outside 0xd800 to 0xdbff is a plain
    // code point.
    if (n >= 0xdc00 && n <= 0xdfff) error("lone leading surrogate in hex escape");
    if (n < 0xd800 || n > 0xdbff) {
      append_utf8(out, n);
      return;
    }
    // A leading surrogate must be followed at once by a backslash, a "u" and a trailing surrogate.
    auto expect = [&](char ch) {
      if (i_ >= s_.size()) error("EOF while parsing a string");
      bool match = s_[i_] == ch;
      ++i_;
      if (!match) error("unexpected end of hex escape");
    };
    expect('\\');
    expect('u');
    std::uint32_t n2 = hex4();
    if (n2 < 0xdc00 || n2 > 0xdfff) error("lone leading surrogate in hex escape");
    append_utf8(out, (((n - 0xd800) << 10) | (n2 - 0xdc00)) + 0x10000);
  }

  // --- the typed reader for SidecarResponse --------------------------------
  [[noreturn]] void invalid_type(std::string_view expected) {
    // Names what stands here; a scalar is read whole first, so the position
    // is just past it.
    std::string found;
    switch (peek_or_null()) {
      case 'n': eat(); ident("ull"); found = "null"; break;
      case 't': eat(); ident("rue"); found = "boolean `true`"; break;
      case 'f': eat(); ident("alse"); found = "boolean `false`"; break;
      case '-': eat(); found = describe_unexpected(number(false)); break;
      case '"': eat(); found = "string " + debug_quoted(string()); break;
      // Containers are named but not consumed, so the position points at their opening bracket.
      case '[': found = "sequence"; break;
      case '{': found = "map"; break;
      default:
        if (peek_or_null() >= '0' && peek_or_null() <= '9') {
          found = describe_unexpected(number(true));
          break;
        }
        peek_error("expected value");
    }
    peek_error("invalid type: " + found + ", expected " + std::string(expected));
  }

  bool read_bool() {
    auto p = whitespace();
    if (!p) peek_error("EOF while parsing a value");
    if (*p == 't') {
      eat();
      ident("rue");
      return true;
    }
    if (*p == 'f') {
      eat();
      ident("alse");
      return false;
    }
    invalid_type("a boolean");
  }

  // `null` (or nothing) versus a value.
  bool read_null() {
    // A value that is not null stays unread; only the whitespace before it is skipped.
    if (whitespace() == 'n') {
      eat();
      ident("ull");
      return true;
    }
    return false;
  }

  // Anything other than a string is named and refused through invalid_type.
  std::string read_string() {
    auto p = whitespace();
    if (!p) peek_error("EOF while parsing a value");
    if (*p != '"') invalid_type("a string");
    eat();
    return string();
  }

  // Reads the object member by member: ok must be a boolean, data may be any value or null, error
  // a string or null, and unknown members are parsed and dropped. For data and error, the outer
  // optional records that the member was seen and the inner one whether it was non-null, so a
  // repeat is caught even after a null.
  SidecarResponse parse_response() {
    auto p = whitespace();
    if (!p) peek_error("EOF while parsing a value");
    if (*p != '{') invalid_type("struct SidecarResponse");
    enter();
    eat();
    std::optional<bool> ok;
    std::optional<std::optional<json>> data;
    std::optional<std::optional<std::string>> err;
    try {
      bool first = true;
      std::string key;
      while (next_key(first, key)) {
        if (key == "ok") {
          if (ok) throw Unplaced{"duplicate field `ok`"};
          colon();
          ok = read_bool();
        } else if (key == "data") {
          if (data) throw Unplaced{"duplicate field `data`"};
          colon();
          data.emplace();
          if (!read_null()) *data = parse_value();
        } else if (key == "error") {
          if (err) throw Unplaced{"duplicate field `error`"};
          colon();
          err.emplace();
          if (!read_null()) *err = read_string();
        } else {
          colon();
          parse_value();
        }
      }
      if (!ok) throw Unplaced{"missing field `ok`"};
    } catch (const Unplaced& fault) {
      // The position is taken after the reader has tried to close the object.
      end_map();
      peek_error(fault.code);
    }
    if (auto fault = end_map()) peek_error(*fault);
    leave();
    SidecarResponse r;
    // ok is known to be set here, because its absence was thrown above; a null data or error
    // leaves that member of the response as default-constructed.
    r.ok = *ok;
    if (data && *data) r.data = std::move(**data);
    if (err && *err) r.error = std::move(**err);
    return r;
  }
};

}  // namespace

// Words a found value the way type errors name it: 7 becomes integer `7`, −0.0 becomes floating
// point `-0.0`, and strings go through debug_quoted.
std::string describe_unexpected(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case json::value_t::string: return "string " + debug_quoted(value.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

// Any syntax fault, depth overflow or trailing text comes back as the failure text.
Result<json> read_json_value(std::string_view text) {
  try {
    return Reader(text).value();
  } catch (const Fault& fault) {
    return fail(fault.text);
  }
}

Result<SidecarResponse> read_sidecar_response(std::string_view text) {
  try {
    // Syntax first, so that two joined answers read as "trailing characters"
    // even when the first lacks `ok`; then the members, with their positions.
    Reader(text).value();
    return Reader(text).response();
  } catch (const Fault& fault) {
    return fail(fault.text);
  }
}

// True only for an object whose type member is the string run_command.
bool is_command_message(const json& value) {
  if (!value.is_object()) return false;
  auto it = value.find("type");
  return it != value.end() && it->is_string() && it->get_ref<const std::string&>() == "run_command";
}

// Reads command, id and type from an already parsed value, each of which must be a string; other
// members are skipped. The value of type is not compared here; is_command_message makes that
// check.
Result<RunCommandRequest> read_run_command_request(const json& value) {
  if (!value.is_object()) return fail("invalid type: " + describe_unexpected(value) + ", expected struct RunCommandRequest");
  RunCommandRequest request;
  bool have_command = false, have_id = false, have_type = false;
  // Members in name order, as the parsed object holds them: the first bad one wins.
  for (auto& [name, member] : value.items()) {
    std::string* target = nullptr;
    if (name == "command") {
      target = &request.command;
      have_command = true;
    } else if (name == "id") {
      target = &request.id;
      have_id = true;
    } else if (name == "type") {
      target = &request.type;
      have_type = true;
    } else {
      continue;
    }
    // A wrong type is reported before any missing member, so {"command":1} gives an invalid type
    // error rather than missing field `id`.
    if (!member.is_string()) return fail("invalid type: " + describe_unexpected(member) + ", expected a string");
    *target = member.get<std::string>();
  }
  // Missing members are reported in the order command, id, type.
  if (!have_command) return fail("missing field `command`");
  if (!have_id) return fail("missing field `id`");
  if (!have_type) return fail("missing field `type`");
  return request;
}

}  // namespace storyreel::sidecar
