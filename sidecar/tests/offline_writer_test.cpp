/*
 * Tests write_offline, which turns a prompt into a Draft without any network. long_article builds
 * an on-topic article mixed with unrelated filler. expect_record_rules checks what every draft
 * must satisfy: 1 to 12 scenes, a non-empty topic, headline and text, headlines of at most 60
 * characters and no images. For prompts whose sentences are reused, it also checks that each
 * scene's first sentence appears in the prompt in order. The remaining tests pin down topic
 * extraction, the status and the limits on scene count and length.
 */
#include <gtest/gtest.h>

#include "sidecar/src/offline_writer.hpp"
#include "sidecar/src/text.hpp"

using namespace storyreel::sidecar;

namespace {

// A long pasted article: an opening, many body paragraphs on the topic and
// filler sentences that drift off it.
std::string long_article() {
  // The opening sentence is later expected verbatim in the draft, and the heading is expected as
  // the topic.
  std::string a = "# The Great Barrier Reef\n\nThe Great Barrier Reef is the largest coral reef system on Earth. ";
  const char* subjects[] = {"coral bleaching", "reef fish", "sea turtles", "marine heatwaves", "reef tourism",
                            "crown-of-thorns starfish", "water quality", "reef restoration"};
  int n = 0;
  // Each round adds two sentences about one of the eight subjects and one filler sentence, until
  // the article reaches 1500 speech words.
  while (speech_words(a) < 1500) {
    const char* s = subjects[n % 8];
    a += "Researchers studying " + std::string(s) + " on the Great Barrier Reef reported new findings in survey " +
         std::to_string(n) + ". ";
    a += "The coral reef depends on " + std::string(s) + " in ways that scientists are still measuring. ";
    const char* drift[] = {"Meanwhile the weather in town stayed mild for most of that week.",
                           "My neighbour bought a new bicycle with bright green tyres.",
                           "The bakery on the corner sold out of croissants before noon.",
                           "A local football match ended in a goalless draw after extra time.",
                           "Ticket prices for the summer concert series went up again.",
                           "The library extended its opening hours on Thursday evenings.",
                           "Several parents complained about traffic outside the school gate.",
                           "An old film about pirates was shown at the village hall."};
    a += std::string(drift[n % 8]) + "\n\n";
    ++n;
  }
  return a;
}

void expect_record_rules(const Draft& d, const std::string& prompt, bool from_prompt) {
  ASSERT_GE(d.scenes.size(), 1u);
  ASSERT_LE(d.scenes.size(), 12u);
  EXPECT_FALSE(trim(d.topic).empty());
  size_t cursor = 0;
  for (const auto& s : d.scenes) {
    EXPECT_FALSE(trim(s.headline).empty());
    EXPECT_LE(ui_length(s.headline), 60u) << s.headline;
    EXPECT_FALSE(trim(s.text).empty());
    EXPECT_TRUE(s.images.empty());
    // Sentences stay in the order the prompt gave them.
    if (!from_prompt) continue;
    // pop_back drops the sentence's last character. Only the first 25 characters are then searched
    // for in the prompt.
    auto first = split_sentences(s.text).front().text;
    first.pop_back();
    // Searching from cursor makes a scene fail when its sentence comes earlier in the prompt than
    // the previous scene's.
    auto at = prompt.find(first.substr(0, std::min<size_t>(first.size(), 25)), cursor);
    if (at != std::string::npos) cursor = at;
    else ADD_FAILURE() << "out of order or rewritten: " << first;
  }
}

}  // namespace

TEST(OfflineWriter, TableOfPrompts) {
  struct Case {
    std::string name, prompt, status;
    size_t min_scenes, max_scenes;
    bool from_prompt = true;
  };
  // A single sentence or an instruction gives one scene marked needs_revision, while longer
  // material is ready. Cases with from_prompt false skip the order check.
  const std::vector<Case> cases = {
      {"one sentence", "Honeybees pollinate about a third of the crops we eat.", "needs_revision", 1, 1},
      {"instruction", "Make a short video about the history of coffee", "needs_revision", 1, 1, false},
      {"article", long_article(), "ready", 4, 7},
      {"vietnamese",
       "Vịnh Hạ Long là một di sản thiên nhiên thế giới nằm ở miền Bắc Việt Nam. Vịnh có gần hai nghìn hòn đảo "
       "đá vôi với nhiều hình dáng kỳ lạ. Mỗi năm có hàng triệu du khách đến tham quan các hang động và làng chài. "
       "Những hang động nổi tiếng nhất là hang Sửng Sốt và động Thiên Cung. Người dân địa phương sống bằng nghề "
       "đánh cá và du lịch. Tuy nhiên, ô nhiễm rác thải nhựa đang đe dọa hệ sinh thái của vịnh. Chính quyền đã "
       "cấm túi nhựa trên các tàu du lịch để bảo vệ môi trường.",
       "ready", 2, 4},
      {"bullets",
       "Five facts about octopuses:\n- They have three hearts and blue blood\n- Each arm has its own cluster of "
       "neurons that can act alone\n- They change colour in a fraction of a second to hide from predators\n"
       "- Some species use coconut shells as portable shelters\n- Most octopuses live only one or two years\n"
       "- Their closest relatives are squid and cuttlefish",
       "ready", 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Draft d = write_offline(c.prompt);
    expect_record_rules(d, c.prompt, c.from_prompt);
    EXPECT_EQ(d.status, c.status);
    EXPECT_GE(d.scenes.size(), c.min_scenes);
    EXPECT_LE(d.scenes.size(), c.max_scenes);
  }
}

// The 1500-word article must shrink to between 120 and 190 speech words. It must keep the opening
// sentence and drop every filler sentence.
TEST(OfflineWriter, LongArticleKeepsTheCentralSentencesWithinTheBudget) {
  std::string article = long_article();
  Draft d = write_offline(article);
  double words = 0;
  std::string all;
  for (const auto& s : d.scenes) {
    words += speech_words(s.text);
    all += s.text + " ";
  }
  EXPECT_LE(words, 190);
  EXPECT_GE(words, 120);
  EXPECT_EQ(d.topic, "The Great Barrier Reef");
  EXPECT_NE(all.find("The Great Barrier Reef is the largest coral reef system on Earth."), std::string::npos);
  for (const char* off : {"weather in town", "bicycle", "croissants", "football", "concert", "library", "parents", "pirates"})
    EXPECT_EQ(all.find(off), std::string::npos) << all;
}

TEST(OfflineWriter, TopicsFromInstructionsNamesAndLinks) {
  // Instruction words are stripped and the rest capitalised. A Wikipedia link gives its title with
  // underscores turned to spaces, and the link never reaches the narration.
  EXPECT_EQ(write_offline("Make a short video about the history of coffee").topic, "The history of coffee");
  EXPECT_EQ(write_offline("Please create a reel on volcanoes.").topic, "Volcanoes");
  Draft link = write_offline("https://en.wikipedia.org/wiki/Great_Barrier_Reef");
  EXPECT_EQ(link.topic, "Great Barrier Reef");
  EXPECT_EQ(link.status, "needs_revision");
  ASSERT_EQ(link.scenes.size(), 1u);
  EXPECT_EQ(link.scenes[0].text.find("http"), std::string::npos);
  // Without an instruction or heading, the capitalised name that appears twice becomes the topic.
  Draft names = write_offline(
      "Scientists say the Amazon Rainforest is changing. Rain falls less often than before. "
      "Much of the Amazon Rainforest now releases more carbon than it stores.");
  EXPECT_EQ(names.topic, "Amazon Rainforest");
}

// Twelve bullet points are enough to be ready, and the scene count still stays at twelve or fewer.
TEST(OfflineWriter, EnoughMaterialIsReadyAndScenesStayWithinTwelve) {
  std::string many;
  for (int i = 0; i < 12; ++i)
    many += "- Point " + std::to_string(i) + " explains one distinct idea about saving water at home today\n";
  Draft d = write_offline(many);
  EXPECT_EQ(d.status, "ready");
  EXPECT_LE(d.scenes.size(), 12u);
  // A single 40000-character word yields exactly one scene.
  EXPECT_EQ(write_offline(std::string(40000, 'x')).scenes.size(), 1u);  // one endless word
  std::string endless_instruction = "Make a video about";
  while (endless_instruction.size() < 32000) endless_instruction += " bees and flowers";
  Draft long_one = write_offline(endless_instruction);
  EXPECT_LE(long_one.scenes.size(), 12u);
  EXPECT_LE(speech_words(long_one.scenes[0].text), 200);
}
