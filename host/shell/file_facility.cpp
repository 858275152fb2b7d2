/*
 * Registers the file facility's IPC handlers (file operations, closing resources, and a catch-all
 * for other facility names) and serves the asset scheme for local files. Each IPC handler first
 * passes refuse_unless_granted against the single process-wide SecurityState. File operations and
 * asset serving run through run_blocking on the app's blocking executor, while closing a resource
 * runs inline. The handlers capture state, context and the security::FileFacility by reference or
 * raw pointer, so all three must outlive the registry. files_ keeps the last of these owned by
 * this object.
 */
#include "host/shell/file_facility.hpp"

#include <cstdlib>

#include "host/shell/app.hpp"
#include "host/shell/linux/asset_media.hpp"
#include "host/shell/runtime.hpp"
#include "host/shell/security/asset_protocol.hpp"

namespace storyreel::shell {

using nlohmann::json;

// Members are built in declaration order, so folders exists before the body hands it to
// Scopes::init.
SecurityState::SecurityState(const AppContext& context)
    : folders(security::AppFolders::from_identifier(context.identifier)),
      grant(context.window.label, {context.page_origin}) {
  security::Scopes::init(scopes, folders);
}

// Only the first caller's context is used; later calls get the same object whatever context they
// pass. The local static is initialised once even when several threads call this at the same time.
SecurityState& security_state(const AppContext& context) {
  // Lives until the process ends: threads of the run time may still check a
  // scope while static objects are torn down.
  static SecurityState* state = new SecurityState(context);
  return *state;
}

std::optional<Response> refuse_unless_granted(const SecurityState& state, const AppContext& context,
                                              std::string_view name, const Request& request) {
  auto origin_header = request.header("origin");
  auto referer = request.header("referer");
  // The origin is derived from the Origin header or the Referer; a header that is absent is passed
  // on as nullopt.
  std::string origin = security::calling_origin(origin_header ? std::optional<std::string_view>(*origin_header) : std::nullopt,
                                                referer ? std::optional<std::string_view>(*referer) : std::nullopt);
  // name is the whole IPC name, prefix included, so the grant decides per operation.
  if (state.grant.allows(context.window.label, origin, name)) return std::nullopt;
  return Response::text(403, security::Grant::refusal(name));
}

Response facility_answer(const Result<json>& result) {
  if (!result) return ipc_failure(result.error());
  // Text read from files need not be valid UTF-8; never let that end the call.
  return ipc_json(result->dump(-1, ' ', false, json::error_handler_t::replace));
}

namespace {

// JSON arguments from the body, plus the query parameters of the binary
// operations (write_file and write carry bytes as the body).
Result<json> arguments(const Request& request) {
  // Starts as an empty object, so a call without a JSON body still gets an object to add query
  // values to.
  json args = json::object();
  auto type = request.header("content-type").value_or("");
  // The body is parsed only when it is declared as JSON, so byte bodies are never parsed. Parsing
  // does not throw: bad text is discarded, and valid JSON that is not an object, such as [1], is
  // refused too.
  if (type.starts_with("application/json") && !request.body.empty()) {
    args = json::parse(request.body.begin(), request.body.end(), nullptr, false);
    if (args.is_discarded() || !args.is_object()) return fail("Invalid arguments");
  }
  // A path in the query overwrites any path from the body.
  if (auto path = request.query_param("path")) args["path"] = *path;
  if (auto rid = request.query_param("rid")) {
    char* end = nullptr;
    // Base-10 parse. An empty value, or one with any leftover character such as "12x", is refused.
    unsigned long value = std::strtoul(rid->c_str(), &end, 10);
    if (rid->empty() || *end != '\0') return fail("Invalid arguments");
    args["rid"] = static_cast<std::uint32_t>(value);
  }
  // Only the exact text "true" sets append.
  if (request.query_param("append") == "true") args["append"] = true;
  return args;
}

bool carries_bytes(std::string_view op) { return op == "write_file" || op == "write"; }

}  // namespace

Result<void> FileFacility::init(ShellSetup& setup) {
  const AppContext& context = setup.context();
  SecurityState& state = security_state(context);
  // Every file operation is bound to the file scope of the shared state.
  files_ = std::make_unique<security::FileFacility>(state.scopes.file);
  auto* files = files_.get();
  auto blocking = setup.app().blocking;

  setup.ipc().add_prefix("facility/file/", [&state, &context, files, blocking](std::string name, Request request)
                                               -> asio::awaitable<Response> {
    if (auto refused = refuse_unless_granted(state, context, name, request)) co_return *refused;
    // Strips the prefix, so "facility/file/write_file" gives op "write_file".
    std::string op = name.substr(std::string_view("facility/file/").size());
    auto args = arguments(request);
    if (!args) co_return ipc_failure(args.error());
    // Only the byte-carrying operations keep the body; every other op sees an empty body.
    if (!carries_bytes(op)) request.body.clear();
    // Named, not written inside the co_await: g++ 12 destroys such temporaries twice.
    auto work = [&]() -> Result<security::FileAnswer> {
      // Views the body as text without copying it; the request stays alive in the coroutine frame
      // across the co_await.
      std::string_view body(reinterpret_cast<const char*>(request.body.data()), request.body.size());
      return files->call(op, *args, body);
    };
    auto answer = co_await run_blocking(blocking, std::move(work));
    if (!answer) co_return ipc_failure(answer.error());
    // A byte answer takes precedence over the JSON answer and is sent raw.
    if (answer->bytes) co_return Response::bytes(200, "application/octet-stream", Bytes(answer->bytes->begin(), answer->bytes->end()));
    co_return facility_answer(answer->json);
  });

  setup.ipc().add_prefix("facility/resources/", [&state, &context, files](std::string name, Request request)
                                                    -> asio::awaitable<Response> {
    if (auto refused = refuse_unless_granted(state, context, name, request)) co_return *refused;
    auto args = arguments(request);
    if (!args) co_return ipc_failure(args.error());
    auto rid = args->find("rid");
    // rid may come from the query or from the JSON body, but it must be an unsigned number.
    if (rid == args->end() || !rid->is_number_unsigned()) co_return ipc_failure("Missing argument rid");
    // Closing a resource runs on the calling coroutine, not through run_blocking.
    auto closed = files->close(rid->get<std::uint32_t>());
    co_return closed ? facility_answer(json(nullptr)) : ipc_failure(closed.error());
  });

  // Every other facility name: refused unless the grant lists it, and then
  // answered as unsupported here (no screen uses those operations).
  setup.ipc().add_prefix("facility/", [&state, &context](std::string name, Request request) -> asio::awaitable<Response> {
    if (auto refused = refuse_unless_granted(state, context, name, request)) co_return *refused;
    co_return ipc_failure(name + " is not supported on this platform");
  });

  enable_asset_media(setup.app().executable_dir);
  // Asset requests are answered by security::serve_asset, which checks them against the asset
  // scope and the page origin and honours a Range header when one is given.
  setup.serve_scheme(kAssetScheme, [&state, &context, blocking](Request request) -> asio::awaitable<Response> {
    auto work = [&]() -> Result<security::AssetResponse> {
      auto range = request.header("range");
      return security::serve_asset(request.path, range ? std::optional<std::string_view>(*range) : std::nullopt,
                                   state.scopes.asset, context.page_origin);
    };
    auto served = co_await run_blocking(blocking, std::move(work));
    if (!served) co_return Response::text(500, served.error());
    Response r;
    r.status = served->status;
    // Content-Type goes into its own field; every other header except Content-Length is copied as
    // is.
    for (auto& [key, value] : served->headers) {
      if (key == "Content-Type") r.content_type = value;
      else if (key != "Content-Length") r.headers[key] = value;  // the stream carries the length
    }
    r.body.assign(served->body.begin(), served->body.end());
    co_return r;
  });
  return {};
}

}  // namespace storyreel::shell
