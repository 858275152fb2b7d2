#include "host/sidecar/run_sidecar.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <exception>

#include "host/shell/linux/process.hpp"
#include "host/sidecar/host_command.hpp"
#include "host/sidecar/json_reader.hpp"
#include "host/sidecar/line_framer.hpp"
#include "host/sidecar/text.hpp"

namespace storyreel::sidecar {

using nlohmann::json;
using shell::ProcessEvent;
using shell::WaitEnd;

namespace {

constexpr std::size_t kMaxResponseBytes = 1024 * 1024;
constexpr const char* kTimedOut = "Sidecar request timed out";
// Only seen by a caller that gave up on the call.
constexpr const char* kCancelled = "Sidecar request was cancelled";

std::string compact_line(const json& value) {
  // Objects hold their members in byte order; non-ASCII stays UTF-8.
  return value.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

Result<json> judge(std::string_view response, std::optional<std::int32_t> exit_code) {
  auto answer = read_sidecar_response(response);
  if (!answer)
    return fail("Invalid sidecar response (exit code " + describe_exit_code(exit_code) + "): " + answer.error());
  if (answer->ok) {
    if (!answer->data) return fail("Sidecar returned no data");
    return std::move(*answer->data);
  }
  if (answer->error) return fail(std::move(*answer->error));
  return fail("AI request failed");
}

std::string wait_failure(WaitEnd end) { return end == WaitEnd::deadline ? kTimedOut : kCancelled; }

// Everything this call owns lives in this frame: process handle, events,
// buffers and timer. Leaving it by any road (an outcome, an exception, or the
// caller dropping the task) kills a process still held.
asio::awaitable<Result<json>> run_call(AppHandle& app, const json& request, std::chrono::milliseconds limit) {
  const std::string request_line = compact_line(request);
  if (!app.processes) co_return fail("The child-process facility is not available");
  auto program = app.processes->resolve_binary(app.executable_dir, "storyreel-sidecar");
  if (!program) co_return fail(program.error());

  auto executor = co_await asio::this_coro::executor;
  auto spawned = app.processes->spawn(executor, {program->string(), {}, /*search_path=*/false});
  if (!spawned) co_return fail(spawned.error());
  auto& [handle, events] = *spawned;

  // The limit counts from the written request. A sidecar that never reads its
  // input must not hold the call forever, so the write gets the same bound.
  asio::steady_timer timer(executor, limit);
  auto written = co_await handle.write(request_line, timer);
  if (!written) co_return fail(written.error());
  if (*written != WaitEnd::done) co_return fail(wait_failure(*written));
  timer.expires_after(limit);

  LineFramer framer;
  std::string response;
  for (;;) {
    auto next = co_await events.next(timer);
    if (next.end != WaitEnd::done) co_return fail(wait_failure(next.end));
    ProcessEvent& event = next.event;
    switch (event.kind) {
      case ProcessEvent::Kind::stderr_chunk:
        continue;  // never read for meaning
      case ProcessEvent::Kind::error:
        co_return fail(std::move(event.bytes));
      case ProcessEvent::Kind::end:
        co_return fail("Sidecar closed without a response");
      case ProcessEvent::Kind::terminated:
        // Bytes after the last line feed are an unfinished line: dropped.
        handle.release();
        co_return judge(response, event.exit_code);
      case ProcessEvent::Kind::stdout_chunk:
        break;
    }

    framer.append(event.bytes);
    while (auto line = framer.next_line()) {
      if (line->empty()) continue;
      auto value = read_json_value(*line);
      if (!value) co_return fail("Invalid sidecar message: " + value.error());
      if (!is_command_message(*value)) {
        if (response.size() + line->size() > kMaxResponseBytes) co_return fail("Sidecar response exceeds 1 MiB");
        response.append(*line);
        continue;
      }
      auto command = read_run_command_request(*value);
      if (!command) co_return fail("Invalid command request: " + command.error());
      // The sidecar's further output waits in the event stream meanwhile.
      auto result = co_await run_host_command_until(app, *command, timer);
      if (!result) co_return fail(timer.expiry() <= std::chrono::steady_clock::now() ? kTimedOut : kCancelled);
      if (!handle.held()) co_return fail("Sidecar is not running");
      const std::string reply_line = compact_line(result->to_json());
      auto replied = co_await handle.write(reply_line, timer);
      if (!replied) co_return fail(replied.error());
      if (*replied != WaitEnd::done) co_return fail(wait_failure(*replied));
    }
  }
}

}  // namespace

asio::awaitable<Result<json>> run_sidecar(AppHandle& app, json request, std::chrono::milliseconds limit) {
  try {
    co_return co_await run_call(app, request, limit);
  } catch (const std::exception& e) {
    // A cancelled wait or an allocation failure: still one failure text, and
    // the call's frame has already killed its process.
    co_return fail(std::string("Sidecar request failed: ") + e.what());
  }
}

}  // namespace storyreel::sidecar
