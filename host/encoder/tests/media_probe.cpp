/*
 * Test helpers that read encoder output back by running the ffprobe and ffmpeg tools through a
 * shell pipe and parsing what they print, plus generators of input frames and audio. TempMp4 puts
 * bytes on disk for the probes that take paths, so its path is usable only while the object lives.
 * top_level_boxes reads the bytes directly without a tool.
 */
#include "media_probe.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

namespace storyreel::encoder::media {
namespace {

// Gathers all of standard output in 64 KiB reads. A failed popen or any non-zero exit status
// throws, so callers never parse a failed tool's output.
std::vector<std::uint8_t> run(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::vector<std::uint8_t> out;
  std::uint8_t buffer[1 << 16];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.insert(out.end(), buffer, buffer + n);
  int status = pclose(pipe);
  if (status != 0) throw std::runtime_error("command failed: " + command);
  return out;
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

TempMp4::TempMp4(const std::vector<std::uint8_t>& bytes) {
  std::random_device random;
  dir_ = std::filesystem::temp_directory_path() / ("storyreel-encoder-test-" + std::to_string(random()));
  std::filesystem::create_directories(dir_);
  path_ = dir_ / "video.mp4";
  std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TempMp4::~TempMp4() {
  std::error_code ignored;
  // The error_code overload keeps removal failures from throwing out of the destructor.
  std::filesystem::remove_all(dir_, ignored);
}

nlohmann::json probe(const std::filesystem::path& file) {
  // -count_frames makes ffprobe decode the streams, so each stream reports the frames it actually
  // read.
  auto out = run("ffprobe -v error -count_frames -show_streams -show_format -of json " + quoted(file));
  return nlohmann::json::parse(out.begin(), out.end());
}

std::vector<int> key_frames(const std::filesystem::path& file) {
  auto out = run("ffprobe -v error -select_streams v:0 -show_entries frame=key_frame -of json " + quoted(file));
  auto frames = nlohmann::json::parse(out.begin(), out.end())["frames"];
  std::vector<int> keys;
  for (int index = 0; index < static_cast<int>(frames.size()); ++index)
    if (frames[index]["key_frame"] == 1) keys.push_back(index);
  return keys;
}

std::vector<std::uint8_t> decode_rgb(const std::filesystem::path& file, int index, int width, int height) {
  // The comma inside eq() is escaped so it does not end the filter. scale reads the picture as
  // BT.709 limited range and widens it to full range, and one rgb24 frame goes to standard output.
  auto out = run("ffmpeg -v error -i " + quoted(file) + " -vf 'select=eq(n\\," + std::to_string(index) +
                 "),scale=in_color_matrix=bt709:in_range=tv:out_range=pc' -vsync 0 -frames:v 1"
                 " -f rawvideo -pix_fmt rgb24 -");
  // A 720x1280 frame must give 720*1280*3 = 2,764,800 bytes.
  if (out.size() != static_cast<std::size_t>(width) * height * 3)
    throw std::runtime_error("frame " + std::to_string(index) + " did not decode");
  return out;
}

std::vector<std::string> top_level_boxes(const std::vector<std::uint8_t>& bytes) {
  std::vector<std::string> boxes;
  std::size_t at = 0;
  while (at + 8 <= bytes.size()) {
    // Each box starts with a big-endian 32-bit size that includes the header, then the
    // four-character type. Size 1 means a 64-bit size follows.
    std::uint64_t size = (std::uint64_t{bytes[at]} << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3];
    boxes.emplace_back(reinterpret_cast<const char*>(&bytes[at + 4]), 4);
    if (size == 1 && at + 16 <= bytes.size()) {
      size = 0;
      for (int i = 0; i < 8; ++i) size = (size << 8) | bytes[at + 8 + i];
    }
    // The walk ends on size 0 (box runs to the end), on any size below the 8-byte header, or on
    // size 1 without room for its 64-bit size.
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

std::vector<std::uint8_t> solid_frame(int width, int height, Rgb colour) {
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < frame.size(); i += 4) {
    frame[i] = static_cast<std::uint8_t>(colour[0]);
    frame[i + 1] = static_cast<std::uint8_t>(colour[1]);
    frame[i + 2] = static_cast<std::uint8_t>(colour[2]);
    frame[i + 3] = 255;
  }
  return frame;
}

std::vector<float> sine(int sample_rate, int channels, double seconds, double hz) {
  // Rounds up, so 0.5 s at 44,100 Hz gives 22,050 frames.
  auto frames = static_cast<std::size_t>(std::ceil(seconds * sample_rate));
  std::vector<float> samples(frames * channels);
  for (std::size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      samples[i * channels + c] = static_cast<float>(0.3 * std::sin(2 * M_PI * hz * i / sample_rate));
  return samples;
}

}  // namespace storyreel::encoder::media
