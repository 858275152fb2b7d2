/*
 * Turns numbered RGBA frames and one block of interleaved float audio into H.264/AAC MP4 bytes
 * held in memory. Callers convert frames to YUV on their own threads in add_frame and park them by
 * index in `ready`, while one worker thread takes them strictly in index order, encodes them and
 * hands the packets to the MP4 writer, slipping in the already encoded audio packets by timestamp.
 * All shared state sits behind State::mutex, and the `changed` condition variable wakes both the
 * worker and callers waiting for room. Audio must arrive whole before the first frame, finish()
 * drains the worker and returns the file, and abort() stops it. The first failure sticks: every
 * later call reports it.
 */
#include "host/encoder/encoder_session.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include "host/encoder/format_text.hpp"
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "host/encoder/mp4_writer.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace storyreel::encoder {
namespace {

using Clock = std::chrono::steady_clock;

// Elapsed wall time in fractional milliseconds, summed into SessionTimings.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

constexpr int kAudioBitrate = 192'000;
// Passed to libx264 as its qp option; together with the I/B quant factors of 1.0 below, every
// frame type uses this one quantizer.
constexpr int kQuantizer = 22;
// At a constant quantizer the preset trades encoding time against size.
// superfast still uses CABAC, the 8x8 transform (so High profile) and
// B-frames; on rendered scenes it gave the same size as veryfast for about a
// tenth less host CPU time (bench/render). ultrafast drops all three.
constexpr const char* kPreset = "superfast";

// Sample rates an AAC stream can signal.
constexpr int kAacRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

// The libav free functions take a pointer to the pointer, so these deleters adapt them for
// unique_ptr ownership.
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;

// open accepts audio and frames; finishing means finish() was called and the worker is draining;
// done means `file` holds the MP4; stopped means aborted.
enum class Phase { open, finishing, done, stopped };

}  // namespace

// The worker thread holds a raw pointer to this State; the session destructor calls abort(), which
// joins the worker before the State is freed.
struct EncoderSession::State {
  SessionSettings settings;
  SessionLimits limits;
  FrameRate rate;
  // Frame cap derived from limits.max_seconds, rounded up (see open()).
  std::int64_t max_frames = 0;
  // Byte size of one tightly packed width x height RGBA frame; add_frame rejects bodies of any
  // other size.
  std::size_t frame_bytes = 0;

  CodecPtr video;
  CodecPtr audio;
  Mp4Writer writer;
  int video_track = -1;
  int audio_track = -1;

  // A separate mutex for the scaler pool, so conversions on caller threads do not hold the main
  // mutex.
  std::mutex scaler_mutex;
  std::vector<SwsContext*> idle_scalers;

  std::mutex mutex;
  std::condition_variable changed;
  Phase phase = Phase::open;
  std::optional<std::string> failure;
  std::int64_t next = 0;  // the next index the worker takes
  // Converted frames waiting for the worker, keyed by index; entries may arrive out of order.
  std::map<std::int64_t, FramePtr> ready;
  // Indices claimed by add_frame whose conversion runs outside the lock; the worker does not close
  // the file while this is non-empty.
  std::set<std::int64_t> converting;
  // Set by the first claimed frame; from then on add_audio refuses.
  bool frames_started = false;
  // True while add_audio encodes outside the lock; add_frame refuses frames meanwhile.
  bool audio_busy = false;
  bool audio_done = false;
  // Encoded AAC packets in order, consumed front first by write_audio_until.
  std::deque<PacketPtr> audio_packets;
  std::vector<std::uint8_t> file;
  SessionTimings timings;
  std::thread worker;
  std::mutex join_mutex;  // finish() and abort() may both wait for the worker

  // The id check skips the join when called on the worker's own thread, because a thread joining
  // itself throws.
  void join_worker() {
    std::lock_guard lock(join_mutex);
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
  }

  ~State() {
    // Scalers handed out by take_scaler are returned by convert before it returns, so the pool
    // holds all of them here.
    for (SwsContext* s : idle_scalers) sws_freeContext(s);
  }

  // Records the first failure and wakes everyone; the caller holds `mutex`.
  std::string fail_locked(std::string text) {
    // Only the first text is kept and returned, so every caller reports the original cause rather
    // than its own.
    if (!failure) failure = std::move(text);
    changed.notify_all();
    return *failure;
  }
  std::unexpected<std::string> fail_now(std::string text) {
    std::lock_guard lock(mutex);
    return storyreel::fail(fail_locked(std::move(text)));
  }
  // Why the session takes no more calls, if it does not; the caller holds `mutex`.
  std::optional<std::string> closed_reason_locked() const {
    // A stored failure is reported before the phase, so its cause wins over "aborted".
    if (failure) return failure;
    if (phase == Phase::stopped) return "The encoding session was aborted";
    if (phase != Phase::open) return "The encoding session is already finishing";
    return std::nullopt;
  }

  // Reuses a pooled scaler or builds a new one outside the lock, so each concurrent conversion has
  // its own context; the pool grows to the peak number of parallel conversions.
  SwsContext* take_scaler() {
    {
      std::lock_guard lock(scaler_mutex);
      if (!idle_scalers.empty()) {
        SwsContext* s = idle_scalers.back();
        idle_scalers.pop_back();
        return s;
      }
    }
    SwsContext* s = sws_getContext(settings.width, settings.height, AV_PIX_FMT_RGBA, settings.width,
                                   settings.height, AV_PIX_FMT_YUV420P,
                                   SWS_BILINEAR | SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND, nullptr,
                                   nullptr, nullptr);
    if (!s) return nullptr;
    // RGB in, BT.709 limited-range YUV out (the table of the YUV side is what
    // counts when the source is RGB). swscale rather than libyuv: the libyuv
    // of this platform converts RGB to YUV with BT.601 coefficients only.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // Source range 1 (full-range RGB), destination range 0 (limited), brightness 0, and contrast
    // and saturation of 1<<16, which is 1.0 in swscale's 16.16 fixed point.
    sws_setColorspaceDetails(s, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    return s;
  }
  void give_back(SwsContext* s) {
    std::lock_guard lock(scaler_mutex);
    idle_scalers.push_back(s);
  }

  // Allocates a fresh YUV420P frame and converts into it; the stride of width*4 relies on the rows
  // being tightly packed, as frame_bytes enforces.
  Result<FramePtr> convert(std::span<const std::uint8_t> rgba) {
    FramePtr frame(av_frame_alloc());
    if (!frame) return storyreel::fail("Out of memory for a video frame");
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = settings.width;
    frame->height = settings.height;
    if (int code = av_frame_get_buffer(frame.get(), 0); code < 0)
      return storyreel::fail("Out of memory for a video frame: " + av_error_text(code));
    SwsContext* scaler = take_scaler();
    // On this early return the FramePtr frees the allocated frame.
    if (!scaler) return storyreel::fail("Couldn’t set up the colour conversion");
    const std::uint8_t* planes[1] = {rgba.data()};
    const int strides[1] = {settings.width * 4};
    sws_scale(scaler, planes, strides, 0, settings.height, frame->data, frame->linesize);
    give_back(scaler);
    return frame;
  }

  // Writes the audio packets that play no later than `dts` in `time_base`
  // (everything left when time_base is null), so the tracks interleave.
  Result<void> write_audio_until(std::int64_t dts, const AVRational* time_base) {
    // Pops one packet at a time under the lock and writes it without the lock.
    for (;;) {
      PacketPtr packet;
      {
        std::lock_guard lock(mutex);
        if (audio_packets.empty()) return {};
        AVPacket* first = audio_packets.front().get();
        // av_compare_ts compares across time bases: with audio at 1/48000 and video at 1/30, audio
        // dts 48000 and video dts 30 are both 1 s and compare equal, so that packet is written;
        // one at 49024 stops the loop.
        if (time_base && av_compare_ts(first->dts, audio->time_base, dts, *time_base) > 0) return {};
        packet = std::move(audio_packets.front());
        audio_packets.pop_front();
      }
      if (auto written = writer.write(*packet, audio_track, *audio); !written) return written;
    }
  }

  // Sends one frame (or the flush when frame is null) and muxes what comes out.
  Result<void> encode(AVFrame* frame) {
    auto started = Clock::now();
    int code = avcodec_send_frame(video.get(), frame);
    if (code < 0) return storyreel::fail("H.264 encoding failed: " + av_error_text(code));
    PacketPtr packet(av_packet_alloc());
    if (!packet) return storyreel::fail("Out of memory for a video packet");
    double mux_ms = 0;
    for (;;) {
      code = avcodec_receive_packet(video.get(), packet.get());
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) break;
      if (code < 0) return storyreel::fail("H.264 encoding failed: " + av_error_text(code));
      auto mux_started = Clock::now();
      if (audio) {
        // Audio up to this video packet's dts goes to the writer first, so the tracks come out
        // interleaved.
        if (auto written = write_audio_until(packet->dts, &video->time_base); !written) return written;
      }
      if (auto written = writer.write(*packet, video_track, *video); !written) return written;
      mux_ms += ms_since(mux_started);
    }
    // Timings are read from other threads through timings(), hence the lock; encode time excludes
    // the time spent muxing.
    std::lock_guard lock(mutex);
    timings.encode_ms += ms_since(started) - mux_ms;
    timings.mux_ms += mux_ms;
    return {};
  }

  // Flushes the delayed video packets, writes all audio left, then closes the MP4 and keeps its
  // bytes.
  Result<void> finish_file() {
    if (auto flushed = encode(nullptr); !flushed) return flushed;
    auto started = Clock::now();
    if (audio) {
      // With a null time base the dts argument is ignored and every remaining packet is written.
      if (auto written = write_audio_until(0, nullptr); !written) return written;
    }
    auto bytes = writer.finish();
    if (!bytes) return storyreel::fail(bytes.error());
    if (bytes->empty()) return storyreel::fail("Couldn’t create the MP4 data");
    std::lock_guard lock(mutex);
    timings.mux_ms += ms_since(started);
    file = std::move(*bytes);
    return {};
  }

  void run_worker() {
    for (;;) {
      FramePtr frame;
      std::int64_t index = 0;
      {
        std::unique_lock lock(mutex);
        // Wakes on abort, on failure, when the next index is ready, or when finishing with no
        // conversion still running.
        changed.wait(lock, [&] {
          return phase == Phase::stopped || failure || ready.contains(next) ||
                 (phase == Phase::finishing && converting.empty());
        });
        if (phase == Phase::stopped || failure) return;
        if (auto it = ready.find(next); it != ready.end()) {
          frame = std::move(it->second);
          ready.erase(it);
          index = next++;
          // add_frame waits for index < next + frames_ahead, so advancing `next` can let a caller
          // in.
          changed.notify_all();  // room for a waiting caller
        } else if (!ready.empty()) {
          fail_locked(format_text("Frame {} never arrived", next));
          return;
        } else {
          break;  // finishing, and every frame is encoded
        }
      }
      // The video time base is 1/fps of the rate, so index is the presentation time: with a rate
      // of 30/1, frame 60 plays at 2 s.
      frame->pts = index;
      // Key frames are forced only where is_key_frame says; the forced-idr option turns them into
      // IDR frames.
      frame->pict_type = is_key_frame(index, rate) ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
      if (auto encoded = encode(frame.get()); !encoded) {
        std::lock_guard lock(mutex);
        fail_locked(encoded.error());
        return;
      }
    }
    auto finished = finish_file();
    std::lock_guard lock(mutex);
    if (!finished) {
      fail_locked(finished.error());
      return;
    }
    // abort() may set stopped while finish_file runs outside the lock; the session then stays
    // stopped and abort clears the file.
    if (phase == Phase::stopped) return;  // aborted while the file was being closed
    // `next` equals the number of frames encoded once the loop has ended.
    timings.frames = next;
    phase = Phase::done;
    changed.notify_all();
  }
};

namespace {

Result<CodecPtr> open_video(const SessionSettings& s, FrameRate rate, int level) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) return fail("The H.264 encoder (libx264) is not available");
  CodecPtr c(avcodec_alloc_context3(codec));
  if (!c) return fail("Out of memory for the H.264 encoder");
  c->width = s.width;
  c->height = s.height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  // The time base is the inverse of the frame rate, so pts counts frames.
  c->time_base = AVRational{rate.den, rate.num};
  c->framerate = AVRational{rate.num, rate.den};
  c->level = level;
  c->color_range = AVCOL_RANGE_MPEG;
  c->color_primaries = AVCOL_PRI_BT709;
  c->color_trc = AVCOL_TRC_BT709;
  c->colorspace = AVCOL_SPC_BT709;
  // The global header flag puts the stream headers into the codec's extradata rather than in band,
  // as MP4 tracks expect.
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // 0 lets libavcodec pick the thread count.
  c->thread_count = 0;
  // Key frames come only where we force them (each 2-second period), never
  // from x264's own interval or scene cuts.
  c->gop_size = 1 << 30;
  // The same quantizer on I, P and B frames, not x264's per-type offsets.
  c->i_quant_factor = 1.0f;
  c->b_quant_factor = 1.0f;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "preset", kPreset, 0);
  av_dict_set(&options, "profile", "high", 0);
  av_dict_set_int(&options, "qp", kQuantizer, 0);
  av_dict_set_int(&options, "forced-idr", 1, 0);
  av_dict_set_int(&options, "sc_threshold", 0, 0);
  int code = avcodec_open2(c.get(), codec, &options);
  av_dict_free(&options);
  if (code < 0) return fail("Couldn’t start the H.264 encoder: " + av_error_text(code));
  return c;
}

// Planar float input with time base 1/sample_rate, so pts counts samples; the channel layout is
// the default for the count.
Result<CodecPtr> open_audio(const SessionSettings& s) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) return fail("The AAC encoder is not available");
  CodecPtr c(avcodec_alloc_context3(codec));
  if (!c) return fail("Out of memory for the AAC encoder");
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = s.sample_rate;
  c->bit_rate = kAudioBitrate;
  c->profile = FF_PROFILE_AAC_LOW;
  av_channel_layout_default(&c->ch_layout, s.channels);
  c->time_base = AVRational{1, s.sample_rate};
  c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int code = avcodec_open2(c.get(), codec, nullptr);
  if (code < 0) return fail("Couldn’t start the AAC encoder: " + av_error_text(code));
  return c;
}

}  // namespace

Result<std::shared_ptr<EncoderSession>> EncoderSession::open(const SessionSettings& settings,
                                                             const SessionLimits& limits) {
  // The host writes nothing to standard error once it runs; failures come
  // back as texts instead.
  static std::once_flag quiet;
  // Runs once per process, however many sessions open.
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  if (auto reason = unsupported_reason(settings.width, settings.height, settings.fps))
    return fail(*reason);
  if (settings.channels < 0 || settings.channels > 8)
    return fail(format_text("Audio must have 0 to 8 channels, not {}", settings.channels));
  // The sample rate is checked only when audio is present; with 0 channels it is never used.
  if (settings.channels > 0 && std::ranges::find(kAacRates, settings.sample_rate) == std::end(kAacRates))
    return fail(format_text("AAC can’t carry audio at {} Hz", settings.sample_rate));
  if (settings.video_bitrate < 0) return fail("The video bit rate must not be negative");

  auto state = std::make_unique<State>();
  state->settings = settings;
  state->limits = limits;
  state->rate = *frame_rate_from(settings.fps);
  // Ceiling of max_seconds * num / den: 60 s at 30000/1001 gives (1800000 + 1000) / 1001 = 1799
  // frames.
  state->max_frames = (limits.max_seconds * state->rate.num + state->rate.den - 1) / state->rate.den;
  state->frame_bytes = static_cast<std::size_t>(settings.width) * settings.height * 4;
  // This bit rate only picks the H.264 level; the encoder itself runs at a constant quantizer.
  std::int64_t bitrate = settings.video_bitrate > 0 ? settings.video_bitrate
                                                    : target_bitrate(settings.width, settings.height);
  auto level = h264_level(settings.width, settings.height, bitrate);
  if (!level) return fail(format_text("No H.264 level covers {} bit/s at {}x{}", bitrate, settings.width, settings.height));

  auto video = open_video(settings, state->rate, *level);
  if (!video) return fail(video.error());
  state->video = std::move(*video);
  // The video track is added first and the audio track second; the writer is started only once
  // every track exists.
  auto track = state->writer.add_track(*state->video);
  if (!track) return fail(track.error());
  state->video_track = *track;
  if (settings.channels > 0) {
    auto audio = open_audio(settings);
    if (!audio) return fail(audio.error());
    state->audio = std::move(*audio);
    track = state->writer.add_track(*state->audio);
    if (!track) return fail(track.error());
    state->audio_track = *track;
  }
  if (auto started = state->writer.start(); !started) return fail(started.error());

  // The worker starts only after every step above succeeded; an earlier return frees the State and
  // its codecs through their owners.
  std::shared_ptr<EncoderSession> session(new EncoderSession(std::move(state)));
  State* s = session->state_.get();
  s->worker = std::thread([s] { s->run_worker(); });
  return session;
}

EncoderSession::EncoderSession(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Joins the worker before state_ is freed, since the worker uses it through a raw pointer.
EncoderSession::~EncoderSession() { abort(); }

const SessionSettings& EncoderSession::settings() const { return state_->settings; }

// Returned as a copy taken under the lock.
SessionTimings EncoderSession::timings() const {
  std::lock_guard lock(state_->mutex);
  return state_->timings;
}

Result<void> EncoderSession::add_audio_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % sizeof(float) != 0)
    return state_->fail_now(format_text("Audio data of {} bytes is not whole float32 samples", bytes.size()));
  // Copy rather than cast: the body need not be aligned for floats.
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), bytes.size());
  return add_audio(samples);
}

// Validates and marks audio_busy under the lock, encodes the whole buffer outside it, then
// publishes the packets. Errors past the claim go through fail_now, so the session is failed
// whether or not audio_busy is cleared.
Result<void> EncoderSession::add_audio(std::span<const float> interleaved) {
  State& s = *state_;
  const int channels = s.settings.channels;
  {
    std::lock_guard lock(s.mutex);
    if (auto reason = s.closed_reason_locked()) return fail(*reason);
    if (channels == 0) return fail(s.fail_locked("This encoding session has no audio track"));
    if (s.audio_done || s.audio_busy) return fail(s.fail_locked("Audio was already sent"));
    if (s.frames_started) return fail(s.fail_locked("Audio must come before the first frame"));
    if (interleaved.size() % channels != 0)
      return fail(s.fail_locked(format_text("Audio of {} samples is not whole frames of {} channels",
                                            interleaved.size(), channels)));
    // Counts sample frames, not samples: 60 s at 48000 Hz allows 2,880,000 frames of any channel
    // count.
    if (static_cast<std::int64_t>(interleaved.size() / channels) > s.limits.max_seconds * s.settings.sample_rate)
      return fail(s.fail_locked(format_text("Too much audio: a video lasts at most {} seconds", s.limits.max_seconds)));
    s.audio_busy = true;
  }

  AVCodecContext* codec = s.audio.get();
  const std::size_t total = interleaved.size() / channels;
  // Chunks of the encoder's frame size, with the last one shorter: 2500 frames at 1024 become
  // 1024, 1024 and 452.
  const std::size_t frame_size = codec->frame_size > 0 ? codec->frame_size : 1024;
  FramePtr frame(av_frame_alloc());
  PacketPtr packet(av_packet_alloc());
  if (!frame || !packet) return s.fail_now("Out of memory for the audio");
  std::deque<PacketPtr> packets;

  auto drain = [&]() -> Result<void> {
    for (;;) {
      int code = avcodec_receive_packet(codec, packet.get());
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return {};
      if (code < 0) return fail("AAC encoding failed: " + av_error_text(code));
      // `packet` is reused for every receive, so each output is cloned and the original
      // unreferenced.
      packets.emplace_back(av_packet_clone(packet.get()));
      av_packet_unref(packet.get());
      if (!packets.back()) return fail("Out of memory for the audio");
    }
  };

  for (std::size_t offset = 0; offset < total; offset += frame_size) {
    std::size_t count = std::min(frame_size, total - offset);
    // Releases the previous chunk's buffers so av_frame_get_buffer allocates new ones for this
    // chunk.
    av_frame_unref(frame.get());
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->nb_samples = static_cast<int>(count);
    frame->sample_rate = s.settings.sample_rate;
    av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout);
    if (int code = av_frame_get_buffer(frame.get(), 0); code < 0)
      return s.fail_now("Out of memory for the audio: " + av_error_text(code));
    for (int c = 0; c < channels; ++c) {
      auto* plane = reinterpret_cast<float*>(frame->extended_data[c]);
      // Deinterleaves: sample i of channel c sits at (offset + i) * channels + c.
      for (std::size_t i = 0; i < count; ++i) plane[i] = interleaved[(offset + i) * channels + c];
    }
    frame->pts = static_cast<std::int64_t>(offset);
    if (int code = avcodec_send_frame(codec, frame.get()); code < 0)
      return s.fail_now("AAC encoding failed: " + av_error_text(code));
    if (auto drained = drain(); !drained) return s.fail_now(drained.error());
  }
  // A null frame makes the encoder emit its remaining delayed packets.
  if (int code = avcodec_send_frame(codec, nullptr); code < 0)
    return s.fail_now("AAC encoding failed: " + av_error_text(code));
  if (auto drained = drain(); !drained) return s.fail_now(drained.error());

  std::lock_guard lock(s.mutex);
  s.audio_busy = false;
  // An abort or failure may have arrived during encoding; the packets are then discarded.
  if (auto reason = s.closed_reason_locked()) return fail(*reason);
  s.audio_packets = std::move(packets);
  s.audio_done = true;
  return {};
}

// Checks and claims the index under the lock, converts outside it, then parks the frame for the
// worker.
Result<void> EncoderSession::add_frame(std::int64_t index, std::span<const std::uint8_t> rgba) {
  State& s = *state_;
  {
    std::unique_lock lock(s.mutex);
    if (auto reason = s.closed_reason_locked()) return fail(*reason);
    if (rgba.size() != s.frame_bytes)
      return fail(s.fail_locked(format_text("Frame {} has {} bytes; a {}x{} RGBA frame has {}", index,
                                            rgba.size(), s.settings.width, s.settings.height, s.frame_bytes)));
    if (index < 0) return fail(s.fail_locked(format_text("Frame index {} is below 0", index)));
    if (index >= s.max_frames)
      return fail(s.fail_locked(format_text("Too many frames: a video lasts at most {} seconds ({} frames)",
                                            s.limits.max_seconds, s.max_frames)));
    if (s.audio_busy) return fail(s.fail_locked("Frames must wait until the audio is accepted"));
    // Frames may run at most frames_ahead past `next`: with next 10 and frames_ahead 8, index 17
    // goes in at once and 18 waits until the worker takes 10; waiting longer than wait_limit fails
    // the session.
    bool room = s.changed.wait_for(lock, s.limits.wait_limit, [&] {
      return s.closed_reason_locked() || index < s.next + s.limits.frames_ahead;
    });
    if (auto reason = s.closed_reason_locked()) return fail(*reason);
    if (!room)
      return fail(s.fail_locked(format_text("Frame {} waited too long for frame {}", index, s.next)));
    // Duplicates are checked after the wait because `next` may have moved meanwhile.
    if (index < s.next || s.ready.contains(index) || s.converting.contains(index))
      return fail(s.fail_locked(format_text("Frame {} was already sent", index)));
    s.converting.insert(index);
    s.frames_started = true;
  }

  auto started = Clock::now();
  auto frame = s.convert(rgba);
  double convert_ms = ms_since(started);

  std::lock_guard lock(s.mutex);
  s.converting.erase(index);
  // The worker, when finishing, waits for `converting` to empty, so it must be woken even when the
  // conversion failed.
  s.changed.notify_all();
  if (!frame) return fail(s.fail_locked(frame.error()));
  // A frame claimed before finish() still belongs to the file.
  if (s.failure) return fail(*s.failure);
  if (s.phase == Phase::stopped) return fail("The encoding session was aborted");
  s.timings.convert_ms += convert_ms;
  s.ready.emplace(index, std::move(*frame));
  return {};
}

Result<std::vector<std::uint8_t>> EncoderSession::finish() {
  State& s = *state_;
  {
    std::unique_lock lock(s.mutex);
    if (auto reason = s.closed_reason_locked()) return fail(*reason);
    if (s.audio && !s.audio_done) return fail(s.fail_locked("No audio was sent"));
    // Frames still converting count as sent, as they will land in `ready`.
    if (s.next == 0 && s.ready.empty() && s.converting.empty())
      return fail(s.fail_locked("No frames were sent"));
    s.phase = Phase::finishing;
    s.changed.notify_all();
    // Waits until the worker sets done, an abort sets stopped, or a failure is stored.
    s.changed.wait(lock, [&] { return s.phase != Phase::finishing || s.failure; });
  }
  s.join_worker();
  std::lock_guard lock(s.mutex);
  if (s.failure) return fail(*s.failure);
  if (s.phase != Phase::done) return fail("The encoding session was aborted");
  // After this the phase is done, so a second finish() is refused by closed_reason_locked.
  return std::move(s.file);
}

// Keeps done so a finished session stays finished; otherwise stops the worker, joins it, and frees
// the parked frames, audio and file bytes. A second call finds no worker to join and clears empty
// buffers.
void EncoderSession::abort() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    if (s.phase != Phase::done) s.phase = Phase::stopped;
    s.changed.notify_all();
  }
  s.join_worker();
  std::lock_guard lock(s.mutex);
  s.ready.clear();
  s.audio_packets.clear();
  s.file.clear();
  s.file.shrink_to_fit();
}

}  // namespace storyreel::encoder
