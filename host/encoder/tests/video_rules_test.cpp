/*
 * Table-driven checks of the pure video rules: the bit rate and H.264 level chosen for a frame
 * size, how the level climbs with the bit rate, which sizes and rates are rejected, where 2-second
 * key frames fall, and how decimal rates become fractions. SCOPED_TRACE labels each table row so a
 * failure names its format.
 */
#include "host/encoder/video_rules.hpp"

#include <gtest/gtest.h>

namespace storyreel::encoder {
namespace {

TEST(VideoRules, TargetBitrateAndLevelFollowTheFrameSize) {
  struct Case {
    int width, height;
    std::int64_t bitrate;
    int level;
  };
  for (const Case& c : {
           // 720x1280 is 45*80 = 3600 macroblocks. At 2,829,000 bit/s it is too big for 3.0's 1620
           // macroblocks but fits 3.1, which allows 14,000*1250 = 17,500,000 bit/s.
           Case{720, 1280, 2'829'000, 31},   // 3600 macroblocks: exactly level 3.1's limit
           Case{1080, 1920, 6'111'000, 40},  // 8160 macroblocks
           Case{1280, 720, 2'829'000, 31},
           Case{736, 1280, 2'888'000, 32},   // one macroblock column more than 3.1 holds
           Case{176, 144, 94'000, 9},        // 99 macroblocks, above level 1's 80 kbit/s: 1b
           Case{128, 96, 47'000, 10},
       }) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    EXPECT_EQ(target_bitrate(c.width, c.height), c.bitrate);
    EXPECT_EQ(h264_level(c.width, c.height, target_bitrate(c.width, c.height)), c.level);
  }
}

TEST(VideoRules, LevelRisesWithTheBitrate) {
  // High profile may use 1.25x the table: level 3.1 carries 17.5 Mbit/s.
  EXPECT_EQ(h264_level(720, 1280, 17'500'000), 31);
  // One bit over 3.1's limit lands on 3.2, whose 20,000 table kbit/s allow 25,000,000.
  EXPECT_EQ(h264_level(720, 1280, 17'500'001), 32);
  // Two billion exceeds even 6.2's 800,000*1250 = 1,000,000,000 bit/s, so no level fits.
  EXPECT_EQ(h264_level(720, 1280, 2'000'000'000), std::nullopt);
}

TEST(VideoRules, OnlyEvenSensibleFormatsAreSupported) {
  struct Case {
    int width, height;
    double fps;
    bool supported;
  };
  for (const Case& c : {
           Case{720, 1280, 30, true}, Case{1080, 1920, 60, true}, Case{2, 2, 1, true},
           Case{721, 1280, 30, false}, Case{720, 1281, 30, false}, Case{0, 1280, 30, false},
           Case{-720, 1280, 30, false}, Case{720, 1280, 0, false}, Case{720, 1280, 241, false},
           Case{720, 1280, -30, false}, Case{8192, 8192, 30, false}, Case{8192, 4320, 30, true},
       }) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "@" << c.fps);
    EXPECT_EQ(!unsupported_reason(c.width, c.height, c.fps), c.supported);
  }
  EXPECT_EQ(unsupported_reason(721, 1280, 30), "Frame size 721x1280 must have an even width and height");
}

TEST(VideoRules, KeyFramesStartEveryTwoSecondPeriod) {
  auto keys = [](double fps, int frames) {
    std::vector<int> out;
    for (int i = 0; i < frames; ++i)
      if (is_key_frame(i, *frame_rate_from(fps))) out.push_back(i);
    return out;
  };
  EXPECT_EQ(keys(30, 181), (std::vector<int>{0, 60, 120, 180}));
  EXPECT_EQ(keys(25, 101), (std::vector<int>{0, 50, 100}));
  // At 1 fps a 2-second period is two frames, so every other frame is a key frame.
  EXPECT_EQ(keys(1, 5), (std::vector<int>{0, 2, 4}));
  // 29.97 fps: frame 60 sits at 2.002 s, frame 120 at 4.004 s; 12.5 fps: 25 at exactly 2 s.
  EXPECT_EQ(keys(29.97, 121), (std::vector<int>{0, 60, 120}));
  EXPECT_EQ(keys(12.5, 51), (std::vector<int>{0, 25, 50}));
}

TEST(VideoRules, FrameRatesBecomeExactFractions) {
  auto rate = [](double fps) {
    auto r = frame_rate_from(fps);
    return r ? std::pair{r->num, r->den} : std::pair{0, 0};
  };
  EXPECT_EQ(rate(30), std::pair(30, 1));
  // 29.97 is not whole, so it becomes 29970/1000, reduced by their gcd of 10.
  EXPECT_EQ(rate(29.97), std::pair(2997, 100));
  EXPECT_EQ(rate(12.5), std::pair(25, 2));
  EXPECT_EQ(rate(0), std::pair(0, 0));
  EXPECT_EQ(rate(std::numeric_limits<double>::quiet_NaN()), std::pair(0, 0));
}

}  // namespace
}  // namespace storyreel::encoder
