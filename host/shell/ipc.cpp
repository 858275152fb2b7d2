/*
 * Routes host calls. IpcRegistry maps names to handlers, either exactly or by prefix. IpcEndpoint
 * checks each request in order (method, invoke key, then name) and starts the chosen handler as a
 * coroutine on the worker executor. Every answer, including the preflight and any refusal, goes
 * through with_cors so the page can read it. handle holds a pointer into the registry while the
 * call runs, so the registry must outlive every call in flight.
 */
#include "host/shell/ipc.hpp"

#include <asio/co_spawn.hpp>
#include <exception>
#include <memory>
#include <stdexcept>

namespace storyreel::shell {

Response ipc_failure(std::string_view text) { return Response::text(400, text); }
Response ipc_not_found(std::string_view name) {
  return Response::text(404, "Command " + std::string(name) + " not found");
}
Response ipc_json(std::string_view json_text) { return Response::json(json_text); }

void IpcRegistry::add(std::string name, IpcHandler handler) {
  // A duplicate throws instead of silently replacing the first handler.
  if (exact_.contains(name)) throw std::logic_error("IPC name registered twice: " + name);
  exact_.emplace(std::move(name), std::move(handler));
}

void IpcRegistry::add_prefix(std::string prefix, IpcHandler handler) {
  // An empty prefix is refused because it would match every name.
  if (prefix.empty() || prefixes_.contains(prefix)) throw std::logic_error("IPC prefix invalid or registered twice: " + prefix);
  prefixes_.emplace(std::move(prefix), std::move(handler));
}

const IpcHandler* IpcRegistry::find(std::string_view name) const {
  // Exact names are checked first. After that the longest matching prefix wins: "facility/file/x"
  // picks "facility/file/" over "facility/".
  if (auto it = exact_.find(name); it != exact_.end()) return &it->second;
  const IpcHandler* best = nullptr;
  std::size_t best_len = 0;
  for (const auto& [prefix, handler] : prefixes_) {
    if (name.starts_with(prefix) && prefix.size() > best_len) {
      best = &handler;
      best_len = prefix.size();
    }
  }
  return best;
}

IpcEndpoint::IpcEndpoint(const IpcRegistry& registry, const InvokeKey& key, asio::any_io_executor workers,
                         std::string page_origin)
    : registry_(registry), key_(key), workers_(std::move(workers)), page_origin_(std::move(page_origin)) {}

void IpcEndpoint::handle(Request request, Reply reply) const {
  // Every answer names the page's origin, so that fetch from the page (also
  // from the dev server's origin in development builds) can read it.
  auto with_cors = [origin = page_origin_](Response r) {
    r.headers["Access-Control-Allow-Origin"] = origin;
    r.headers["Vary"] = "Origin";
    return r;
  };
  // The preflight is answered before the key check, since it carries no custom headers. Max-Age
  // lets the page reuse the answer for 600 seconds.
  if (request.method == "OPTIONS") {
    Response r;
    r.status = 204;
    r.headers["Access-Control-Allow-Methods"] = "POST";
    r.headers["Access-Control-Allow-Headers"] = "Content-Type, X-Storyreel-Key";
    r.headers["Access-Control-Max-Age"] = "600";
    reply(with_cors(std::move(r)));
    return;
  }
  if (request.method != "POST") {
    reply(with_cors(Response::text(405, "Use POST for host calls")));
    return;
  }
  // Request stores header names lower-cased, so the constant is lower-case as well.
  auto key = request.header(kInvokeKeyHeader);
  if (!key || !key_.matches(*key)) {
    reply(with_cors(Response::text(403, "Invalid invoke key")));
    return;
  }
  std::string_view path = request.path;
  // A path without the expected prefix is decoded whole. Either way the name looked up is decoded
  // text.
  std::string name = percent_decode(path.starts_with(kIpcPathPrefix) ? path.substr(kIpcPathPrefix.size()) : path);
  const IpcHandler* handler = registry_.find(name);
  if (!handler) {
    reply(with_cors(ipc_not_found(name)));
    return;
  }
  // The handler object lives in the registry for the whole run.
  asio::co_spawn(workers_, (*handler)(std::move(name), std::move(request)),
                 [reply = std::move(reply), with_cors](std::exception_ptr error, Response response) {
                   // A thrown exception becomes a 500, with what() added when it is a
                   // std::exception, so reply is still called exactly once.
                   if (error) {
                     std::string what = "Internal error";
                     try {
                       std::rethrow_exception(error);
                     } catch (const std::exception& e) {
                       what += std::string(": ") + e.what();
                     } catch (...) {
                     }
                     response = Response::text(500, what);
                   }
                   reply(with_cors(std::move(response)));
                 });
}

}  // namespace storyreel::shell
