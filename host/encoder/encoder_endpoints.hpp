#pragma once
// The host page's encoder endpoints (encoder/supported, open, audio, frame,
// finish, abort under /__ipc/): request bytes in, status and bytes out, with
// no web-view types so the shell can route to them and tests can call them
// directly. One session at a time. A call may block its thread (a frame
// waits for room in the session, finish waits for the encoder), so callers
// run them on worker threads, never on the UI thread.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/encoder/encoder_session.hpp"

namespace storyreel::encoder {

struct EndpointAnswer {
  int status = 200;
  std::string content_type;
  std::vector<std::uint8_t> body;
  std::string body_text() const { return std::string(body.begin(), body.end()); }
};

using QueryParams = std::map<std::string, std::string, std::less<>>;

inline constexpr std::string_view kEndpointPrefix = "encoder/";

class EncoderEndpoints {
 public:
  // A session untouched for idle_limit counts as abandoned (its page went
  // away without telling us) and gives way to the next open.
  explicit EncoderEndpoints(SessionLimits limits = {},
                            std::chrono::milliseconds idle_limit = std::chrono::seconds(60));
  ~EncoderEndpoints();
  EncoderEndpoints(const EncoderEndpoints&) = delete;
  EncoderEndpoints& operator=(const EncoderEndpoints&) = delete;

  // Routes a whole /__ipc/ name ("encoder/frame") to the operation below;
  // 404 for a name it does not know.
  EndpointAnswer handle(std::string_view name, const QueryParams& query,
                        std::span<const std::uint8_t> body);

  EndpointAnswer supported(std::span<const std::uint8_t> body);
  EndpointAnswer open(std::span<const std::uint8_t> body);
  EndpointAnswer audio(const QueryParams& query, std::span<const std::uint8_t> body);
  EndpointAnswer frame(const QueryParams& query, std::span<const std::uint8_t> body);
  EndpointAnswer finish(const QueryParams& query);
  EndpointAnswer abort(const QueryParams& query);

  // The page went away (reload, navigation, closed view): drop its session.
  void drop_session();
  // Where the time of the last session finished in this process went (for
  // tools and benchmarks that start the whole host).
  static SessionTimings last_finished();

 private:
  // The open session the query names, or a failure text.
  Result<std::shared_ptr<EncoderSession>> session_for(const QueryParams& query);
  // Ends `session` if it is still the open one, then aborts it.
  void drop(const std::shared_ptr<EncoderSession>& session);
  EndpointAnswer failed(const std::shared_ptr<EncoderSession>& session, std::string text);

  SessionLimits limits_;
  std::chrono::milliseconds idle_limit_;
  std::mutex mutex_;
  std::shared_ptr<EncoderSession> session_;
  std::string session_id_;
  std::chrono::steady_clock::time_point last_use_;
};

}  // namespace storyreel::encoder
