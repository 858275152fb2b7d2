/*
 * Reads just enough of a RIFF/WAVE byte buffer to learn its format and frame count, and builds
 * silent 16-bit mono PCM files. read_wav_info loads the whole file into memory and hands the bytes
 * to parse_wav_info. The parser walks the chunks after the 12-byte header, keeping the "fmt "
 * fields until it reaches the "data" chunk. make_wav writes the 44-byte header followed by zeroed
 * samples.
 */
#include "sidecar/src/wav.hpp"

#include <fstream>
#include <sstream>

namespace storyreel::sidecar {
namespace {
// Little-endian reads; the caller must make sure the bytes exist. The parser checks at + 8 before
// reading a chunk header and body + 16 before reading the format fields.
uint32_t le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
uint16_t le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
void put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put16(std::string& b, uint16_t v) {
  b.push_back(static_cast<char>(v & 0xFF));
  b.push_back(static_cast<char>(v >> 8));
}
}  // namespace

Result<WavInfo> parse_wav_info(const std::string& b) {
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0)
    return fail("not a WAVE file");
  WavInfo info;
  uint16_t block_align = 0;
  bool have_fmt = false;
  size_t at = 12;
  // Each chunk starts with an 8-byte header: a four-character id, then its body size as
  // little-endian 32 bits.
  while (at + 8 <= b.size()) {
    std::string id = b.substr(at, 4);
    uint64_t size = le32(b, at + 4);
    size_t body = at + 8;
    if (id == "fmt " && body + 16 <= b.size()) {
      info.channels = le16(b, body + 2);
      info.sample_rate = le32(b, body + 4);
      block_align = le16(b, body + 12);
      info.bits = le16(b, body + 14);
      have_fmt = true;
    } else if (id == "data") {
      // Frames are found by dividing by block_align, so a data chunk seen before a usable format
      // chunk is rejected.
      if (!have_fmt || block_align == 0 || info.sample_rate == 0) return fail("WAVE data before its format");
      // Streaming writers leave the size open (0 or all ones): count what is there.
      uint64_t available = b.size() - body;
      if (size == 0 || size == 0xFFFFFFFFu || size > available) size = available;
      // For example, 1000 data bytes with block_align 4 (stereo 16-bit) give 250 frames.
      info.frames = size / block_align;
      return info;
    }
    // Chunk bodies are padded to an even length, so a 17-byte chunk advances the walk by 8 + 18
    // bytes.
    at = body + size + (size & 1);
  }
  return fail("WAVE file without audio data");
}

Result<WavInfo> read_wav_info(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail("cannot open " + file.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return parse_wav_info(ss.str());
}

std::string make_wav(uint32_t sample_rate, uint64_t frames) {
  std::string b = "RIFF";
  // One 16-bit channel makes 2 bytes per frame. For example, 22050 frames give 44100 data bytes
  // and a RIFF size of 36 + 44100.
  uint32_t data = static_cast<uint32_t>(frames * 2);
  put32(b, 36 + data);
  b += "WAVEfmt ";
  put32(b, 16);
  put16(b, 1);
  put16(b, 1);
  put32(b, sample_rate);
  // Byte rate is sample_rate times the block align of 2.
  put32(b, sample_rate * 2);
  put16(b, 2);
  put16(b, 16);
  b += "data";
  put32(b, data);
  b.append(data, '\0');
  return b;
}

}  // namespace storyreel::sidecar
