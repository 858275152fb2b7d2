#pragma once
// One encoding session: RGBA frames and float PCM in, an MP4 (H.264 High +
// AAC, movie header first) out. Frames are converted to BT.709 I420 on the
// submitting thread and encoded and muxed on the session's own worker
// thread, so the caller can hand over the next frame while the last one is
// being encoded. Any failure ends the session: every later call answers with
// that failure and nothing of the file remains.
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "host/core/result.hpp"
#include "host/encoder/video_rules.hpp"

namespace storyreel::encoder {

struct SessionSettings {
  int width = 0;
  int height = 0;
  double fps = 0;
  int sample_rate = 48000;
  int channels = 2;  // 0: a silent file without an audio track
  std::int64_t video_bitrate = 0;  // the target for the level rule; 0: the default target
};

struct SessionLimits {
  // Frames converted but not yet taken by the encoder. A caller that runs
  // ahead waits for room; this bounds memory whatever the caller does.
  int frames_ahead = 4;
  // Longest video a session takes (frames and audio alike).
  std::int64_t max_seconds = 30 * 60;
  // How long a frame may wait for room before the session gives up (a
  // missing earlier frame would otherwise hold the caller forever).
  std::chrono::milliseconds wait_limit{30'000};
};

// Where the time of a session went, for the benchmark.
struct SessionTimings {
  double convert_ms = 0;  // RGBA to I420, summed over the submitting threads
  double encode_ms = 0;   // send to the encoder and take its packets
  double mux_ms = 0;      // interleaving, writing, the final index and fast start
  std::int64_t frames = 0;
};

class EncoderSession {
 public:
  static Result<std::shared_ptr<EncoderSession>> open(const SessionSettings& settings,
                                                     const SessionLimits& limits = {});
  ~EncoderSession();
  EncoderSession(const EncoderSession&) = delete;
  EncoderSession& operator=(const EncoderSession&) = delete;

  // The whole narration as interleaved float32 samples; once, before the first frame.
  Result<void> add_audio(std::span<const float> interleaved);
  // Same, from raw little-endian bytes as they arrive over the wire.
  Result<void> add_audio_bytes(std::span<const std::uint8_t> bytes);
  // Frame `index` as width*height*4 bytes (R, G, B, A in memory). Frames may
  // arrive slightly out of order from concurrent callers; each index once.
  Result<void> add_frame(std::int64_t index, std::span<const std::uint8_t> rgba);
  // Flushes both encoders and returns the MP4 file.
  Result<std::vector<std::uint8_t>> finish();
  // Stops the worker and drops everything; safe to call more than once and
  // while other threads are inside add_frame (they fail).
  void abort();

  const SessionSettings& settings() const;
  SessionTimings timings() const;

  struct State;

 private:
  explicit EncoderSession(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace storyreel::encoder
