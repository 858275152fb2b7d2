/*
 * Unicode text helpers for narration and headlines, all taking UTF-8 strings that are decoded to
 * code points with to_u32 and encoded back with to_utf8. Character classes come from the C.UTF-8
 * locale when it exists and fall back to ASCII rules otherwise, so results for non-ASCII letters
 * depend on that locale. On top sit measurement (ui_length, speech_words), clipping, keyword and
 * language guessing, and link stripping. A sentence splitter joins wrapped lines into blocks
 * before cutting them at sentence stops, skipping abbreviations and initials.
 */
#include "sidecar/src/text.hpp"

#include <algorithm>
#include <cwctype>
#include <locale>
#include <set>

namespace storyreel::sidecar {
namespace {

// The locale is built once on first use; if construction throws, the null facet is cached and
// every later call takes the ASCII path.
const std::ctype<wchar_t>* unicode_ctype() {
  // glibc ships C.UTF-8 built in; without it we fall back to ASCII rules.
  static const std::ctype<wchar_t>* facet = [] {
    try {
      static const std::locale loc("C.UTF-8");
      return &std::use_facet<std::ctype<wchar_t>>(loc);
    } catch (...) {
      return static_cast<const std::ctype<wchar_t>*>(nullptr);
    }
  }();
  return facet;
}

bool ctype_is(std::ctype_base::mask m, char32_t c) {
  if (auto* f = unicode_ctype()) return f->is(m, static_cast<wchar_t>(c));
  // Without the locale only ASCII code points can match any class.
  return c < 128 && std::use_facet<std::ctype<char>>(std::locale::classic()).is(m, static_cast<char>(c));
}

char32_t to_lower_char(char32_t c) {
  if (auto* f = unicode_ctype()) return static_cast<char32_t>(f->tolower(static_cast<wchar_t>(c)));
  return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

char32_t to_upper_char(char32_t c) {
  if (auto* f = unicode_ctype()) return static_cast<char32_t>(f->toupper(static_cast<wchar_t>(c)));
  return (c >= 'a' && c <= 'z') ? c - 32 : c;
}

// Line feed, line and paragraph separators and NEL; a carriage return is not a break here, and
// split_sentences drops it instead.
bool is_line_break(char32_t c) { return c == '\n' || c == 0x2028 || c == 0x2029 || c == 0x85; }

// Stops that end a sentence without a following space (CJK full stops).
bool is_tight_stop(char32_t c) {
  return c == U'。' || c == U'！' || c == U'？' || c == U'｡' || c == U'．';
}

// Stops that end a sentence when a space or the end follows.
bool is_spaced_stop(char32_t c) {
  return c == '.' || c == '!' || c == '?' || c == U'…' || c == U'‽' || c == U'।' || c == U'॥' ||
         c == U'؟' || c == U'۔' || c == U'።' || c == U'։';
}

bool is_closer(char32_t c) {
  return c == '"' || c == '\'' || c == ')' || c == ']' || c == U'”' || c == U'’' || c == U'»' ||
         c == U'」' || c == U'』' || c == U'）' || c == U'】' || c == U'》';
}

// Words after which a full stop never ends the sentence.
const std::set<std::u32string>& title_abbreviations() {
  static const std::set<std::u32string> s = {
      U"mr", U"mrs", U"ms", U"dr", U"prof", U"st", U"sr", U"jr", U"mt", U"gen", U"col", U"capt",
      U"lt", U"sgt", U"rev", U"hon", U"gov", U"sen", U"rep", U"pres", U"fig", U"no", U"nos",
      U"vol", U"pp", U"vs", U"approx", U"ca", U"cf", U"dept", U"est", U"al", U"eg", U"ie",
      U"e.g", U"i.e", U"jan", U"feb", U"mar", U"apr", U"jun", U"jul", U"aug", U"sep", U"sept",
      U"oct", U"nov", U"dec", U"ave", U"blvd", U"tp", U"ths", U"ts", U"pgs", U"gs", U"bs",
      U"ông", U"bà", U"hr", U"nr", U"bzw", U"z.b", U"sra", U"sr", U"mme", U"mlle"};
  return s;
}

// Words that may end a sentence but usually do not.
const std::set<std::u32string>& soft_abbreviations() {
  static const std::set<std::u32string> s = {U"etc", U"inc", U"ltd", U"co", U"corp", U"u.s",
                                              U"u.k", U"a.m", U"p.m", U"bc", U"ad"};
  return s;
}

const std::set<std::string>& stop_words() {
  static const std::set<std::string> s = {
      "the", "and", "for", "are", "but", "not", "you", "all", "any", "can", "had", "her", "was",
      "one", "our", "out", "has", "have", "him", "his", "how", "its", "may", "new", "now", "see",
      "who", "did", "get", "let", "say", "she", "too", "use", "that", "with", "this", "from",
      "they", "will", "would", "there", "their", "what", "about", "which", "when", "were",
      "been", "into", "than", "then", "them", "these", "those", "some", "such", "also", "more",
      "most", "other", "over", "only", "very", "just", "where", "while", "after", "before",
      "being", "because", "could", "should", "each", "many", "much", "both", "between",
      "through", "during", "under", "again", "further", "once", "here", "same", "own", "off",
      "upon", "every", "even", "like", "make", "made", "video", "của", "và", "các", "những",
      "một", "trong", "cho", "với", "là", "được", "có", "này", "không", "người", "đã", "khi"};
  return s;
}

// Small words a headline should not end on.
const std::set<std::string>& dangling_words() {
  static const std::set<std::string> s = {
      "a", "an", "the", "of", "and", "or", "to", "in", "on", "at", "for", "with", "by", "from",
      "as", "is", "are", "was", "were", "its", "their", "his", "her", "that", "which", "but",
      "into", "than", "this", "these", "những", "của", "và", "các", "một", "là", "với", "cho"};
  return s;
}

// Lowercases each code point and returns UTF-8, the form the word sets are compared in.
std::string lower_word(std::u32string_view w) {
  std::u32string out(w);
  for (auto& c : out) c = to_lower_char(c);
  return to_utf8(out);
}

}  // namespace

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length; a byte that cannot start a sequence gets length 0.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    bool ok = len > 0 && i + len <= s.size();
    for (int k = 1; ok && k < len; ++k) {
      unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (ok) {
      static constexpr char32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
      // Overlong forms, values past U+10FFFF and surrogates are rejected: C0 80 decodes to 0 with
      // length 2, below the 0x80 minimum, so it fails.
      if (cp < min_for_len[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) ok = false;
    }
    if (!ok) {
      // One replacement per bad byte, and decoding resumes at the very next byte, so a broken
      // sequence can give several replacements.
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    // Each value at or above 0x10000 takes the 4-byte form.
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Whitespace code points including no-break and ideographic spaces; trimming, collapsing and word
// splitting all use this set.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_letter(char32_t c) { return ctype_is(std::ctype_base::alpha, c); }
bool is_lower(char32_t c) { return ctype_is(std::ctype_base::lower, c); }
bool is_upper(char32_t c) { return ctype_is(std::ctype_base::upper, c); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Scripts written without spaces between words; elsewhere they are counted and cut per character.
bool is_unspaced_script(char32_t c) {
  return (c >= 0x3040 && c <= 0x30FF) ||   // kana
         (c >= 0x3400 && c <= 0x4DBF) ||   // Han extension A
         (c >= 0x4E00 && c <= 0x9FFF) ||   // Han
         (c >= 0xF900 && c <= 0xFAFF) ||   // Han compatibility
         (c >= 0x20000 && c <= 0x2FFFF) || // Han supplementary
         (c >= 0x0E00 && c <= 0x0E7F) ||   // Thai
         (c >= 0x0E80 && c <= 0x0EFF) ||   // Lao
         (c >= 0x1000 && c <= 0x109F) ||   // Myanmar
         (c >= 0x1780 && c <= 0x17FF);     // Khmer
}

std::string trim(std::string_view text) {
  auto u = to_u32(text);
  size_t b = 0, e = u.size();
  while (b < e && is_space(u[b])) ++b;
  while (e > b && is_space(u[e - 1])) --e;
  return to_utf8(std::u32string_view(u).substr(b, e - b));
}

std::string collapse_spaces(std::string_view text) {
  auto u = to_u32(text);
  std::u32string out;
  bool pending = false;
  for (char32_t c : u) {
    if (is_space(c)) {
      // Spaces before the first character are dropped and any run between words becomes one space;
      // trailing spaces never appear, since a space is written only before a following character.
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(' ');
    pending = false;
    out.push_back(c);
  }
  return to_utf8(out);
}

std::string lower(std::string_view text) { return lower_word(to_u32(text)); }

std::string capitalise(std::string_view text) {
  auto u = to_u32(text);
  if (!u.empty()) u[0] = to_upper_char(u[0]);
  return to_utf8(u);
}

// Characters at or above U+10000 count twice, matching a UTF-16 length: a letter plus one emoji
// gives 3.
size_t ui_length(std::string_view utf8) {
  size_t n = 0;
  for (char32_t c : to_u32(utf8)) n += c >= 0x10000 ? 2 : 1;
  return n;
}

std::string clip_words(std::string_view text, size_t max_units) {
  std::string t = collapse_spaces(text);
  if (ui_length(t) <= max_units) return t;
  auto u = to_u32(t);
  // Longest prefix within the limit.
  size_t units = 0, cut = 0;
  while (cut < u.size()) {
    size_t w = u[cut] >= 0x10000 ? 2 : 1;
    if (units + w > max_units) break;
    units += w;
    ++cut;
  }
  std::u32string head = u.substr(0, cut);
  bool mid_word = cut < u.size() && !is_space(u[cut]);
  // A cut inside a spaced word moves back to the last space; unspaced scripts may be cut between
  // any two characters.
  if (mid_word && !is_unspaced_script(u[cut])) {
    auto sp = head.find_last_of(U' ');
    if (sp != std::u32string::npos && sp > 0) head.resize(sp);
  }
  // Do not end inside a name ("the Great Barrier | Reef"): drop its start too.
  {
    size_t next = head.size();
    while (next < u.size() && is_space(u[next])) ++next;
    if (next < u.size() && is_upper(u[next])) {
      std::u32string trimmed = head;
      for (;;) {
        auto sp = trimmed.find_last_of(U' ');
        if (sp == std::u32string::npos || !is_upper(trimmed[sp + 1])) break;
        trimmed.resize(sp);
      }
      // Applied only when at least half the text survives. For "We visited the Great Barrier Reef
      // today" with a limit of 27, the cut gives "We visited the Great"; the next word is
      // capitalised, so "Great" goes too, leaving "We visited the".
      if (trimmed.size() * 2 >= head.size()) head = trimmed;
    }
  }
  const std::u32string cut_only = head;
  // Drop small dangling words and trailing punctuation.
  for (;;) {
    // Trailing spaces and punctuation go, except a closing parenthesis; a letter, digit or
    // unspaced character stops the loop.
    while (!head.empty() && (is_space(head.back()) || (!is_letter(head.back()) && !is_digit(head.back()) &&
                                                       head.back() != ')' && !is_unspaced_script(head.back()))))
      head.pop_back();
    auto sp = head.find_last_of(U' ');
    if (sp == std::u32string::npos) break;
    // Continuing that example, "the" is dangling and is dropped, giving "We visited".
    if (!dangling_words().contains(lower_word(head.substr(sp + 1)))) break;
    head.resize(sp);
  }
  if (head.empty()) head = cut_only;  // nothing but symbols: keep the plain cut
  return trim(to_utf8(head));
}

// Estimates spoken length in English-word equivalents: each run of letters or digits counts once,
// hyphens, dashes and slashes split words, and each unspaced-script character adds two thirds.
// Other punctuation neither counts nor splits, so "don't" is one word.
double speech_words(std::string_view text) {
  double words = 0;
  bool in_word = false;
  for (char32_t c : to_u32(text)) {
    if (is_unspaced_script(c)) {
      // Read aloud at roughly three characters per English word's time.
      words += 1.0 / 3.0 * 2.0;
      in_word = false;
    } else if (is_letter(c) || is_digit(c)) {
      if (!in_word) words += 1;
      in_word = true;
    } else if (is_space(c) || c == '-' || c == U'—' || c == U'–' || c == '/') {
      in_word = false;
    }
  }
  return words;
}

std::vector<std::string> content_tokens(std::string_view text) {
  std::vector<std::string> out;
  auto u = to_u32(text);
  std::u32string word;
  auto flush = [&] {
    // Words of three or more characters are kept, or two when they contain a digit ("5g"), unless
    // they are stop words.
    if (word.size() >= 3 || (word.size() >= 2 && std::any_of(word.begin(), word.end(), is_digit))) {
      std::string w = lower_word(word);
      if (!stop_words().contains(w)) out.push_back(std::move(w));
    }
    word.clear();
  };
  for (size_t i = 0; i < u.size(); ++i) {
    char32_t c = u[i];
    if (is_unspaced_script(c)) {
      flush();
      // Unspaced scripts give overlapping two-character tokens, so three Han characters in a row
      // yield two tokens; these skip the stop-word and length checks.
      if (i + 1 < u.size() && is_unspaced_script(u[i + 1])) out.push_back(to_utf8(u.substr(i, 2)));
    } else if (is_letter(c) || is_digit(c) || c == '\'' || c == U'’') {
      word.push_back(c);
    } else {
      flush();
    }
  }
  flush();
  return out;
}

std::vector<std::string> keywords(std::string_view text, size_t n, std::string_view skip) {
  auto toks = content_tokens(text);
  auto skipped = content_tokens(skip);
  std::vector<std::pair<std::string, int>> counts;
  // "reef" and "reefs" are one keyword.
  auto same = [](const std::string& a, const std::string& b) {
    // A plural that is the other word plus a final s matches it in either order.
    return a == b || (a.size() == b.size() + 1 && a.back() == 's' && a.starts_with(b)) ||
           (b.size() == a.size() + 1 && b.back() == 's' && b.starts_with(a));
  };
  for (const auto& t : toks) {
    // Tokens matching any word of `skip` are never counted, so a query does not repeat its base.
    if (std::any_of(skipped.begin(), skipped.end(), [&](const std::string& k) { return same(k, t); })) continue;
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return same(c.first, t); });
    if (it == counts.end()) counts.push_back({t, 1});
    else ++it->second;
  }
  // The most frequent n, then back in the order the text gives them.
  std::vector<size_t> order(counts.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The stable sort by count keeps first-seen order among equal counts. For "reefs reef coral
  // reef" and n 1, "reefs" (count 3, spelled as first seen) wins over "coral".
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return counts[a].second > counts[b].second; });
  if (order.size() > n) order.resize(n);
  std::sort(order.begin(), order.end());
  std::vector<std::string> out;
  for (size_t i : order) out.push_back(counts[i].first);
  return out;
}

std::string image_query_for(std::string_view topic, std::string_view headline, std::string_view text) {
  std::string base = trim(topic);
  // A topic longer than four spoken words is cut to 40 units.
  if (speech_words(base) > 4) base = clip_words(base, 40);
  // The headline's words count double: they say what the scene shows.
  std::string weighted = std::string(headline) + " " + std::string(headline) + " " + std::string(text);
  // The fewer words the topic has, the more keywords are added: an empty topic takes 4, under
  // three words takes 2, three or more takes 1.
  size_t room = base.empty() ? 4 : (speech_words(base) >= 3 ? 1 : 2);
  std::string q = base;
  for (const auto& k : keywords(weighted, room, base)) q += (q.empty() ? "" : " ") + k;
  // Falls back to the headline when both topic and keywords are empty.
  return q.empty() ? clip_words(headline, 60) : q;
}

std::vector<std::string> find_links(std::string_view text) {
  std::vector<std::string> out;
  auto u = to_u32(text);
  for (size_t i = 0; i < u.size();) {
    auto rest = std::u32string_view(u).substr(i);
    // A link must start a word or follow ( or <, so a scheme in the middle of a word is not
    // matched.
    bool at_word_start = i == 0 || is_space(u[i - 1]) || u[i - 1] == '(' || u[i - 1] == '<';
    if (at_word_start && (rest.starts_with(U"http://") || rest.starts_with(U"https://") ||
                          rest.starts_with(U"www."))) {
      size_t e = i;
      while (e < u.size() && !is_space(u[e]) && u[e] != '>' && u[e] != '"') ++e;
      size_t end = e;
      // Trailing sentence punctuation and ) are left out of the link but still skipped over, so a
      // link in parentheses followed by a full stop loses both.
      while (end > i && (u[end - 1] == '.' || u[end - 1] == ',' || u[end - 1] == ')' ||
                         u[end - 1] == ';' || u[end - 1] == '!' || u[end - 1] == '?'))
        --end;
      out.push_back(to_utf8(u.substr(i, end - i)));
      i = e;
    } else {
      ++i;
    }
  }
  return out;
}

std::string strip_links(std::string_view text) {
  std::string out(text);
  for (const auto& link : find_links(text)) {
    // Every occurrence of each link text is erased, not just the place it was found.
    for (size_t p; (p = out.find(link)) != std::string::npos;) out.erase(p, link.size());
  }
  // "(see )" and similar husks left behind.
  for (size_t p; (p = out.find("()")) != std::string::npos;) out.erase(p, 2);
  for (size_t p; (p = out.find("<>")) != std::string::npos;) out.erase(p, 2);
  // When nothing was erased the text is returned as it was; otherwise a space before a stranded
  // stop, comma or other mark is removed.
  if (out.size() == text.size()) return out;
  // "See <link>." leaves "See ." behind.
  for (const char* husk : {" .", " ,", " ;", " :", " !", " ?"})
    for (size_t p; (p = out.find(husk)) != std::string::npos;) out.erase(p, 1);
  return out;
}

namespace {

// One input line after marker stripping: bullet when a list marker was removed, blank when nothing
// readable is left.
struct Line {
  std::u32string text;
  bool bullet = false;
  bool blank = false;
};

// Strips a list marker ("- ", "* ", "• ", "1. ", "2) ") or heading marks.
Line read_line(std::u32string raw) {
  Line line;
  size_t b = 0;
  while (b < raw.size() && is_space(raw[b])) ++b;
  raw.erase(0, b);
  while (!raw.empty() && is_space(raw.back())) raw.pop_back();
  if (raw.empty()) {
    line.blank = true;
    return line;
  }
  auto drop_prefix = [&](size_t n) {
    raw.erase(0, n);
    size_t k = 0;
    while (k < raw.size() && is_space(raw[k])) ++k;
    raw.erase(0, k);
  };
  if (raw[0] == '#') {
    size_t n = 0;
    while (n < raw.size() && raw[n] == '#') ++n;
    // Hashes count as a heading mark only when a space follows them, so "#1" stays.
    if (n < raw.size() && raw[n] == ' ') drop_prefix(n);
  } else if ((raw[0] == '-' || raw[0] == '*' || raw[0] == '+' || raw[0] == U'•' || raw[0] == U'‣' ||
              raw[0] == U'◦' || raw[0] == U'·' || raw[0] == U'–' || raw[0] == U'—' || raw[0] == U'▪') &&
             raw.size() > 1 && is_space(raw[1])) {
    drop_prefix(1);
    line.bullet = true;
  } else {
    size_t n = 0;
    while (n < raw.size() && n < 3 && is_digit(raw[n])) ++n;
    // Up to three digits, then . or ) and a space: "12) Go" becomes "Go", but "3.14 m" is kept
    // since no space follows the dot.
    if (n > 0 && n + 1 < raw.size() && (raw[n] == '.' || raw[n] == ')') && is_space(raw[n + 1])) {
      drop_prefix(n + 1);
      line.bullet = true;
    }
  }
  // Emphasis and code marks read badly aloud.
  std::u32string clean;
  for (size_t i = 0; i < raw.size(); ++i) {
    // Paired ** and __ are dropped two characters at a time; a single * or _ stays.
    if ((raw[i] == '*' || raw[i] == '_') && i + 1 < raw.size() && raw[i + 1] == raw[i]) {
      ++i;
      continue;
    }
    if (raw[i] == '`') continue;
    clean.push_back(raw[i]);
  }
  line.text = std::move(clean);
  if (line.text.empty()) line.blank = true;
  return line;
}

bool ends_sentence(const std::u32string& t) {
  size_t e = t.size();
  while (e > 0 && is_closer(t[e - 1])) --e;
  // Closing quotes and brackets after the stop are looked through, so a quoted sentence ending in
  // a stop still counts.
  return e > 0 && (is_spaced_stop(t[e - 1]) || is_tight_stop(t[e - 1]));
}

char32_t first_letter(const std::u32string& t) {
  for (char32_t c : t)
    if (is_letter(c) || is_digit(c) || is_unspaced_script(c)) return c;
  return 0;
}

// The word just before position `dot` (letters and inner dots).
std::u32string word_before(const std::u32string& t, size_t dot) {
  size_t b = dot;
  while (b > 0 && (is_letter(t[b - 1]) || t[b - 1] == '.')) --b;
  return t.substr(b, dot - b);
}

void split_block(const std::u32string& block, bool heading, bool bullet, std::vector<SentenceUnit>& out) {
  auto emit = [&](std::u32string s) {
    std::string text = collapse_spaces(to_utf8(s));
    auto u = to_u32(text);
    // Units with no letter, digit or unspaced character, such as a lone dash, are dropped.
    if (std::none_of(u.begin(), u.end(), [](char32_t c) { return is_letter(c) || is_digit(c) || is_unspaced_script(c); }))
      return;
    out.push_back({std::move(text), heading, bullet});
  };
  size_t start = 0;
  const size_t n = block.size();
  for (size_t i = 0; i < n; ++i) {
    char32_t c = block[i];
    if (is_tight_stop(c)) {
      // Tight stops end a sentence at once, together with any further stops and closers right
      // after them.
      size_t e = i + 1;
      while (e < n && (is_tight_stop(block[e]) || is_closer(block[e]))) ++e;
      emit(block.substr(start, e - start));
      start = e;
      i = e - 1;
      continue;
    }
    if (!is_spaced_stop(c)) continue;
    size_t e = i + 1;
    while (e < n && (is_spaced_stop(block[e]) || is_closer(block[e]))) ++e;
    if (e < n && !is_space(block[e])) {
      i = e - 1;
      continue;  // "3.14", "e.g.", "example.com"
    }
    size_t next = e;
    while (next < n && is_space(block[next])) ++next;
    // A stop followed only by spaces ends the scan; the remainder is emitted after the loop.
    if (next >= n) break;  // the rest is one sentence
    char32_t following = block[next];
    bool boundary = true;
    if (is_lower(following) || following == ',' || following == ';' || following == ':') {
      boundary = false;  // "...and then", "Yahoo! is", "etc., and"
    } else if (c == '.' && e == i + 1) {
      std::u32string w = word_before(block, i);
      std::u32string lw;
      for (char32_t ch : w) lw.push_back(to_lower_char(ch));
      if (title_abbreviations().contains(lw)) {
        boundary = false;
      } else if (w.size() == 1 && is_upper(w[0])) {
        boundary = false;  // an initial: "J. R. R. Tolkien"
      } else if (soft_abbreviations().contains(lw) && !is_upper(following)) {
        boundary = false;
      }
    }
    if (!boundary) {
      i = e - 1;
      continue;
    }
    emit(block.substr(start, e - start));
    start = next;
    i = next - 1;
  }
  if (start < n) emit(block.substr(start));
}

}  // namespace

std::vector<SentenceUnit> split_sentences(std::string_view text) {
  auto u = to_u32(strip_links(text));
  // Starts with one empty line so text without breaks is a single line.
  std::vector<std::u32string> raw_lines(1);
  for (size_t i = 0; i < u.size(); ++i) {
    // Carriage returns are dropped, so CRLF text splits like LF.
    if (u[i] == '\r') continue;
    if (is_line_break(u[i])) {
      raw_lines.emplace_back();
      if (u[i] == 0x2029) raw_lines.emplace_back();  // paragraph separator: a blank line
    } else {
      raw_lines.back().push_back(u[i]);
    }
  }
  std::vector<Line> lines;
  for (auto& r : raw_lines) lines.push_back(read_line(std::move(r)));

  // Join wrapped lines into blocks; a list item, a blank line, or a line that
  // starts a new sentence after an unfinished one (a heading) starts a block.
  struct Block {
    std::u32string text;
    bool bullet = false;
  };
  std::vector<Block> blocks;
  bool open = false;
  for (const auto& line : lines) {
    if (line.blank) {
      open = false;
      continue;
    }
    bool join = false;
    if (open && !line.bullet) {
      const auto& prev = blocks.back().text;
      char32_t f = first_letter(line.text);
      // A lowercase start continues the open block, even after a bullet item.
      if (is_lower(f)) {
        join = true;
      } else if (!blocks.back().bullet && !is_upper(f) && !ends_sentence(prev)) {
        join = true;  // caseless scripts wrapped mid-sentence
      } else if (!blocks.back().bullet && ends_sentence(prev)) {
        // Prose lines after one ending in a stop are joined too, since split_block cuts them apart
        // again; a capitalised line after an unfinished non-bullet line starts a new block, which
        // keeps a heading apart.
        join = true;  // prose wrapped at sentence ends
      }
    }
    if (join) {
      auto& prev = blocks.back().text;
      // Two unspaced-script ends are joined without a space.
      bool tight = !prev.empty() && is_unspaced_script(prev.back()) && is_unspaced_script(line.text.front());
      if (!tight) prev.push_back(' ');
      prev += line.text;
    } else {
      blocks.push_back({line.text, line.bullet});
      open = true;
    }
  }

  std::vector<SentenceUnit> out;
  for (const auto& b : blocks) {
    // A short line without a closing stop, not a list item: a title or heading.
    bool heading = !b.bullet && !ends_sentence(b.text) && speech_words(to_utf8(b.text)) <= 12;
    split_block(b.text, heading, b.bullet, out);
  }
  return out;
}

std::string headline_from(std::string_view sentence, size_t max_units) {
  auto u = to_u32(collapse_spaces(sentence));
  // A short connective in front ("However, ...") says nothing.
  static const std::set<std::string> connectives = {
      "however", "moreover", "furthermore", "meanwhile", "also", "still", "yet", "instead", "finally",
      "first", "second", "third", "then", "today", "now", "in fact", "in addition", "for example",
      "for instance", "as a result", "in short", "of course", "besides", "therefore", "thus", "indeed",
      "nevertheless", "nonetheless", "in the end", "at first", "later", "ultimately", "tuy nhiên",
      "ngoài ra", "hôm nay", "cuối cùng"};
  auto comma = u.find(U',');
  // A leading connective is removed only when more than ten characters follow its comma: "However,
  // the reef is dying" becomes "The reef is dying" after capitalising.
  if (comma != std::u32string::npos && u.size() > comma + 10 &&
      connectives.contains(lower_word(u.substr(0, comma))))
    u.erase(0, comma + 1);
  while (!u.empty() && (is_space(u.front()) || u.front() == '"' || u.front() == U'“')) u.erase(0, 1);
  // Drop the closing stop.
  while (!u.empty() && (is_spaced_stop(u.back()) || is_tight_stop(u.back()) || is_closer(u.back()) ||
                        is_space(u.back())))
    u.pop_back();
  std::string whole = to_utf8(u);
  // Han and kana pack a word into a character or two: a short line reads best.
  size_t unspaced = std::count_if(u.begin(), u.end(), is_unspaced_script);
  // Mostly Han or kana text is held to 24 units whatever the caller allowed.
  if (unspaced * 2 > u.size()) max_units = std::min<size_t>(max_units, 24);
  std::string out;
  // A sentence that fits and has at most ten spoken words is used whole.
  if (ui_length(whole) <= max_units && speech_words(whole) <= 10) {
    out = whole;
  } else {
    // The lead clause when it is a phrase of its own.
    static const std::u32string clause_marks = U",;:()—–，、；：（";
    size_t cut = u.find_first_of(clause_marks);
    std::u32string lead = cut == std::u32string::npos ? u : u.substr(0, cut);
    std::string lead8 = to_utf8(lead);
    size_t target = max_units;
    // Otherwise the text before the first clause mark is used if it has three words and fits; else
    // the whole sentence is clipped at a word boundary.
    if (speech_words(lead8) >= 3 && ui_length(lead8) <= max_units)
      out = trim(lead8);
    else
      out = clip_words(whole, target);
  }
  out = trim(out);
  if (ui_length(out) > max_units) out = clip_words(out, max_units);
  return capitalise(out);
}

std::string guess_language(std::string_view text) {
  auto u = to_u32(text);
  size_t han = 0, kana = 0, hangul = 0, cyr = 0, greek = 0, arabic = 0, hebrew = 0, deva = 0,
         thai = 0, viet = 0, latin = 0;
  static const std::u32string viet_marks =
      U"ăâđêôơưĂÂĐÊÔƠƯạảấầẩẫậắằẳẵặẹẻẽếềểễệỉịọỏốồổỗộớờởỡợụủứừửữựỳỵỷỹ";
  for (char32_t c : u) {
    if (c >= 0x3040 && c <= 0x30FF) ++kana;
    else if ((c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF)) ++han;
    else if (c >= 0xAC00 && c <= 0xD7AF) ++hangul;
    else if (c >= 0x0400 && c <= 0x04FF) ++cyr;
    else if (c >= 0x0370 && c <= 0x03FF) ++greek;
    else if (c >= 0x0600 && c <= 0x06FF) ++arabic;
    else if (c >= 0x0590 && c <= 0x05FF) ++hebrew;
    else if (c >= 0x0900 && c <= 0x097F) ++deva;
    else if (c >= 0x0E00 && c <= 0x0E7F) ++thai;
    else if (viet_marks.find(c) != std::u32string::npos) ++viet;
    else if (c < 0x250 && is_letter(c)) ++latin;
  }
  // Any kana with at least a tenth as many Han means Japanese: 3 kana and 25 Han give 30 ≥ 25, so
  // "ja".
  if (kana > 0 && kana * 10 >= han) return "ja";
  // Han wins when it is at least a quarter as frequent as Latin letters, by integer division.
  if (han > 0 && han >= latin / 4) return "zh";
  if (hangul > latin / 4 && hangul > 0) return "ko";
  // Among the other scripts the largest count must beat the Latin count; ties between scripts go
  // in the order checked.
  size_t best = std::max({cyr, greek, arabic, hebrew, deva, thai});
  if (best > latin) {
    if (best == cyr) return "ru";
    if (best == greek) return "el";
    if (best == arabic) return "ar";
    if (best == hebrew) return "he";
    if (best == deva) return "hi";
    return "th";
  }
  // Vietnamese needs one marked letter per 25 Latin letters; the else-if chain counts marked
  // letters only as Vietnamese, never as Latin.
  if (viet > 0 && viet * 25 >= latin) return "vi";
  // Latin script: vote with frequent function words.
  static const std::vector<std::pair<std::string, std::set<std::string>>> votes = {
      {"en", {"the", "and", "of", "to", "is", "in", "that", "it", "was", "for"}},
      {"fr", {"le", "la", "les", "et", "des", "est", "une", "dans", "que", "pour"}},
      {"de", {"der", "die", "und", "das", "ist", "nicht", "ein", "eine", "mit", "zu"}},
      {"es", {"el", "los", "las", "y", "es", "una", "del", "que", "por", "con"}},
      {"it", {"il", "di", "che", "è", "gli", "una", "della", "per", "non", "sono"}},
      {"pt", {"o", "os", "e", "do", "da", "não", "uma", "que", "para", "com"}},
      {"nl", {"de", "het", "een", "en", "van", "is", "niet", "dat", "op", "met"}},
  };
  std::vector<int> score(votes.size(), 0);
  std::u32string w;
  auto flush = [&] {
    if (w.empty()) return;
    std::string lw = lower_word(w);
    for (size_t k = 0; k < votes.size(); ++k)
      if (votes[k].second.contains(lw)) ++score[k];
    w.clear();
  };
  for (char32_t c : u) {
    if (is_letter(c)) w.push_back(c);
    else flush();
  }
  flush();
  size_t top = 0;
  // The highest score wins and ties go to the earlier entry, so text with no function words at all
  // comes out as "en".
  for (size_t k = 1; k < votes.size(); ++k)
    if (score[k] > score[top]) top = k;
  return votes[top].first;
}

}  // namespace storyreel::sidecar
