// The endpoints as the page's bridge calls them: JSON and raw bytes in,
// status, content type and bytes out.
#include "host/encoder/encoder_endpoints.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>

#include "media_probe.hpp"

namespace storyreel::encoder {
namespace {

using nlohmann::json;

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }
std::vector<std::uint8_t> bytes_of(const char* text) { return bytes_of(std::string(text)); }
std::vector<std::uint8_t> json_bytes(const json& value) { return bytes_of(value.dump()); }
// Each sample becomes sizeof(float) raw bytes in the host's own byte order, which is the float32
// data the audio endpoint expects.
std::vector<std::uint8_t> bytes_of(const std::vector<float>& samples) {
  std::vector<std::uint8_t> bytes(samples.size() * sizeof(float));
  std::memcpy(bytes.data(), samples.data(), bytes.size());
  return bytes;
}

// Each test gets its own EncoderEndpoints, so a session a test leaves open doesn't reach the next
// test.
class EncoderEndpointsTest : public ::testing::Test {
 protected:
  // The query and body go to handle unchanged; both are empty by default.
  EndpointAnswer call(std::string_view name, QueryParams query = {}, std::vector<std::uint8_t> body = {}) {
    return endpoints.handle(name, query, body);
  }
  // Opens a small session and returns its ID.
  std::string open(int channels = 2) {
    // This opens 32x32 at 10 fps with an H.264 High codec string. The session ID is read from the
    // "session" field of the JSON answer.
    auto answer = call("encoder/open", {},
                       json_bytes(json{{"width", 32}, {"height", 32}, {"fps", 10}, {"sampleRate", 48000},
                                     {"channels", channels}, {"videoBitrate", 2829000}, {"codec", "avc1.64001f"}}));
    EXPECT_EQ(answer.status, 200) << answer.body_text();
    return json::parse(answer.body_text())["session"];
  }
  // The default size is exactly one 32x32 RGBA frame (4096 bytes), all mid grey at 128. A smaller
  // size exercises the frame size check.
  EndpointAnswer frame(const std::string& session, int index, std::size_t size = 32 * 32 * 4) {
    return call("encoder/frame", {{"session", session}, {"index", std::to_string(index)}},
                std::vector<std::uint8_t>(size, 128));
  }

  EncoderEndpoints endpoints;
};

// Settings that are well formed but can't be encoded (odd width or height, zero width, zero fps)
// still answer 200 with "supported": false. Only malformed settings get 400 with a text.
TEST_F(EncoderEndpointsTest, SupportedAnswersTheCapabilityRule) {
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  for (const Case& c : {
           Case{R"({"width":720,"height":1280,"fps":30})", 200, R"({"supported":true})"},
           Case{R"({"width":721,"height":1280,"fps":30})", 200, R"({"supported":false})"},
           Case{R"({"width":720,"height":1281,"fps":30})", 200, R"({"supported":false})"},
           Case{R"({"width":0,"height":1280,"fps":30})", 200, R"({"supported":false})"},
           Case{R"({"width":720,"height":1280,"fps":0})", 200, R"({"supported":false})"},
           Case{R"({"width":720,"height":1280})", 400, "Encoder settings lack fps"},
           Case{R"({"width":720.5,"height":1280,"fps":30})", 400,
                "Encoder setting width must be a whole number from 0 to 65536"},
           Case{R"([720,1280])", 400, "Encoder settings must be a JSON object"},
           Case{"{", 400, "Encoder settings must be a JSON object"},
       }) {
    SCOPED_TRACE(c.body);
    auto answer = call("encoder/supported", {}, bytes_of(c.body));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body_text(), c.answer);
    // The content type follows the status: JSON for 200 answers, plain UTF-8 text for failures.
    EXPECT_EQ(answer.content_type, c.status == 200 ? "application/json" : "text/plain; charset=utf-8");
  }
}

TEST_F(EncoderEndpointsTest, OneRenderFromOpenToMp4) {
  std::string session = open();
  // Session IDs are 32 characters long.
  EXPECT_EQ(session.size(), 32u);
  // Audio goes before any frame, as the session requires: half a second of 48000 Hz stereo.
  auto audio = call("encoder/audio", {{"session", session}}, bytes_of(media::sine(48000, 2, 0.5)));
  EXPECT_EQ(audio.status, 200) << audio.body_text();
  EXPECT_EQ(audio.body_text(), "{}");
  // Two requests in flight, as the page sends them.
  for (int i = 0; i < 10; i += 2) {
    EndpointAnswer second;
    // second is captured by reference and read only after join.
    std::thread other([&] { second = frame(session, i + 1); });
    auto first = frame(session, i);
    other.join();
    ASSERT_EQ(first.status, 200) << first.body_text();
    ASSERT_EQ(second.status, 200) << second.body_text();
  }
  auto finished = call("encoder/finish", {{"session", session}});
  ASSERT_EQ(finished.status, 200) << finished.body_text();
  EXPECT_EQ(finished.content_type, "video/mp4");
  // The MP4 is written to a temporary file so the probe can read it. Stream 0 is checked as the
  // video track with all 10 frames.
  media::TempMp4 file(finished.body);
  auto info = media::probe(file.path());
  EXPECT_EQ(info["streams"].size(), 2u);
  EXPECT_EQ(info["streams"][0]["nb_read_frames"], "10");

  // The session is gone; a new one may open.
  EXPECT_EQ(frame(session, 10).body_text(), "No such encoding session");
  // This open succeeds only if finish freed the single session slot.
  open();
}

TEST_F(EncoderEndpointsTest, OneSessionAtATime) {
  std::string first = open();
  // A second open while one session is live is refused with 400.
  auto second = call("encoder/open", {}, json_bytes(json{{"width", 32}, {"height", 32}, {"fps", 10},
                                                       {"sampleRate", 48000}, {"channels", 2}}));
  EXPECT_EQ(second.status, 400);
  EXPECT_EQ(second.body_text(), "An encoding session is already open");
  // The refused open left the first session alone.
  EXPECT_EQ(frame(first, 0).status, 200);
  // Abort answers 200 even for an ID that is already gone.
  EXPECT_EQ(call("encoder/abort", {{"session", first}}).status, 200);
  EXPECT_EQ(call("encoder/abort", {{"session", first}}).status, 200) << "aborting twice is no failure";
  // After the abort the slot is free again.
  open();
}

TEST_F(EncoderEndpointsTest, AnAbandonedSessionGivesWayAfterItsIdleLimit) {
  // These endpoints drop a session after 50 ms without calls.
  EncoderEndpoints quick({}, std::chrono::milliseconds(50));
  auto settings = json_bytes(json{{"width", 32}, {"height", 32}, {"fps", 10}, {"sampleRate", 48000}, {"channels", 0}});
  auto first = json::parse(quick.open(settings).body_text())["session"].get<std::string>();
  // Within the idle limit the first session still holds the slot.
  EXPECT_EQ(quick.open(settings).status, 400);
  // 80 ms with no calls passes the 50 ms limit, so the next open replaces the abandoned session.
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  ASSERT_EQ(quick.open(settings).status, 200);
  // The replaced session's ID is gone.
  EXPECT_EQ(quick.finish({{"session", first}}).body_text(), "No such encoding session");
}

TEST_F(EncoderEndpointsTest, AFailureEndsTheSessionAndNothingElse) {
  // With no audio track, frames can come without an audio call first.
  std::string session = open(0);
  ASSERT_EQ(frame(session, 0).status, 200);
  // A stray call with another ID fails without touching the open session.
  EXPECT_EQ(frame("0123", 1).body_text(), "No such encoding session");
  EXPECT_EQ(call("encoder/frame", {{"index", "1"}}).body_text(), "The encoding session is missing");
  ASSERT_EQ(frame(session, 1).status, 200);

  // 100 bytes instead of 4096 fails the call and ends the session.
  auto wrong = frame(session, 2, 100);
  EXPECT_EQ(wrong.status, 400);
  EXPECT_EQ(wrong.body_text(), "Frame 2 has 100 bytes; a 32x32 RGBA frame has 4096");
  // The failed session is dropped: later calls with its ID don't find it, and a new open succeeds.
  EXPECT_EQ(frame(session, 2).body_text(), "No such encoding session");
  open();
}

TEST_F(EncoderEndpointsTest, BadCallsGetClearTexts) {
  struct Case {
    std::string name;
    QueryParams query;
    std::string body;
    int status;
    std::string text;
  };
  // The placeholder is replaced with a real session ID inside the loop.
  const std::string session = "<session>";
  const std::vector<Case> cases = {
      {"encoder/bogus", {}, "", 404, "Command encoder/bogus not found"},
      {"encoder/frame", {{"session", session}, {"index", "one"}}, "", 400, "Frame index must be a whole number"},
      {"encoder/frame", {{"session", session}}, "", 400, "Frame index is missing"},
      {"encoder/audio", {{"session", session}}, "12345", 400, "Audio data of 5 bytes is not whole float32 samples"},
      {"encoder/finish", {{"session", session}}, "", 400, "No audio was sent"},
      {"encoder/open", {}, R"({"width":32,"height":32,"fps":10,"sampleRate":48000,"channels":2,"codec":"vp8"})",
       400, "The encoder makes H.264 (avc1) video only"},
      {"encoder/open", {}, R"({"width":32,"height":32,"fps":10,"sampleRate":48000,"channels":9})", 400,
       "Encoder setting channels must be a whole number from 0 to 8"},
      {"encoder/open", {}, R"({"width":32,"height":32,"fps":10,"sampleRate":48000})", 400,
       "Encoder settings lack channels"},
      {"encoder/open", {}, R"({"width":33,"height":32,"fps":10,"sampleRate":48000,"channels":2})", 400,
       "Frame size 33x32 must have an even width and height"},
  };
  // Each case is taken by value so its query can be changed before the call.
  for (Case c : cases) {
    SCOPED_TRACE(c.name + " " + c.text);
    // Each case that needs one gets a fresh session.
    if (c.query.contains("session")) c.query["session"] = open();
    auto answer = call(c.name, c.query, bytes_of(c.body));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body_text(), c.text);
    // This clears any session the case left open, so the next case's open isn't refused.
    endpoints.drop_session();
  }
}

}  // namespace
}  // namespace storyreel::encoder
