#pragma once
// Text tools shared by the writers: UTF-8, sentence splitting for any script,
// word counts for the narration budget and headline fitting.
#include <string>
#include <string_view>
#include <vector>

namespace storyreel::sidecar {

std::u32string to_u32(std::string_view utf8);  // invalid bytes become U+FFFD
std::string to_utf8(std::u32string_view text);

bool is_space(char32_t c);  // the Unicode White_Space property
bool is_letter(char32_t c);
bool is_lower(char32_t c);
bool is_upper(char32_t c);
bool is_digit(char32_t c);
// Scripts written without spaces between words (Han, kana, Thai and kin).
bool is_unspaced_script(char32_t c);

std::string trim(std::string_view text);
std::string collapse_spaces(std::string_view text);
std::string lower(std::string_view text);
std::string capitalise(std::string_view text);  // first letter upper-cased

// Length as the page's text inputs count it (UTF-16 code units).
size_t ui_length(std::string_view utf8);

// Cuts at a word boundary so that ui_length(result) <= max_units; drops
// dangling small words and trailing punctuation at the cut.
std::string clip_words(std::string_view text, size_t max_units);

// Spoken length in English-word equivalents (unspaced scripts count per
// character at the rate they are read aloud).
double speech_words(std::string_view text);

// Tokens for comparing sentences: lower-case words without stop words, and
// character pairs for unspaced scripts.
std::vector<std::string> content_tokens(std::string_view text);

// The n most frequent content words of a text, first seen first on ties,
// leaving out words already in `skip`.
std::vector<std::string> keywords(std::string_view text, size_t n, std::string_view skip = {});

// A picture search for a scene: the topic (when given) and the words that
// the scene's own text repeats, at most about five words.
std::string image_query_for(std::string_view topic, std::string_view headline, std::string_view text);

struct SentenceUnit {
  std::string text;
  bool heading = false;  // a title or heading line, not narration
  bool bullet = false;   // came from a list item
};

// Removes links and light markup, splits into blocks by line rules, then
// into sentences; list items and headings become units of their own.
std::vector<SentenceUnit> split_sentences(std::string_view text);

// Removes web addresses from text meant to be spoken.
std::string strip_links(std::string_view text);
std::vector<std::string> find_links(std::string_view text);

// A short headline from a sentence: its lead clause, at most max_units long.
std::string headline_from(std::string_view sentence, size_t max_units = 60);

// A rough language guess for picking a voice: "en", "vi", "zh", "ja", ...
std::string guess_language(std::string_view text);

}  // namespace storyreel::sidecar
