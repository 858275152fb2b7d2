#include "sidecar/src/offline_writer.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <set>

#include "sidecar/src/text.hpp"

namespace storyreel::sidecar {
namespace {

struct Candidate {
  std::string text;
  double words = 0;
  size_t index = 0;
  double score = 0;
};

std::string with_stop(std::string s) {
  auto u = to_u32(s);
  char32_t last = u.empty() ? 0 : u.back();
  if (last == '.' || last == '!' || last == '?' || last == U'…' || last == U'。' || last == U'！' ||
      last == U'？' || last == '"' || last == U'”' || last == ')')
    return s;
  bool cjk = !u.empty() && is_unspaced_script(last);
  return s + (cjk ? "。" : ".");
}

// Relevance of each sentence to the whole text: how much of the text's
// recurring vocabulary it carries, with a lift for the opening sentence.
void score_candidates(std::vector<Candidate>& cands) {
  std::map<std::string, int> doc;
  std::vector<std::vector<std::string>> toks(cands.size());
  for (size_t i = 0; i < cands.size(); ++i) {
    toks[i] = content_tokens(cands[i].text);
    std::sort(toks[i].begin(), toks[i].end());
    toks[i].erase(std::unique(toks[i].begin(), toks[i].end()), toks[i].end());
    for (const auto& t : toks[i]) ++doc[t];
  }
  for (size_t i = 0; i < cands.size(); ++i) {
    double s = 0;
    for (const auto& t : toks[i]) s += std::log(static_cast<double>(doc[t]));
    double len = std::max<size_t>(toks[i].size(), 1);
    s /= std::sqrt(len);
    if (cands[i].words < 5) s *= 0.5;
    if (cands[i].words > 55) s *= 0.7;
    if (i == 0) s = s * 1.3 + 0.5;
    cands[i].score = s;
  }
}

// The longest opening of the text that reads within max_words.
std::string clip_to_words(std::string_view text, double max_words) {
  auto u = to_u32(text);
  size_t lo = 0, hi = u.size();
  while (lo < hi) {  // the longest prefix whose spoken length fits
    size_t mid = (lo + hi + 1) / 2;
    if (speech_words(to_utf8(std::u32string_view(u).substr(0, mid))) <= max_words) lo = mid;
    else hi = mid - 1;
  }
  std::string head = to_utf8(std::u32string_view(u).substr(0, lo));
  return lo == u.size() ? head : clip_words(head + to_utf8(std::u32string_view(u).substr(lo, 1)), ui_length(head));
}

std::string topic_from_link(std::string_view link) {
  std::string l(link);
  auto q = l.find_first_of("?#");
  if (q != std::string::npos) l.resize(q);
  while (!l.empty() && l.back() == '/') l.pop_back();
  auto slash = l.find_last_of('/');
  std::string last = slash == std::string::npos ? l : l.substr(slash + 1);
  auto scheme = l.find("://");
  if (slash == std::string::npos || (scheme != std::string::npos && slash <= scheme + 2)) {
    // Only a host: name it without "www." and the top-level domain.
    std::string host = scheme == std::string::npos ? l : l.substr(scheme + 3);
    if (host.starts_with("www.")) host.erase(0, 4);
    auto dot = host.find('.');
    last = host.substr(0, dot);
  }
  // Percent escapes and word separators of web addresses.
  std::string out;
  for (size_t i = 0; i < last.size(); ++i) {
    char c = last[i];
    if (c == '%' && i + 2 < last.size() && std::isxdigit(static_cast<unsigned char>(last[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(last[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(last.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else if (c == '_' || c == '-' || c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  auto dot = out.rfind('.');
  if (dot != std::string::npos && out.size() - dot <= 5) out.resize(dot);  // ".html"
  return clip_words(capitalise(collapse_spaces(out)), kHeadlineMax);
}

// A recurring name in the text ("Great Barrier Reef"), or empty.
std::string recurring_name(const std::vector<Candidate>& cands) {
  std::map<std::string, int> count;
  for (const auto& c : cands) {
    auto u = to_u32(c.text);
    std::u32string phrase;
    size_t words = 0;
    bool sentence_start = true;
    std::u32string word;
    auto end_phrase = [&] {
      // "The Great Barrier Reef" at a sentence start names the same thing.
      static const std::set<std::string> leading = {"the", "a", "an", "this", "that", "in", "on", "at",
                                                     "today", "when", "while", "since", "for", "and", "but"};
      if (sentence_start && words >= 2) {
        auto sp = phrase.find(U' ');
        if (leading.contains(lower(to_utf8(phrase.substr(0, sp))))) {
          phrase.erase(0, sp + 1);
          --words;
          sentence_start = false;
        }
      }
      if (words >= 1 && (words >= 2 || !sentence_start)) {
        std::string p = trim(to_utf8(phrase));
        if (ui_length(p) >= 4) ++count[p];
      }
      phrase.clear();
      words = 0;
    };
    size_t i = 0;
    size_t phrase_start_word = 0;
    size_t word_no = 0;
    while (i < u.size()) {
      while (i < u.size() && !is_letter(u[i])) {
        if (u[i] != ' ') {
          end_phrase();
        }
        ++i;
      }
      size_t b = i;
      while (i < u.size() && (is_letter(u[i]) || u[i] == '\'' || u[i] == '-')) ++i;
      if (b == i) break;
      std::u32string w = u.substr(b, i - b);
      if (is_upper(w[0])) {
        if (words == 0) {
          phrase_start_word = word_no;
          sentence_start = phrase_start_word == 0;
        }
        if (!phrase.empty()) phrase.push_back(' ');
        phrase += w;
        ++words;
      } else {
        end_phrase();
      }
      ++word_no;
    }
    end_phrase();
  }
  std::string best;
  int best_n = 1;
  for (const auto& [p, n] : count) {
    if (n > best_n || (n == best_n && !best.empty() && ui_length(p) > ui_length(best))) {
      best = p;
      best_n = n;
    }
  }
  return best;
}

}  // namespace

std::string instruction_subject(std::string_view sentence) {
  static const std::regex pattern(
      R"(^\s*(?:please\s+)?(?:(?:make|create|write|produce|generate|build|give)\s+(?:me\s+|us\s+)?(?:a|an|one)?\s*(?:short\s+|quick\s+|brief\s+|vertical\s+|narrated\s+|\d+[- ]?(?:s|sec|second|seconds|minute)\s+)*(?:video|reel|clip|story|explainer|short|presentation)s?|tell\s+(?:me|us)|explain|describe|summari[sz]e)\s+(?:about|on|of|explaining|covering|for)?\s*(.+?)\s*[.!?]*\s*$)",
      std::regex::icase);
  // An instruction is one short sentence; the regex engine recurses per
  // character, so long text never goes near it.
  if (sentence.size() > 300) return {};
  std::smatch m;
  std::string s(sentence);
  if (!std::regex_match(s, m, pattern)) return {};
  return trim(m[1].str());
}

Draft write_offline(std::string_view prompt, const OfflineBudget& budget) {
  Draft draft;
  auto units = split_sentences(prompt);
  auto links = find_links(prompt);

  std::vector<Candidate> cands;
  std::string heading_topic;
  for (const auto& u : units) {
    if (u.heading) {
      if (heading_topic.empty() && cands.empty()) heading_topic = u.text;
      continue;
    }
    cands.push_back({u.text, speech_words(u.text), cands.size(), 0});
  }
  bool headings_only = cands.empty();
  if (headings_only) {
    for (const auto& u : units) cands.push_back({u.text, speech_words(u.text), cands.size(), 0});
    heading_topic.clear();
  }

  // An instruction ("Make a video about X") is a topic, not narration.
  std::string subject;
  if (!cands.empty()) {
    subject = instruction_subject(cands.front().text);
    if (!subject.empty()) {
      cands.erase(cands.begin());
      for (size_t i = 0; i < cands.size(); ++i) cands[i].index = i;
    }
  }

  double total = 0;
  for (const auto& c : cands) total += c.words;

  // Keep the most central sentences within the budget, in their own order.
  std::vector<Candidate> chosen;
  if (total <= budget.max_words) {
    chosen = cands;
  } else {
    score_candidates(cands);
    std::vector<Candidate> by_score = cands;
    std::stable_sort(by_score.begin(), by_score.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
    double used = 0;
    // The opening sentence usually says what the text is about.
    if (cands.front().words <= budget.max_words / 2) {
      chosen.push_back(cands.front());
      used = cands.front().words;
    }
    for (const auto& c : by_score) {
      if (!chosen.empty() && c.index == chosen.front().index) continue;
      if (used + c.words > budget.max_words) continue;
      chosen.push_back(c);
      used += c.words;
      if (used >= budget.max_words * 0.92) break;
    }
    if (chosen.empty()) {
      // One sentence longer than the whole budget: keep its opening words.
      Candidate c = by_score.front();
      c.text = with_stop(clip_to_words(c.text, budget.max_words));
      c.words = speech_words(c.text);
      chosen.push_back(c);
    }
    std::sort(chosen.begin(), chosen.end(),
              [](const Candidate& a, const Candidate& b) { return a.index < b.index; });
  }
  double chosen_words = 0;
  for (const auto& c : chosen) chosen_words += c.words;

  // Topic: a title line, the subject of an instruction, a recurring name,
  // the link's subject, then the first headline.
  if (!heading_topic.empty()) draft.topic = clip_words(heading_topic, kHeadlineMax);
  if (draft.topic.empty() && !subject.empty()) draft.topic = clip_words(capitalise(subject), kHeadlineMax);
  if (draft.topic.empty()) draft.topic = recurring_name(cands);
  if (draft.topic.empty() && cands.empty() && !links.empty()) draft.topic = topic_from_link(links.front());

  // Group into scenes of about scene_words each, cutting where the running
  // total passes each scene's share.
  size_t scene_count = static_cast<size_t>(std::lround(chosen_words / budget.scene_words));
  scene_count = std::clamp<size_t>(scene_count, 1, std::min(kMaxScenes, std::max<size_t>(chosen.size(), 1)));
  double share = chosen_words / static_cast<double>(scene_count);
  std::vector<std::vector<Candidate>> groups(1);
  double run = 0;
  for (const auto& c : chosen) {
    double mid = run + c.words / 2;
    if (!groups.back().empty() && groups.size() < scene_count && mid > share * static_cast<double>(groups.size()))
      groups.emplace_back();
    groups.back().push_back(c);
    run += c.words;
  }

  for (const auto& g : groups) {
    if (g.empty()) continue;
    DraftScene scene;
    std::string text;
    for (const auto& c : g) {
      std::string sentence = c.text;
      if (c.words > 0) sentence = with_stop(sentence);
      char32_t last = text.empty() ? 0 : to_u32(text).back();
      bool tight = is_unspaced_script(last) || (last >= 0x3000 && last <= 0x303F) || (last >= 0xFF00 && last <= 0xFFEF);
      if (!text.empty() && !tight) text += ' ';
      text += sentence;
    }
    scene.text = text;
    scene.headline = headline_from(g.front().text, kHeadlineMax);
    scene.image_query = image_query_for(draft.topic, scene.headline, scene.text);
    draft.scenes.push_back(std::move(scene));
  }

  std::string fallback = draft.topic;
  if (draft.scenes.empty()) {
    // Nothing to narrate (a bare link, or only an instruction): one scene to
    // build on, and the editor warns that it needs work.
    if (fallback.empty() && !subject.empty()) fallback = capitalise(subject);
    if (fallback.empty()) fallback = "Your story";
    DraftScene scene;
    scene.headline = clip_words(fallback, kHeadlineMax);
    scene.text = with_stop(capitalise(subject.empty() ? fallback : subject));
    scene.image_query = fallback;
    draft.scenes.push_back(std::move(scene));
  }
  if (draft.topic.empty()) draft.topic = draft.scenes.front().headline;
  // "Five facts about octopuses:" names the topic without its colon.
  {
    auto t = to_u32(draft.topic);
    while (!t.empty() && std::u32string(U":;,-–— ：").find(t.back()) != std::u32string::npos) t.pop_back();
    draft.topic = trim(to_utf8(t));
  }
  if (draft.topic.empty()) draft.topic = draft.scenes.front().headline;
  for (auto& s : draft.scenes)
    if (s.image_query.empty()) s.image_query = draft.topic;

  bool thin = chosen_words < budget.min_words;
  draft.status = thin ? "needs_revision" : "ready";
  return draft;
}

}  // namespace storyreel::sidecar
