#pragma once
// An MP4 muxed entirely in memory with the movie header ahead of the media
// data. The muxer's fast-start pass re-reads what it wrote, so it gets a
// reader over the same buffer instead of a file.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/core/result.hpp"

struct AVCodecContext;
struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace storyreel::encoder {

// Errors from libav* as text.
std::string av_error_text(int code);

class Mp4Writer {
 public:
  Mp4Writer();
  ~Mp4Writer();
  Mp4Writer(const Mp4Writer&) = delete;
  Mp4Writer& operator=(const Mp4Writer&) = delete;

  // Adds a track for an opened encoder; returns its stream index.
  Result<int> add_track(const AVCodecContext& codec);
  Result<void> start();
  // Takes a packet in the encoder's time base of that track (it is rescaled
  // here) and interleaves it with the other track.
  Result<void> write(AVPacket& packet, int track, const AVCodecContext& codec);
  // Writes the index, moves it ahead of the media data and hands the file over.
  Result<std::vector<std::uint8_t>> finish();

  struct MemoryFile;

 private:
  std::unique_ptr<MemoryFile> file_;
  AVFormatContext* format_ = nullptr;
  bool started_ = false;
};

}  // namespace storyreel::encoder
