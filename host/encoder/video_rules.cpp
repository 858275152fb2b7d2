/*
 * Implements the video format rules as plain arithmetic. Frame sizes are counted in 16x16
 * macroblocks, the target bit rate grows with the pixel count, and the level search walks the
 * H.264 level table from the bottom. unsupported_reason chains the size, frame-rate and level
 * checks in a fixed order, so the first failing check supplies the message.
 */
#include "host/encoder/video_rules.hpp"

#include <array>
#include <cmath>
#include "host/encoder/format_text.hpp"
#include <numeric>

namespace storyreel::encoder {
namespace {

struct Level {
  int idc;
  std::int64_t max_frame_macroblocks;
  std::int64_t max_kbit_per_s;  // MaxBR in the table's units (1000 bit/s for Baseline/Main)
};

// ITU-T H.264 Table A-1, in ascending order (1b sits between 1 and 1.1).
constexpr std::array<Level, 20> kLevels{{
    {10, 99, 64},          {9, 99, 128},          {11, 396, 192},       {12, 396, 384},
    {13, 396, 768},        {20, 396, 2000},       {21, 792, 4000},      {22, 1620, 4000},
    {30, 1620, 10000},     {31, 3600, 14000},     {32, 5120, 20000},    {40, 8192, 20000},
    {41, 8192, 50000},     {42, 8704, 50000},     {50, 22080, 135000},  {51, 36864, 240000},
    {52, 36864, 240000},   {60, 139264, 240000},  {61, 139264, 480000}, {62, 139264, 800000},
}};

// High profile may use 1.25 times the table's bit rate (cpbBrVclFactor 1250).
constexpr std::int64_t kHighBitsPerTableKbit = 1250;

std::int64_t macroblocks(int width, int height) {
  // Partial blocks count as whole ones: a 721-pixel width needs (721+15)/16 = 46 columns.
  return static_cast<std::int64_t>((width + 15) / 16) * ((height + 15) / 16);
}

}  // namespace

std::optional<FrameRate> frame_rate_from(double fps) {
  if (!std::isfinite(fps) || fps <= 0 || fps > kMaxFps) return std::nullopt;
  double whole = std::round(fps);
  // Rates within 1e-9 of a whole number become n/1, so 30.0 gives 30/1.
  if (std::abs(fps - whole) < 1e-9) return FrameRate{static_cast<int>(whole), 1};
  // Fractional rates are kept to a thousandth of a frame per second.
  int num = static_cast<int>(std::round(fps * 1000.0));
  // 12.5 gives 12500/1000, which the gcd of 500 reduces to 25/2.
  int divisor = std::gcd(num, 1000);
  return FrameRate{num / divisor, 1000 / divisor};
}

std::optional<std::string> unsupported_reason(int width, int height, double fps) {
  if (width <= 0 || height <= 0)
    return format_text("Frame size {}x{} must be positive", width, height);
  if (width % 2 != 0 || height % 2 != 0)
    return format_text("Frame size {}x{} must have an even width and height", width, height);
  // Size is checked before the rate, so a bad size is reported even when the rate is also bad.
  if (macroblocks(width, height) > kMaxMacroblocks)
    return format_text("Frame size {}x{} is larger than H.264 allows", width, height);
  if (!frame_rate_from(fps))
    return format_text("Frame rate {} must be above 0 and at most {}", fps, kMaxFps);
  if (!h264_level(width, height, target_bitrate(width, height)))
    return format_text("No H.264 level covers {}x{}", width, height);
  return std::nullopt;
}

std::int64_t target_bitrate(int width, int height) {
  double pixels = static_cast<double>(width) * height;
  // Scales 3 Mbit/s by the pixel ratio to 1920x1080 (2,073,600 pixels) raised to 0.95, then by a
  // factor of about 2.04. That gives 6,111,000 at 1080p after rounding up to whole kbit/s.
  double bits = 3'000'000.0 * std::pow(pixels / 2'073'600.0, 0.95) * 0.3 * std::exp(2.5538 * 0.75);
  return static_cast<std::int64_t>(std::ceil(bits / 1000.0)) * 1000;
}

std::optional<int> h264_level(int width, int height, std::int64_t bitrate) {
  std::int64_t mbs = macroblocks(width, height);
  // kLevels ascends, so the first row meeting both limits is the lowest level that fits.
  for (const Level& level : kLevels)
    if (mbs <= level.max_frame_macroblocks && bitrate <= level.max_kbit_per_s * kHighBitsPerTableKbit)
      return level.idc;
  return std::nullopt;
}

bool is_key_frame(std::int64_t index, FrameRate rate) {
  // Frame 0 and any negative index count as key frames.
  if (index <= 0) return true;
  // floor(t / 2) with t = index * den / num, kept in integers so 30 fps lands
  // exactly on frames 0, 60, 120...
  auto period = [&](std::int64_t i) { return i * rate.den / (2LL * rate.num); };
  return period(index) != period(index - 1);
}

}  // namespace storyreel::encoder
