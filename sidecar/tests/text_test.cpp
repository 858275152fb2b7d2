/*
 * Covers the text helpers that turn a prompt into scenes. split_sentences breaks text into units
 * marked as headings or bullets, and headline_from shortens a sentence to a headline. ui_length
 * measures display width, and guess_language picks the voice language. The cases are tables of
 * inputs and exact expected outputs across several languages and scripts.
 */
#include <gtest/gtest.h>

#include "sidecar/src/text.hpp"

using namespace storyreel::sidecar;

namespace {
// Keeps only each unit's text, so cases can compare plain lists of strings.
std::vector<std::string> sentences(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& u : split_sentences(text)) out.push_back(u.text);
  return out;
}
}  // namespace

TEST(SentenceSplitting, HandlesAbbreviationsNumbersAndScripts) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  // Periods after titles, initials, decimals and inside domains do not end a sentence, while
  // ellipses, CJK full-width marks and a closing quote do. "Inc." and "etc." still end one before
  // a capitalised word, and a URL is removed, leaving "See.".
  const std::vector<Case> cases = {
      {"Dr. Smith arrived at 3.30 p.m. on Monday. He left early.",
       {"Dr. Smith arrived at 3.30 p.m. on Monday.", "He left early."}},
      {"J. R. R. Tolkien wrote it. It sold 150 million copies, e.g. in the U.S. and elsewhere.",
       {"J. R. R. Tolkien wrote it.", "It sold 150 million copies, e.g. in the U.S. and elsewhere."}},
      {"Pi is about 3.14159. The site example.com says so! Really? Yes…",
       {"Pi is about 3.14159.", "The site example.com says so!", "Really?", "Yes…"}},
      {"He paused... and then spoke. \"Go now.\" She went.",
       {"He paused... and then spoke.", "\"Go now.\"", "She went."}},
      {"Hà Nội là thủ đô của Việt Nam. Thành phố có hơn 8 triệu dân! Ông Nguyễn nói vậy.",
       {"Hà Nội là thủ đô của Việt Nam.", "Thành phố có hơn 8 triệu dân!", "Ông Nguyễn nói vậy."}},
      {"珊瑚礁是海洋中最多样的生态系统。它们正在变白！我们能做什么？",
       {"珊瑚礁是海洋中最多样的生态系统。", "它们正在变白！", "我们能做什么？"}},
      {"Apple Inc. The company grew. Sales rose 5% etc. Then it fell.",
       {"Apple Inc.", "The company grew.", "Sales rose 5% etc.", "Then it fell."}},
      {"See https://example.org/page. Then read on.", {"See.", "Then read on."}},
  };
  for (const auto& c : cases) EXPECT_EQ(sentences(c.text), c.want) << c.text;
}

TEST(SentenceSplitting, LinesListsAndHeadings) {
  // The heading loses its '#' and the wrapped line is joined with a space. The '-', '*' and '2)'
  // markers are removed, and each list item starts a new unit, giving six units.
  auto units = split_sentences(
      "# Why bees matter\n\nBees pollinate a third of our food\ncrops, and more.\n"
      "- They visit flowers\n* They make honey.\n2) Colonies are declining\n\nLast line.");
  ASSERT_EQ(units.size(), 6u);
  EXPECT_TRUE(units[0].heading);
  EXPECT_EQ(units[0].text, "Why bees matter");
  EXPECT_EQ(units[1].text, "Bees pollinate a third of our food crops, and more.");
  EXPECT_TRUE(units[2].bullet);
  EXPECT_EQ(units[2].text, "They visit flowers");
  EXPECT_EQ(units[3].text, "They make honey.");
  EXPECT_EQ(units[4].text, "Colonies are declining");
  EXPECT_FALSE(units[5].heading);
}

TEST(Headlines, FitTheEditorAndDropDanglingWords) {
  // Inputs run from long English clauses to unbroken CJK, a 200-letter word and 36 emoji; most
  // need cutting to fit.
  const std::vector<std::string> inputs = {
      "The Great Barrier Reef, the largest living structure on the planet, is visible from space.",
      "However, scientists now believe that the decline of coral reefs across the Pacific Ocean is accelerating faster than any model predicted.",
      "Short one.",
      "Thành phố Hồ Chí Minh là trung tâm kinh tế lớn nhất của Việt Nam với hơn chín triệu dân sinh sống và làm việc.",
      "珊瑚礁是海洋中最多样的生态系统之一，它们覆盖了不到百分之一的海底，却养育了四分之一的海洋物种，而且正在迅速消失。",
      std::string(200, 'a') + " end.",
      "😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀",
  };
  for (const auto& in : inputs) {
    auto h = headline_from(in);
    EXPECT_FALSE(h.empty()) << in;
    EXPECT_LE(ui_length(h), 60u) << in << " -> " << h;
    // No headline ends with a full stop, even for "Short one.".
    EXPECT_NE(h.back(), '.') << h;
  }
  EXPECT_EQ(headline_from("The Great Barrier Reef, the largest living structure on the planet, is visible from space."),
            "The Great Barrier Reef");
  // A leading "However," is dropped and the next word capitalised.
  EXPECT_EQ(headline_from("However, scientists now believe that the decline of coral reefs is faster."),
            "Scientists now believe that the decline of coral reefs");
  EXPECT_EQ(headline_from("Short one."), "Short one");
  // Adding "the Great Barrier Reef" would take the 42 units of this headline to 64, past 60, and
  // stopping after "the" would leave a dangling word, so it ends at "studied".
  EXPECT_EQ(headline_from("Dr. Smith, a marine biologist, has studied the Great Barrier Reef for 20 years."),
            "Dr. Smith, a marine biologist, has studied");
  // An emoji counts as 2 units and an ASCII letter as 1, so the 36 emoji above measure 72 and must
  // be cut.
  EXPECT_EQ(ui_length("😀a"), 3u);
}

TEST(LanguageGuess, PicksTheVoiceLanguage) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"The reef is the largest living structure in the world and it is dying.", "en"},
      {"Hà Nội là thủ đô của Việt Nam và có lịch sử hơn một nghìn năm.", "vi"},
      {"珊瑚礁是海洋中最多样的生态系统。", "zh"},
      {"サンゴ礁は海の中で最も多様な生態系です。", "ja"},
      {"Коралловые рифы — самые разнообразные экосистемы.", "ru"},
      {"Le récif est le plus grand du monde et il est en danger dans les années à venir.", "fr"},
      {"Der Riff ist das größte der Welt und die Korallen sind nicht gesund.", "de"},
  };
  // Texts in Latin script are told apart by language, not only by script: Vietnamese, French and
  // German each come back with their own code.
  for (auto [text, lang] : cases) EXPECT_EQ(guess_language(text), lang) << text;
}
