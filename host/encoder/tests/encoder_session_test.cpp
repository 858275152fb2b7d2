// Encodes real files and reads them back with ffprobe and ffmpeg.
#include "host/encoder/encoder_session.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "media_probe.hpp"

namespace storyreel::encoder {
namespace {

using media::Rgb;
using media::TempMp4;

// Colours survive 4:2:0 coding at quantizer 22 within this many levels per
// channel on a solid frame.
constexpr int kTolerance = 6;

// rgb is packed 3 bytes per pixel, row by row. Pixel (360, 640) in a 720-wide frame starts at
// (640*720 + 360)*3 = 1383480. Each channel must be within kTolerance of the expected value.
void expect_colour(const std::vector<std::uint8_t>& rgb, int width, int x, int y, Rgb expected) {
  const std::uint8_t* pixel = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
  for (int c = 0; c < 3; ++c)
    EXPECT_NEAR(pixel[c], expected[c], kTolerance) << "channel " << c << " at " << x << "," << y;
}

// This takes the first stream of that codec_type. It throws when there is none, so the test stops
// with a message instead of reading a missing stream.
const nlohmann::json& stream_of(const nlohmann::json& info, const std::string& type) {
  for (const auto& stream : info["streams"])
    if (stream["codec_type"] == type) return stream;
  throw std::runtime_error("no " + type + " stream");
}

// A failed open throws its error text, which ends the test that called it.
std::shared_ptr<EncoderSession> open_session(SessionSettings settings, SessionLimits limits = {}) {
  auto session = EncoderSession::open(settings, limits);
  if (!session) throw std::runtime_error(session.error());
  return *session;
}

// 720x1280 at 30 fps for 3 s: red, green and blue seconds (the canvas byte
// order R, G, B, A must come out as those colours), stereo narration.
TEST(EncoderSession, WritesAFastStartHighProfileMp4ThatPlayersRead) {
  constexpr int kWidth = 720, kHeight = 1280, kFrames = 90;
  const Rgb colours[] = {{220, 30, 40}, {20, 200, 60}, {30, 50, 210}};
  // The fields are in the order width, height, fps, sample_rate, channels; video_bitrate keeps its
  // default of 0.
  auto session = open_session({kWidth, kHeight, 30, 48000, 2});
  ASSERT_TRUE(session->add_audio(media::sine(48000, 2, 3.0)));
  std::vector<std::vector<std::uint8_t>> frames;
  for (const Rgb& c : colours) frames.push_back(media::solid_frame(kWidth, kHeight, c));
  // frames[i / 30] makes frames 0-29 red, 30-59 green and 60-89 blue.
  for (int i = 0; i < kFrames; ++i) ASSERT_TRUE(session->add_frame(i, frames[i / 30]));
  auto bytes = session->finish();
  ASSERT_TRUE(bytes) << bytes.error();

  auto boxes = media::top_level_boxes(*bytes);
  // moov ahead of mdat means the fast-start pass ran.
  auto moov = std::ranges::find(boxes, "moov"), mdat = std::ranges::find(boxes, "mdat");
  ASSERT_NE(moov, boxes.end());
  ASSERT_NE(mdat, boxes.end());
  EXPECT_LT(moov, mdat) << "movie header must come first";

  TempMp4 file(*bytes);
  auto info = media::probe(file.path());
  const auto& video = stream_of(info, "video");
  EXPECT_EQ(video["codec_name"], "h264");
  EXPECT_EQ(video["profile"], "High");
  // ffprobe reports level 3.1 as 31.
  EXPECT_EQ(video["level"], 31);
  EXPECT_EQ(video["pix_fmt"], "yuv420p");
  EXPECT_EQ(video["width"], kWidth);
  EXPECT_EQ(video["height"], kHeight);
  EXPECT_EQ(video["r_frame_rate"], "30/1");
  EXPECT_EQ(video["avg_frame_rate"], "30/1");
  EXPECT_EQ(video["nb_read_frames"], std::to_string(kFrames));
  // These check that the frames were converted to limited-range BT.709 and that the colour box
  // says so.
  EXPECT_EQ(video["color_range"], "tv");
  EXPECT_EQ(video["color_space"], "bt709");
  EXPECT_EQ(video["color_transfer"], "bt709");
  EXPECT_EQ(video["color_primaries"], "bt709");
  // 90 frames at 30 fps last 3.0 s.
  EXPECT_NEAR(std::stod(video["duration"].get<std::string>()), 3.0, 0.001);

  const auto& audio = stream_of(info, "audio");
  EXPECT_EQ(audio["codec_name"], "aac");
  EXPECT_EQ(audio["profile"], "LC");
  EXPECT_EQ(audio["sample_rate"], "48000");
  EXPECT_EQ(audio["channels"], 2);
  // The tolerance is looser than for video because AAC codes in frames of 1024 samples, about 21.3
  // ms at 48000 Hz.
  EXPECT_NEAR(std::stod(audio["duration"].get<std::string>()), 3.0, 0.03);
  EXPECT_NEAR(std::stod(audio["bit_rate"].get<std::string>()), 192000, 20000);

  // Only frames 0 and 60 are key frames: one every 60 frames (2 s at 30 fps), and none added where
  // the colour changes at frame 30.
  EXPECT_EQ(media::key_frames(file.path()), (std::vector<int>{0, 60}));

  // These are the first and last frame of each second plus a middle one, each checked at the
  // top-left, centre and bottom-right pixels.
  for (int i : {0, 29, 30, 59, 89}) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    auto rgb = media::decode_rgb(file.path(), i, kWidth, kHeight);
    for (auto [x, y] : {std::pair{0, 0}, {360, 640}, {719, 1279}})
      expect_colour(rgb, kWidth, x, y, colours[i / 30]);
  }
}

// Detail within a frame lands where it was drawn: a white square on black,
// and the two halves of the frame in different colours.
TEST(EncoderSession, KeepsThePictureInPlace) {
  constexpr int kWidth = 320, kHeight = 240;
  auto frame = media::solid_frame(kWidth, kHeight, {0, 0, 0});
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &frame[(static_cast<std::size_t>(y) * kWidth + x) * 4];
      // The right half (x from 160) turns amber; the commas let one if statement set all three
      // channels.
      if (x >= kWidth / 2) p[0] = 250, p[1] = 200, p[2] = 0;  // amber right half
      // A white 64x64 square covers x and y from 32 to 95, over the black left half.
      if (x >= 32 && x < 96 && y >= 32 && y < 96) p[0] = p[1] = p[2] = 255;
    }
  // With no audio track, no audio call is needed.
  auto session = open_session({kWidth, kHeight, 30, 48000, 0});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(session->add_frame(i, frame));
  auto bytes = session->finish();
  ASSERT_TRUE(bytes) << bytes.error();
  TempMp4 file(*bytes);
  auto rgb = media::decode_rgb(file.path(), 2, kWidth, kHeight);
  // (10, 10) is outside the square, (60, 60) inside it, (100, 100) just past its edge, and (240,
  // 120) and the last pixel are in the amber half.
  expect_colour(rgb, kWidth, 10, 10, {0, 0, 0});
  expect_colour(rgb, kWidth, 60, 60, {255, 255, 255});
  expect_colour(rgb, kWidth, 100, 100, {0, 0, 0});
  expect_colour(rgb, kWidth, 240, 120, {250, 200, 0});
  expect_colour(rgb, kWidth, 319, 239, {250, 200, 0});
}

// Narration format and track layout follow the session's settings.
TEST(EncoderSession, AudioTrackFollowsTheNarrationFormat) {
  struct Case {
    int sample_rate, channels;
  };
  // Zero channels must leave out the audio track, so only one stream remains.
  for (const Case& c : {Case{44100, 1}, Case{24000, 2}, Case{48000, 0}}) {
    SCOPED_TRACE(testing::Message() << c.sample_rate << " Hz, " << c.channels << " channels");
    auto session = open_session({64, 48, 25, c.sample_rate, c.channels});
    // One second of audio matches 25 frames at 25 fps.
    if (c.channels > 0) ASSERT_TRUE(session->add_audio(media::sine(c.sample_rate, c.channels, 1.0)));
    for (int i = 0; i < 25; ++i) ASSERT_TRUE(session->add_frame(i, media::solid_frame(64, 48, {9, 9, 9})));
    auto bytes = session->finish();
    ASSERT_TRUE(bytes) << bytes.error();
    TempMp4 file(*bytes);
    auto info = media::probe(file.path());
    ASSERT_EQ(info["streams"].size(), c.channels > 0 ? 2u : 1u);
    EXPECT_EQ(stream_of(info, "video")["nb_read_frames"], "25");
    if (c.channels > 0) {
      const auto& audio = stream_of(info, "audio");
      EXPECT_EQ(audio["profile"], "LC");  // the only AAC profile our encoder makes
      EXPECT_EQ(audio["sample_rate"], std::to_string(c.sample_rate));
      EXPECT_EQ(audio["channels"], c.channels);
      EXPECT_NEAR(std::stod(audio["duration"].get<std::string>()), 1.0, 0.05);
    }
  }
}

// Frames may arrive out of order from concurrent requests; a frame too far
// ahead waits for room and the file still holds them in index order.
TEST(EncoderSession, ReordersFramesAndHoldsBackThoseTooFarAhead) {
  constexpr int kWidth = 64, kHeight = 64;
  const Rgb colours[] = {{250, 0, 0}, {0, 250, 0}, {0, 0, 250}, {250, 250, 250}, {0, 0, 0}};
  SessionLimits limits;
  // Only two frames may wait ahead of the encoder.
  limits.frames_ahead = 2;
  auto session = open_session({kWidth, kHeight, 10, 48000, 0}, limits);
  auto frame = [&](int i) { return media::solid_frame(kWidth, kHeight, colours[i]); };

  // Frame 3 is sent from another thread; while frames 0 and 1 are missing, it must still be
  // blocked after 200 ms.
  auto far = std::async(std::launch::async, [&] { return session->add_frame(3, frame(3)); });
  EXPECT_EQ(far.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
      << "frame 3 must wait while frames 0 and 1 are missing";
  // Frame 1 arrives before frame 0, and both are accepted.
  ASSERT_TRUE(session->add_frame(1, frame(1)));
  ASSERT_TRUE(session->add_frame(0, frame(0)));
  ASSERT_TRUE(session->add_frame(2, frame(2)));
  // Once frames 0 to 2 are in, the waiting frame 3 goes through and succeeds.
  ASSERT_TRUE(far.get());
  ASSERT_TRUE(session->add_frame(4, frame(4)));
  auto bytes = session->finish();
  ASSERT_TRUE(bytes) << bytes.error();

  TempMp4 file(*bytes);
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    // Each frame's centre colour shows the file holds the frames in index order, not in arrival
    // order.
    expect_colour(media::decode_rgb(file.path(), i, kWidth, kHeight), kWidth, 32, 32, colours[i]);
  }
}

// Every misuse fails with its own text and ends the session: later calls
// repeat the first failure and no file comes out.
TEST(EncoderSession, RefusesBadInputAndStaysFailed) {
  constexpr int kWidth = 32, kHeight = 32;
  const auto good = media::solid_frame(kWidth, kHeight, {1, 2, 3});
  const auto tone = media::sine(48000, 2, 0.1);
  using Step = std::function<Result<void>(EncoderSession&)>;
  // i is captured by value for each step; good is captured by reference and lives for the whole
  // test.
  auto frame = [&](int i) -> Step { return [&, i](EncoderSession& s) { return s.add_frame(i, good); }; };
  auto audio = [&](EncoderSession& s) { return s.add_audio(tone); };
  auto finish = [](EncoderSession& s) -> Result<void> {
    auto bytes = s.finish();
    if (!bytes) return fail(bytes.error());
    return {};
  };
  struct Case {
    const char* name;
    int channels;
    std::vector<Step> steps;  // the last one must fail with `failure`
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"short frame", 0, {[&](EncoderSession& s) { return s.add_frame(0, std::span(good).first(100)); }},
       "Frame 0 has 100 bytes; a 32x32 RGBA frame has 4096"},
      {"repeated frame", 0, {frame(0), frame(0)}, "Frame 0 was already sent"},
      {"negative index", 0, {frame(-1)}, "Frame index -1 is below 0"},
      {"too many frames", 0, {frame(0), frame(20)}, "Too many frames: a video lasts at most 2 seconds (20 frames)"},
      {"missing frame", 0, {frame(0), frame(2), finish}, "Frame 1 never arrived"},
      {"no frames", 0, {finish}, "No frames were sent"},
      {"no audio", 2, {frame(0), finish}, "No audio was sent"},
      {"audio after frames", 2, {audio, frame(0), audio}, "Audio was already sent"},
      {"audio too late", 2, {frame(0), audio}, "Audio must come before the first frame"},
      {"audio without a track", 0, {audio}, "This encoding session has no audio track"},
      {"broken audio", 2, {[](EncoderSession& s) { return s.add_audio_bytes(std::vector<std::uint8_t>(6)); }},
       "Audio data of 6 bytes is not whole float32 samples"},
      {"odd sample count", 2, {[](EncoderSession& s) { return s.add_audio(std::vector<float>(3)); }},
       "Audio of 3 samples is not whole frames of 2 channels"},
      {"finish twice", 0, {frame(0), finish, finish}, "The encoding session is already finishing"},
      {"after abort", 0, {[](EncoderSession& s) { s.abort(); return Result<void>{}; }, frame(0)},
       "The encoding session was aborted"},
  };
  SessionLimits limits;
  limits.max_seconds = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = open_session({kWidth, kHeight, 10, 48000, c.channels}, limits);
    // Every step except the last must succeed.
    for (std::size_t i = 0; i + 1 < c.steps.size(); ++i) ASSERT_TRUE(c.steps[i](*session));
    auto last = c.steps.back()(*session);
    ASSERT_FALSE(last);
    EXPECT_EQ(last.error(), c.failure);
    // The failure sticks, whatever comes next.
    auto after = session->finish();
    ASSERT_FALSE(after);
    // After an abort, or a finish already running, the later finish still fails, but its text is
    // not compared.
    if (std::string(c.name) != "after abort" && std::string(c.name) != "finish twice")
      EXPECT_EQ(after.error(), c.failure);
  }
}

TEST(EncoderSession, RefusesFormatsItCannotEncode) {
  struct Case {
    SessionSettings settings;
    const char* failure;
  };
  for (const Case& c : {
           // Each of these fails in open itself, so no session is returned: odd width, zero frame
           // rate, an unsupported AAC sample rate and too many channels.
           Case{{721, 1280, 30, 48000, 2}, "Frame size 721x1280 must have an even width and height"},
           Case{{720, 1280, 0, 48000, 2}, "Frame rate 0 must be above 0 and at most 240"},
           Case{{720, 1280, 30, 12345, 2}, "AAC can’t carry audio at 12345 Hz"},
           Case{{720, 1280, 30, 48000, 9}, "Audio must have 0 to 8 channels, not 9"},
       }) {
    auto session = EncoderSession::open(c.settings);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), c.failure);
  }
}

// A frame that waits for a predecessor that never comes gives up instead of
// holding its caller forever.
TEST(EncoderSession, GivesUpOnAFrameThatWaitsTooLong) {
  SessionLimits limits;
  // With room for one frame and a 100 ms wait limit, frame 1 gives up because frame 0 never comes.
  limits.frames_ahead = 1;
  limits.wait_limit = std::chrono::milliseconds(100);
  auto session = open_session({16, 16, 10, 48000, 0}, limits);
  auto late = session->add_frame(1, media::solid_frame(16, 16, {0, 0, 0}));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "Frame 1 waited too long for frame 0");
}

// Aborting while another thread waits for room releases that thread.
TEST(EncoderSession, AbortReleasesWaitingCallers) {
  SessionLimits limits;
  limits.frames_ahead = 1;
  auto session = open_session({16, 16, 10, 48000, 0}, limits);
  // Frame 3 blocks, since only one frame may wait ahead and frames 0 to 2 are missing.
  auto waiting = std::async(std::launch::async, [&] {
    return session->add_frame(3, media::solid_frame(16, 16, {0, 0, 0}));
  });
  // 50 ms gives the other thread time to start waiting; the abort then releases it with the
  // aborted text.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  session->abort();
  auto result = waiting.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The encoding session was aborted");
}

}  // namespace
}  // namespace storyreel::encoder
