/*
 * Exercises speak and choose_voice across the voice engines: the local flite and espeak voices, an
 * HTTP speech endpoint served by FakeHttpServer, and a Piper binary stood in for by a shell
 * script. speak takes the settings, a HostChannel, the text, the WAV path to write and a scene
 * number used in error messages. Each success is measured through read_wav_info. Each failure must
 * say what to change without exposing the key.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fake_http_server.hpp"
#include "sidecar/src/speech.hpp"
#include "sidecar/src/wav.hpp"

using namespace storyreel::sidecar;
using namespace storyreel::sidecar::testing;

namespace {
// The HostChannel sits on string streams: anything a voice sends to the host lands in out, and in
// has nothing to read.
class Voices : public ::testing::Test {
 protected:
  void SetUp() override {
    // A per-process folder, removed with every WAV in it after each test.
    dir = std::filesystem::temp_directory_path() / ("storyreel-speech-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
  std::istringstream in;
  std::ostringstream out;
  HostChannel host{in, out};
};
}  // namespace

TEST_F(Voices, OfflineVoicesByLanguage) {
  Settings s;
  // With default settings the voice follows the text's language; English gets flite with the slt
  // voice.
  EXPECT_EQ(choose_voice(s, "The reef is dying and it is sad.").engine, "flite");
  EXPECT_EQ(choose_voice(s, "The reef is dying and it is sad.").voice, "slt");
  auto vi = choose_voice(s, "Vịnh Hạ Long là một di sản thiên nhiên thế giới.");
  EXPECT_EQ(vi.engine, "espeak");
  EXPECT_EQ(vi.voice, "vi");
  s.voice = "flite";
  // A voice name that is not one of the installed names is ignored, leaving the default slt.
  s.voice_name = "http://example.invalid/evil.flitevox";
  EXPECT_EQ(choose_voice(s, "Hello there.").voice, "slt");  // only installed voice names

  struct Case {
    const char* text;
    const char* engine;
  };
  for (auto c : {Case{"Honeybees pollinate a third of our crops.", "flite"},
                 Case{"Ong mật thụ phấn cho một phần ba cây trồng của chúng ta.", "espeak"}}) {
    SCOPED_TRACE(c.text);
    Settings auto_voice;
    auto wav = dir / (std::string(c.engine) + ".wav");
    // These calls run the real local engines, so the length is only bounded to between 1 and 10 s.
    auto r = speak(auto_voice, host, c.text, wav, 1);
    ASSERT_TRUE(r) << r.error();
    auto info = read_wav_info(wav);
    ASSERT_TRUE(info);
    EXPECT_GT(info->duration_ms(), 1000);
    EXPECT_LT(info->duration_ms(), 10000);
    // No text file is left beside the WAV after speaking.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(wav).replace_extension(".txt")));
  }
  EXPECT_TRUE(out.str().empty()) << "local voices never talk to the host";
}

TEST_F(Voices, OnlineSpeechEndpoint) {
  std::string wav_bytes = make_wav(24000, 36000);
  struct Case {
    const char* name;
    FakeResponse response;
    const char* error;  // empty: success
  };
  // Each failure message carries its own fault; the scene number 3 passed to speak appears in the
  // server-error text.
  const std::vector<Case> cases = {
      {"wav", {200, wav_bytes, "audio/wav"}, ""},
      {"server error", {500, "{}"}, "answered with error 500 for scene 3; try again or choose an offline voice"},
      {"bad key", {401, "{}"}, "refused the key; check speechApiKey in settings"},
      {"mp3 instead of wav", {200, "ID3\x03...", "audio/mpeg"}, "sent audio that is not WAV"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server([&](const FakeRequest&) { return c.response; });
    Settings s;
    s.voice = "speech-api";
    s.speech_base_url = server.base() + "/v1";
    s.speech_api_key = "sk-speech-secret";
    s.voice_name = "nova";
    auto wav = dir / "online.wav";
    auto r = speak(s, host, "Hello there.", wav, 3);
    if (*c.error) {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
      EXPECT_EQ(r.error().find("sk-speech-secret"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    // make_wav(24000, 36000) reads back as 1500 ms.
    EXPECT_DOUBLE_EQ(read_wav_info(wav)->duration_ms(), 1500);
    auto req = server.requests().at(0);
    // The request goes to the base URL plus /audio/speech, with the text, the voice name and WAV
    // format in the JSON body and the key as a bearer token.
    EXPECT_EQ(req.target, "/v1/audio/speech");
    auto body = nlohmann::json::parse(req.body);
    EXPECT_EQ(body["input"], "Hello there.");
    EXPECT_EQ(body["voice"], "nova");
    EXPECT_EQ(body["response_format"], "wav");
    EXPECT_NE(req.headers.find("Authorization: Bearer sk-speech-secret"), std::string::npos);
  }
}

TEST_F(Voices, PiperBinaryAndModel) {
  auto fixture = dir / "fixture.wav";
  std::ofstream(fixture, std::ios::binary) << make_wav(22050, 22050);
  auto piper = dir / "piper";
  // The fake exits 3 unless its arguments are --model <non-empty> --output_file <path>, and exits
  // 4 unless stdin contains "Piper reads this". Otherwise it copies a one-second fixture to the
  // output path.
  std::ofstream(piper) << "#!/bin/sh\n"
                          "# --model M --output_file F, text on stdin\n"
                          "[ \"$1\" = --model ] && [ -n \"$2\" ] && [ \"$3\" = --output_file ] || exit 3\n"
                          "grep -q 'Piper reads this' || exit 4\n"
                          "cp '" + fixture.string() + "' \"$4\"\n";
  std::filesystem::permissions(piper, std::filesystem::perms::owner_all);
  Settings s;
  s.voice = "piper";
  s.piper_binary = piper.string();
  auto wav = dir / "piper-out.wav";
  // With no piperModel set, speak fails with a message pointing at that setting.
  auto missing = speak(s, host, "Piper reads this.", wav, 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Set piperModel in settings to the voice model file, or choose another voice");
  s.piper_model = (dir / "voice.onnx").string();
  auto r = speak(s, host, "Piper reads this.", wav, 1);
  ASSERT_TRUE(r) << r.error();
  EXPECT_DOUBLE_EQ(read_wav_info(wav)->duration_ms(), 1000);
  // Text without the expected phrase makes the script exit 4, which the error reports along with
  // scene 2.
  auto bad = speak(s, host, "Something else.", wav, 2);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "The Piper voice failed on scene 2 (exit code 4); choose another voice in settings");
  // A binary path that does not exist fails at start-up with its own message.
  s.piper_binary = (dir / "no-such-piper").string();
  EXPECT_NE(speak(s, host, "Piper reads this.", wav, 1).error().find("could not be started"), std::string::npos);
}

TEST_F(Voices, ABusySpeechServiceGetsOneMoreTryButABadKeyDoesNot) {
  std::string wav_bytes = make_wav(24000, 24000);
  int calls = 0;
  int fail_first = 503;
  // The handler captures calls and fail_first by reference, so the second half changes the first
  // status without a new server.
  FakeHttpServer server([&](const FakeRequest&) {
    return ++calls == 1 ? FakeResponse{fail_first, "{}"} : FakeResponse{200, wav_bytes, "audio/wav"};
  });
  Settings s;
  s.voice = "speech-api";
  s.speech_base_url = server.base() + "/v1";
  // 503 then 200: the one extra try succeeds, making two calls.
  ASSERT_TRUE(speak(s, host, "Hello.", dir / "retry.wav", 1));
  EXPECT_EQ(calls, 2);
  calls = 0;
  fail_first = 401;
  // 401 is not tried again: one call and a failure.
  EXPECT_FALSE(speak(s, host, "Hello.", dir / "retry.wav", 1));
  EXPECT_EQ(calls, 1);
}
