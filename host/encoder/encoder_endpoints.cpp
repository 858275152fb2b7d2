/*
 * Serves the encoder's endpoints, where a name under kEndpointPrefix picks one of six operations.
 * Each operation reads JSON settings from the body, or a session id and index from the query, and
 * answers with a status, a content type and bytes. At most one EncoderSession is open at a time;
 * the session, its random id and its last-use time are guarded by mutex_, and every call after
 * open must present the matching id. A session is opened, fed audio and frames, then finished or
 * aborted. Once a session is found, any failure in audio or frame drops it, and a session idle
 * longer than idle_limit_ can be replaced by a new open.
 */
#include "host/encoder/encoder_endpoints.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <random>

#include "host/encoder/format_text.hpp"

namespace storyreel::encoder {
namespace {

using nlohmann::json;

// File-level state shared by every EncoderEndpoints instance and guarded by its own mutex,
// separate from mutex_.
std::mutex last_finished_mutex;
SessionTimings last_finished_timings;

EndpointAnswer answer_json(const json& value) {
  std::string text = value.dump();
  return {200, "application/json", std::vector<std::uint8_t>(text.begin(), text.end())};
}

EndpointAnswer answer_failure(int status, std::string_view text) {
  return {status, "text/plain; charset=utf-8", std::vector<std::uint8_t>(text.begin(), text.end())};
}

// 32 hex digits, each taken from the low 4 bits of one random_device draw, for 128 bits in total.
std::string new_session_id() {
  std::random_device random;
  std::string id;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) id += kHex[random() & 15];
  return id;
}

Result<json> parse_object(std::span<const std::uint8_t> body) {
  json value = json::parse(body.begin(), body.end(), nullptr, false);
  if (value.is_discarded() || !value.is_object())
    return fail("Encoder settings must be a JSON object");
  return value;
}

// Accepts integer or float JSON numbers, so 720.0 passes and 720.5 fails; both bounds are
// inclusive, and the value is converted back to an integer only after the checks.
Result<std::int64_t> whole_number(const json& object, const char* name, std::int64_t low, std::int64_t high) {
  auto it = object.find(name);
  if (it == object.end()) return fail(format_text("Encoder settings lack {}", name));
  double value = 0;
  if (it->is_number_integer()) value = static_cast<double>(it->get<std::int64_t>());
  else if (it->is_number_float()) value = it->get<double>();
  else return fail(format_text("Encoder setting {} must be a number", name));
  if (value != std::floor(value) || value < static_cast<double>(low) || value > static_cast<double>(high))
    return fail(format_text("Encoder setting {} must be a whole number from {} to {}", name, low, high));
  return static_cast<std::int64_t>(value);
}

// Any JSON number is taken as is and converted to double.
Result<double> positive_number(const json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end()) return fail(format_text("Encoder settings lack {}", name));
  if (!it->is_number()) return fail(format_text("Encoder setting {} must be a number", name));
  return it->get<double>();
}

struct VideoFormat {
  int width;
  int height;
  double fps;
};

// Width and height must be whole numbers from 0 to 65536 inclusive.
Result<VideoFormat> video_format(const json& settings) {
  // Sizes far outside any frame are refused here; the capability rule
  // judges the rest.
  auto width = whole_number(settings, "width", 0, 1 << 16);
  if (!width) return fail(width.error());
  auto height = whole_number(settings, "height", 0, 1 << 16);
  if (!height) return fail(height.error());
  auto fps = positive_number(settings, "fps");
  if (!fps) return fail(fps.error());
  return VideoFormat{static_cast<int>(*width), static_cast<int>(*height), *fps};
}

}  // namespace

EncoderEndpoints::EncoderEndpoints(SessionLimits limits, std::chrono::milliseconds idle_limit)
    : limits_(limits), idle_limit_(idle_limit) {}

EncoderEndpoints::~EncoderEndpoints() { drop_session(); }

// A name without the prefix, or with an unknown operation after it, gets 404 with the full name in
// the message.
EndpointAnswer EncoderEndpoints::handle(std::string_view name, const QueryParams& query,
                                        std::span<const std::uint8_t> body) {
  std::string_view operation = name;
  if (operation.starts_with(kEndpointPrefix)) {
    operation.remove_prefix(kEndpointPrefix.size());
    if (operation == "supported") return supported(body);
    if (operation == "open") return open(body);
    if (operation == "audio") return audio(query, body);
    if (operation == "frame") return frame(query, body);
    if (operation == "finish") return finish(query);
    if (operation == "abort") return abort(query);
  }
  return answer_failure(404, format_text("Command {} not found", name));
}

EndpointAnswer EncoderEndpoints::supported(std::span<const std::uint8_t> body) {
  auto settings = parse_object(body);
  if (!settings) return answer_failure(400, settings.error());
  auto format = video_format(*settings);
  if (!format) return answer_failure(400, format.error());
  // Only malformed settings give 400; a well-formed but unsupported format answers 200 with
  // supported false.
  bool yes = !unsupported_reason(format->width, format->height, format->fps);
  return answer_json(json{{"supported", yes}});
}

EndpointAnswer EncoderEndpoints::open(std::span<const std::uint8_t> body) {
  auto settings = parse_object(body);
  if (!settings) return answer_failure(400, settings.error());
  auto format = video_format(*settings);
  if (!format) return answer_failure(400, format.error());
  // sampleRate must be 1 to 384000 and channels 0 to 8, so zero channels is accepted at this
  // point.
  auto sample_rate = whole_number(*settings, "sampleRate", 1, 384000);
  if (!sample_rate) return answer_failure(400, sample_rate.error());
  auto channels = whole_number(*settings, "channels", 0, 8);
  if (!channels) return answer_failure(400, channels.error());
  // videoBitrate is optional; when it is absent, 0 is passed on to the session.
  std::int64_t video_bitrate = 0;
  if (settings->contains("videoBitrate")) {
    auto bitrate = whole_number(*settings, "videoBitrate", 1, 1'000'000'000);
    if (!bitrate) return answer_failure(400, bitrate.error());
    video_bitrate = *bitrate;
  }
  // codec is optional; when present it must be a string starting with "avc1", for example
  // "avc1.42001f".
  if (auto codec = settings->find("codec"); codec != settings->end()) {
    if (!codec->is_string() || !codec->get<std::string>().starts_with("avc1"))
      return answer_failure(400, "The encoder makes H.264 (avc1) video only");
  }

  // An idle session is taken out under the lock but aborted outside it, so the abort's work does
  // not hold mutex_ while other endpoints wait.
  std::shared_ptr<EncoderSession> stale;
  {
    std::lock_guard lock(mutex_);
    if (session_) {
      // For example, with a 30 s idle limit, a session last used 10 s ago refuses the new open,
      // while one last used 40 s ago is replaced.
      if (std::chrono::steady_clock::now() - last_use_ < idle_limit_)
        return answer_failure(400, "An encoding session is already open");
      stale = std::move(session_);
      session_id_.clear();
    }
  }
  if (stale) stale->abort();

  SessionSettings session_settings{format->width, format->height, format->fps,
                                   static_cast<int>(*sample_rate), static_cast<int>(*channels),
                                   video_bitrate};
  // Built without the lock, so slow encoder setup does not block other requests.
  auto session = EncoderSession::open(session_settings, limits_);
  if (!session) return answer_failure(400, session.error());

  std::lock_guard lock(mutex_);
  // Another open may have won the race while this one set up its encoders.
  if (session_) {
    (*session)->abort();
    return answer_failure(400, "An encoding session is already open");
  }
  session_ = std::move(*session);
  session_id_ = new_session_id();
  // The new session starts its idle time from now.
  last_use_ = std::chrono::steady_clock::now();
  // The page must send this id as the session query parameter on every later call.
  return answer_json(json{{"session", session_id_}});
}

EndpointAnswer EncoderEndpoints::audio(const QueryParams& query, std::span<const std::uint8_t> body) {
  auto session = session_for(query);
  if (!session) return answer_failure(400, session.error());
  // A failed add goes through failed, which drops the session.
  if (auto added = (*session)->add_audio_bytes(body); !added) return failed(*session, added.error());
  return answer_json(json::object());
}

EndpointAnswer EncoderEndpoints::frame(const QueryParams& query, std::span<const std::uint8_t> body) {
  auto session = session_for(query);
  if (!session) return answer_failure(400, session.error());
  std::int64_t index = -1;
  auto it = query.find("index");
  if (it == query.end()) return failed(*session, "Frame index is missing");
  const std::string& text = it->second;
  // The whole text must parse as a decimal integer: "12a", "" and "+5" all fail, while a leading
  // '-' parses.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), index);
  if (error != std::errc() || end != text.data() + text.size())
    return failed(*session, "Frame index must be a whole number");
  if (auto added = (*session)->add_frame(index, body); !added) return failed(*session, added.error());
  return answer_json(json::object());
}

EndpointAnswer EncoderEndpoints::finish(const QueryParams& query) {
  auto session = session_for(query);
  if (!session) return answer_failure(400, session.error());
  // drop runs whether or not finish succeeded, clearing the slot and calling abort; the local
  // shared_ptr keeps the session alive so its timings can still be read afterwards.
  auto file = (*session)->finish();
  drop(*session);
  if (!file) return answer_failure(400, file.error());
  {
    std::lock_guard lock(last_finished_mutex);
    last_finished_timings = (*session)->timings();
  }
  // The body is the finished file's bytes, moved out of the result.
  return {200, "video/mp4", std::move(*file)};
}

EndpointAnswer EncoderEndpoints::abort(const QueryParams& query) {
  // Aborting what is already gone is no failure: the page aborts on its way
  // out of a render that may have failed here first.
  if (auto session = session_for(query)) drop(*session);
  return answer_json(json::object());
}

// Also used by the destructor; abort runs outside the lock.
void EncoderEndpoints::drop_session() {
  std::shared_ptr<EncoderSession> session;
  {
    std::lock_guard lock(mutex_);
    session = std::move(session_);
    session_id_.clear();
  }
  if (session) session->abort();
}

SessionTimings EncoderEndpoints::last_finished() {
  std::lock_guard lock(last_finished_mutex);
  return last_finished_timings;
}

// A missing or empty id gives "missing", and a wrong id or no open session gives "No such".
// Success resets the idle time and returns a shared_ptr copy, so the session stays alive while the
// caller uses it even if another request drops it.
Result<std::shared_ptr<EncoderSession>> EncoderEndpoints::session_for(const QueryParams& query) {
  auto it = query.find("session");
  if (it == query.end() || it->second.empty()) return fail("The encoding session is missing");
  std::lock_guard lock(mutex_);
  if (!session_ || it->second != session_id_) return fail("No such encoding session");
  last_use_ = std::chrono::steady_clock::now();
  return session_;
}

void EncoderEndpoints::drop(const std::shared_ptr<EncoderSession>& session) {
  {
    std::lock_guard lock(mutex_);
    // The slot is cleared only if it still holds this same session, so a late failure of an old
    // session cannot drop a newer one; abort is called on the given session either way.
    if (session_ == session) {
      session_.reset();
      session_id_.clear();
    }
  }
  session->abort();
}

// Drops the session, then answers 400 with the text.
EndpointAnswer EncoderEndpoints::failed(const std::shared_ptr<EncoderSession>& session, std::string text) {
  drop(session);
  return answer_failure(400, text);
}

}  // namespace storyreel::encoder
