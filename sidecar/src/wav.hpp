#pragma once
// Just enough of RIFF/WAVE to know how long a narration file plays.
#include <cstdint>
#include <filesystem>
#include <string>

#include "host/core/result.hpp"

namespace storyreel::sidecar {

struct WavInfo {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  uint16_t bits = 0;
  uint64_t frames = 0;
  double duration_ms() const { return sample_rate ? static_cast<double>(frames) * 1000.0 / sample_rate : 0; }
};

Result<WavInfo> read_wav_info(const std::filesystem::path& file);
Result<WavInfo> parse_wav_info(const std::string& bytes);
// 16-bit PCM mono, for tests and silence.
std::string make_wav(uint32_t sample_rate, uint64_t frames);

}  // namespace storyreel::sidecar
