/*
 * Tests the IPC endpoint end to end over a registry of coroutine handlers: the invoke-key check,
 * exact and prefix command lookup, binary bodies and query strings, exceptions thrown by handlers,
 * methods other than POST, and how InvokeKey values are generated and compared. The Endpoint
 * helper builds a runtime, a fixed key, three handlers and an IpcEndpoint, and its call method
 * turns the callback reply into a plain return value.
 */
#include "host/shell/ipc.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "host/shell/runtime.hpp"

using namespace storyreel::shell;

namespace {

// Member order matters: runtime is built first and destroyed last, so the workers handed to
// endpoint outlive it.
struct Endpoint {
  Runtime runtime;
  InvokeKey key{"k3y"};
  IpcRegistry registry;
  std::unique_ptr<IpcEndpoint> endpoint;

  Endpoint() {
    registry.add("cleanup_session", [](std::string, Request) -> asio::awaitable<Response> { co_return ipc_json("null"); });
    // Binary in, binary out, as the encoder's endpoints need.
    registry.add_prefix("encoder/", [](std::string name, Request r) -> asio::awaitable<Response> {
      if (name != "encoder/echo") co_return ipc_not_found(name);
      Bytes reversed(r.body.rbegin(), r.body.rend());
      co_return Response::bytes(200, "application/octet-stream", reversed);
    });
    registry.add_prefix("facility/dialog/", [](std::string name, Request r) -> asio::awaitable<Response> {
      if (name == "facility/dialog/boom") throw std::runtime_error("kaput");
      co_return ipc_failure(name + "?" + r.query_param("path").value_or("-"));
    });
    // The last argument is the origin echoed back in Access-Control-Allow-Origin on every reply.
    endpoint = std::make_unique<IpcEndpoint>(registry, key, runtime.workers(), "storyreel://localhost");
  }

  // Builds a request on the storyreel scheme, adds the key header only when one is given, and
  // blocks on a promise until handle's callback delivers the response.
  Response call(std::string method, std::string path, std::optional<std::string> key_header, Bytes body = {},
                std::string query = {}) {
    Request r;
    r.method = std::move(method);
    r.scheme = "storyreel";
    r.path = std::move(path);
    r.query = std::move(query);
    if (key_header) r.headers["x-storyreel-key"] = *key_header;
    r.body = std::move(body);
    std::promise<Response> answer;
    endpoint->handle(std::move(r), [&](Response resp) { answer.set_value(std::move(resp)); });
    return answer.get_future().get();
  }
};

}  // namespace

// The rows pin the order of checks: the key comes first and is compared exactly, including letter
// case, then the command name taken from the percent-decoded path; every reply, refusals included,
// carries the origin header.
TEST(IpcEndpoint, KeyAndNameChecks) {
  Endpoint e;
  struct Case {
    const char* path;
    std::optional<std::string> key;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"/__ipc/cleanup_session", "k3y", 200, "null"},
      {"/__ipc/cleanup_session", std::nullopt, 403, "Invalid invoke key"},
      {"/__ipc/cleanup_session", "k3Y", 403, "Invalid invoke key"},
      {"/__ipc/cleanup_session", "k3y-from-an-earlier-run", 403, "Invalid invoke key"},
      {"/__ipc/nope", std::nullopt, 403, "Invalid invoke key"},  // the key is checked first
      {"/__ipc/Cleanup_session", "k3y", 404, "Command Cleanup_session not found"},
      {"/__ipc/cleanup_session%20", "k3y", 404, "Command cleanup_session  not found"},
      {"/__ipc/encoder/other", "k3y", 404, "Command encoder/other not found"},
  };
  for (const auto& c : cases) {
    Response r = e.call("POST", c.path, c.key);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.body_text(), c.body) << c.path;
    EXPECT_EQ(r.headers["Access-Control-Allow-Origin"], "storyreel://localhost");
  }
}

// A prefix handler receives the full command name together with the raw body and query, and
// ipc_failure replies 400 with its text.
TEST(IpcEndpoint, PrefixHandlersGetBinaryBodyAndQuery) {
  Endpoint e;
  Response echo = e.call("POST", "/__ipc/encoder/echo", "k3y", Bytes{0, 1, 2, 255});
  EXPECT_EQ(echo.status, 200);
  EXPECT_EQ(echo.body, (Bytes{255, 2, 1, 0}));
  Response dialog = e.call("POST", "/__ipc/facility/dialog/open", "k3y", {}, "path=%2Ftmp%2Fa+b");
  EXPECT_EQ(dialog.status, 400);
  EXPECT_EQ(dialog.body_text(), "facility/dialog/open?/tmp/a b");
}

// An exception from a handler becomes a 500 reply carrying its message; GET gets 405, and an
// OPTIONS preflight passes without a key and lists the key header as allowed.
TEST(IpcEndpoint, ThrowingHandlerAndOtherMethodsAnswerWithoutCrashing) {
  Endpoint e;
  Response boom = e.call("POST", "/__ipc/facility/dialog/boom", "k3y");
  EXPECT_EQ(boom.status, 500);
  EXPECT_EQ(boom.body_text(), "Internal error: kaput");
  EXPECT_EQ(e.call("GET", "/__ipc/cleanup_session", "k3y").status, 405);
  Response preflight = e.call("OPTIONS", "/__ipc/cleanup_session", std::nullopt);
  EXPECT_EQ(preflight.status, 204);
  EXPECT_NE(preflight.headers["Access-Control-Allow-Headers"].find("X-Storyreel-Key"), std::string::npos);
}

// find points at the chosen handler: an exact name outranks prefixes, the longer of two matching
// prefixes wins, no match gives nullptr, and adding the same exact name twice throws logic_error.
TEST(IpcRegistry, ExactBeatsPrefixAndLongestPrefixWins) {
  IpcRegistry r;
  auto h = [](int) {
    return [](std::string, Request) -> asio::awaitable<Response> { co_return Response{}; };
  };
  r.add("facility/file/special", h(1));
  r.add_prefix("facility/", h(2));
  r.add_prefix("facility/file/", h(3));
  const IpcHandler* special = r.find("facility/file/special");
  const IpcHandler* file = r.find("facility/file/write_file");
  const IpcHandler* other = r.find("facility/dialog/open");
  ASSERT_TRUE(special && file && other);
  EXPECT_NE(special, file);
  EXPECT_NE(file, other);
  EXPECT_EQ(r.find("encoder/open"), nullptr);
  EXPECT_THROW(r.add("facility/file/special", h(4)), std::logic_error);
}

// generate may yield nothing, so both results are asserted first; the key text is 64 characters,
// and matches accepts only that exact text, refusing the empty string or a longer one.
TEST(InvokeKey, FreshEachTimeAndComparedExactly) {
  auto a = InvokeKey::generate(), b = InvokeKey::generate();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->text().size(), 64u);
  EXPECT_NE(a->text(), b->text());
  EXPECT_TRUE(a->matches(a->text()));
  EXPECT_FALSE(a->matches(b->text()));
  EXPECT_FALSE(a->matches(""));
  EXPECT_FALSE(a->matches(a->text() + "0"));
}
