#pragma once
// The host's internal endpoint: POST storyreel://localhost/__ipc/<name> with
// the per-run invoke key in X-Storyreel-Key. Names are either exact (the five
// host commands) or served by a prefix owner (facility/<facility>/, encoder/).
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "host/shell/http.hpp"
#include "host/shell/invoke_key.hpp"

namespace storyreel::shell {

inline constexpr std::string_view kIpcPathPrefix = "/__ipc/";
inline constexpr std::string_view kInvokeKeyHeader = "x-storyreel-key";

// A handler gets the decoded name after /__ipc/ (the whole name, prefix
// included) and the request with its raw body; it runs on the worker pool.
using IpcHandler = std::function<asio::awaitable<Response>(std::string name, Request request)>;

// Answers the page's bridge understands (see docs/internals.md).
Response ipc_failure(std::string_view text);    // 400, text/plain
Response ipc_not_found(std::string_view name);  // 404 "Command {name} not found"
Response ipc_json(std::string_view json_text);  // 200, application/json

class IpcRegistry {
 public:
  // Exact, case-sensitive name. A second registration of the same name is a
  // programming error and throws std::logic_error.
  void add(std::string name, IpcHandler handler);
  // Every name that starts with prefix (which should end in '/'); the
  // longest matching prefix wins, exact names win over prefixes.
  void add_prefix(std::string prefix, IpcHandler handler);
  const IpcHandler* find(std::string_view name) const;

 private:
  std::map<std::string, IpcHandler, std::less<>> exact_;
  std::map<std::string, IpcHandler, std::less<>> prefixes_;
};

// Key check, routing and CORS for /__ipc/ requests. reply may be called on
// any thread, exactly once; the platform layer carries it to the main thread.
class IpcEndpoint {
 public:
  using Reply = std::function<void(Response)>;
  IpcEndpoint(const IpcRegistry& registry, const InvokeKey& key, asio::any_io_executor workers,
              std::string page_origin);

  void handle(Request request, Reply reply) const;

 private:
  const IpcRegistry& registry_;
  const InvokeKey& key_;
  asio::any_io_executor workers_;
  std::string page_origin_;
};

}  // namespace storyreel::shell
