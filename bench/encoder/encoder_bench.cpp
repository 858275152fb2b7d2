// Encodes a synthetic 60 s, 720x1280, 30 fps video with narration through one
// encoder session, as the page would feed it, and prints where the time goes.
//   storyreel_encoder_bench [seconds] [width] [height] [fps]
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/encoder/encoder_session.hpp"

using namespace storyreel::encoder;

namespace {

// Something like a scene: a soft vertical gradient, fixed "text" stripes and
// a block that slides across, so every frame differs a little from the last.
class SyntheticScene {
 public:
  // Builds the unchanging RGBA background once, 4 bytes per pixel with rows top to bottom; draw
  // copies it for each frame. The gradient uses integer division: on 1280 rows, channel 0 at y =
  // 640 is 20 + 40*640/1280 = 40.
  SyntheticScene(int width, int height) : width_(width), height_(height), base_(std::size_t(width) * height * 4) {
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        std::uint8_t* p = &base_[(std::size_t(y) * width + x) * 4];
        p[0] = static_cast<std::uint8_t>(20 + 40 * y / height);
        p[1] = static_cast<std::uint8_t>(24 + 30 * y / height);
        p[2] = static_cast<std::uint8_t>(60 + 80 * y / height);
        p[3] = 255;
        // Stripes appear only in a 400-row band below the middle, in one of every four 12-row
        // bands, and are broken wherever the slanted value (x*7+y)/40 is a multiple of 5, so they
        // look like lines of text.
        bool stripe = y > height / 2 && y < height / 2 + 400 && (y / 12) % 4 == 0 && ((x * 7 + y) / 40) % 5 != 0;
        if (stripe) p[0] = p[1] = p[2] = 235;
      }
  }

  // Draws a square block with side width/4. It moves 6 px right per frame and wraps within width -
  // size, so it never runs off the right edge. Its top sways up to 40 px around a fifth of the
  // height. For example, with width 720 the side is 180, and frame 100 gives left = 600 % 540 =
  // 60.
  void draw(int index, std::vector<std::uint8_t>& frame) const {
    frame = base_;
    int size = width_ / 4;
    int left = (index * 6) % (width_ - size), top = height_ / 5 + static_cast<int>(40 * std::sin(index / 15.0));
    for (int y = top; y < top + size; ++y)
      for (int x = left; x < left + size; ++x) {
        std::uint8_t* p = &frame[(std::size_t(y) * width_ + x) * 4];
        // Channel 1 varies with x, which gives the block texture that the encoder has to code.
        p[0] = 240, p[1] = static_cast<std::uint8_t>(120 + x % 64), p[2] = 40;
      }
  }

 private:
  int width_, height_;
  std::vector<std::uint8_t> base_;
};

}  // namespace

int main(int argc, char** argv) {
  // Positional arguments are seconds, width, height and fps, in that order; any missing one keeps
  // its default.
  double seconds = argc > 1 ? std::atof(argv[1]) : 60;
  int width = argc > 2 ? std::atoi(argv[2]) : 720;
  int height = argc > 3 ? std::atoi(argv[3]) : 1280;
  int fps = argc > 4 ? std::atoi(argv[4]) : 30;
  const int rate = 48000, channels = 2;
  // The frame count is rounded up: 60 s at 30 fps gives 1800, and 2.5 s at 30 fps gives 75.
  int frames = static_cast<int>(std::ceil(seconds * fps));

  // Interleaved stereo holds seconds*rate samples per channel times channels; 60 s gives
  // 60*48000*2 = 5,760,000 floats.
  std::vector<float> narration(static_cast<std::size_t>(seconds * rate) * channels);
  for (std::size_t i = 0; i < narration.size(); ++i)
    narration[i] = static_cast<float>(0.2 * std::sin(i / channels * 2 * M_PI * 220 / rate));
  SyntheticScene scene(width, height);
  std::vector<std::uint8_t> frame;

  // Timing starts before open, so session setup is included in the wall time.
  auto started = std::chrono::steady_clock::now();
  auto session = EncoderSession::open({width, height, static_cast<double>(fps), rate, channels});
  if (!session) {
    std::fprintf(stderr, "open: %s\n", session.error().c_str());
    return 1;
  }
  // The whole narration is handed over before the first frame.
  if (auto added = (*session)->add_audio(narration); !added) {
    std::fprintf(stderr, "audio: %s\n", added.error().c_str());
    return 1;
  }
  double drawing_ms = 0;
  for (int i = 0; i < frames; ++i) {
    // Drawing is timed on its own so it can be shown separately and subtracted from CPU time per
    // frame.
    auto drawn = std::chrono::steady_clock::now();
    scene.draw(i, frame);
    drawing_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - drawn).count();
    if (auto added = (*session)->add_frame(i, frame); !added) {
      std::fprintf(stderr, "frame %d: %s\n", i, added.error().c_str());
      return 1;
    }
  }
  auto file = (*session)->finish();
  if (!file) {
    std::fprintf(stderr, "finish: %s\n", file.error().c_str());
    return 1;
  }
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // The session's per-stage totals are divided by the frame count below.
  SessionTimings t = (*session)->timings();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);

  std::printf("video            %gs of %dx%d at %d fps, %d frames, stereo 48 kHz narration\n", seconds, width,
              height, fps, frames);
  std::printf("wall time        %.2f s (%.2fx real time; synthetic drawing %.2f s of it)\n", wall,
              seconds / wall, drawing_ms / 1000);
  std::printf("per frame        conversion %.2f ms, encoding %.2f ms, muxing %.3f ms\n", t.convert_ms / frames,
              t.encode_ms / frames, t.mux_ms / frames);
  // RUSAGE_SELF covers every thread, so encoder worker threads are included.
  double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  // Wall times per stage grow when other work shares the cores; the CPU
  // time does not.
  std::printf("cpu time         %.2f s in all threads, %.2f ms per frame without the synthetic drawing\n", cpu,
              (cpu * 1000 - drawing_ms) / frames);
  // Bit rate is bytes*8/1e6/seconds; for example, 30 MB over 60 s is 4 Mbit/s.
  std::printf("file size        %.2f MB (%.2f Mbit/s)\n", file->size() / 1e6, file->size() * 8 / 1e6 / seconds);
  // On Linux ru_maxrss is in kilobytes, hence the division by 1024.
  std::printf("peak RSS         %.1f MB\n", usage.ru_maxrss / 1024.0);
  return 0;
}
