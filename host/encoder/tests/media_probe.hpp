#pragma once
// Reading written MP4s back with the real tools (ffprobe, ffmpeg), and the
// small fixtures the encoder tests share.
#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace storyreel::encoder::media {

using Rgb = std::array<int, 3>;

// A file in a fresh temporary folder, removed with the object.
class TempMp4 {
 public:
  explicit TempMp4(const std::vector<std::uint8_t>& bytes);
  ~TempMp4();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

// ffprobe's streams and format as JSON; frames counted by decoding.
nlohmann::json probe(const std::filesystem::path& file);
// Indices of the video frames that decode as key frames.
std::vector<int> key_frames(const std::filesystem::path& file);
// Frame `index` decoded to RGB (read as BT.709 limited range), width*height*3 bytes.
std::vector<std::uint8_t> decode_rgb(const std::filesystem::path& file, int index, int width, int height);
// The top-level box types of an MP4 in file order ("ftyp", "moov", "mdat"...).
std::vector<std::string> top_level_boxes(const std::vector<std::uint8_t>& bytes);

// A solid RGBA frame (bytes R, G, B, A as a canvas hands them over).
std::vector<std::uint8_t> solid_frame(int width, int height, Rgb colour);
// Interleaved sine samples, every channel the same tone.
std::vector<float> sine(int sample_rate, int channels, double seconds, double hz = 440.0);

}  // namespace storyreel::encoder::media
