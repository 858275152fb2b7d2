#pragma once
// Pure rules of the video track: which formats we encode, the H.264 level a
// format needs and which frames must be key frames. No I/O, no codec state.
#include <cstdint>
#include <optional>
#include <string>

namespace storyreel::encoder {

struct FrameRate {
  int num = 30;  // frames per second as num / den
  int den = 1;
};

// Frame rates come from JSON numbers (30, 29.97, 23.976...); the rational is
// what the encoder's time base and the key-frame rule use.
std::optional<FrameRate> frame_rate_from(double fps);

// Largest frame we accept: level 6.2's limit of 139,264 macroblocks.
inline constexpr std::int64_t kMaxMacroblocks = 139264;
inline constexpr double kMaxFps = 240.0;

// Why a format cannot be encoded, or nothing when it can. Odd sizes cannot:
// 4:2:0 chroma needs whole 2x2 blocks.
std::optional<std::string> unsupported_reason(int width, int height, double fps);

// Target bit rate of the "high" quality level, scaled from 3 Mbit/s at 1080p:
// 2,829,000 bit/s at 720x1280.
std::int64_t target_bitrate(int width, int height);

// The lowest H.264 level (as level_idc: 31 for 3.1, 9 for 1b) whose frame-size
// limit in macroblocks and High-profile bit-rate limit cover the frame and
// the bit rate, or nothing when none does.
std::optional<int> h264_level(int width, int height, std::int64_t bitrate);

// Frame `index` starts a new 2-second period of the time line, so it must be
// a key frame (frame 0 always is).
bool is_key_frame(std::int64_t index, FrameRate rate);

}  // namespace storyreel::encoder
