/*
 * Runs one shell command for the sidecar and reports the outcome as a CommandResult.
 * run_host_command_until checks the command and spawns the shell. It then reads process events
 * against one timer set to the earlier of its own 30-second limit and the caller's deadline,
 * collecting stdout and stderr under one shared size cap. run_host_command wraps it with a
 * deadline that never passes, and to_json turns the result into the sidecar's reply.
 */
#include "host/sidecar/host_command.hpp"

#include <algorithm>
#include <asio/this_coro.hpp>

#include "host/shell/linux/process.hpp"
#include "host/sidecar/text.hpp"

namespace storyreel::sidecar {

using nlohmann::json;
using shell::ProcessEvent;
using shell::WaitEnd;

json CommandResult::to_json() const {
  json out = json::object();
  // Absent values are written as JSON null rather than left out.
  out["error"] = error ? json(*error) : json(nullptr);
  out["exitCode"] = exit_code ? json(*exit_code) : json(nullptr);
  out["id"] = id;
  out["ok"] = ok;
  out["stderr"] = stderr_text;
  out["stdout"] = stdout_text;
  out["type"] = "command_result";
  return out;
}

namespace {

// Each early refusal carries the request id and an error text; ok stays false and the exit code
// stays empty.
CommandResult failure(const RunCommandRequest& request, std::string text) {
  CommandResult result;
  result.error = std::move(text);
  result.id = request.id;
  return result;
}

}  // namespace

asio::awaitable<std::optional<CommandResult>> run_host_command_until(AppHandle& app, const RunCommandRequest& request,
                                                                     const asio::steady_timer& call_deadline) {
  if (is_blank(request.command) || request.command.size() > kMaxCommandBytes)
    co_return failure(request, "Command must contain 1 to 8000 bytes");
  if (!app.processes) co_return failure(request, "The child-process facility is not available");

  auto executor = co_await asio::this_coro::executor;
  auto spawned =
      app.processes->spawn(executor, {kShellProgram, {"-NoProfile", "-Command", request.command}, /*search_path=*/true});
  if (!spawned) co_return failure(request, spawned.error());
  auto& [handle, events] = *spawned;

  // One timer for both limits: ours, or the sidecar call's if that comes first.
  const auto own_deadline = std::chrono::steady_clock::now() + kCommandTimeLimit;
  // The comparison is strict, so when both deadlines fall at the same instant the own limit is
  // chosen and a timeout is reported instead of nothing.
  const bool call_deadline_first = call_deadline.expiry() < own_deadline;
  asio::steady_timer timer(executor, call_deadline_first ? call_deadline.expiry() : own_deadline);

  std::string out, err;
  std::optional<std::int32_t> exit_code;
  for (bool streaming = true; streaming;) {
    auto next = co_await events.next(timer);
    // Cancellation yields no result at all, not a failure result.
    if (next.end == WaitEnd::cancelled) co_return std::nullopt;
    if (next.end == WaitEnd::deadline) {
      if (call_deadline_first) co_return std::nullopt;
      co_return failure(request, "Command timed out after 30 seconds");
    }
    switch (next.event.kind) {
      case ProcessEvent::Kind::stdout_chunk:
      case ProcessEvent::Kind::stderr_chunk:
        (next.event.kind == ProcessEvent::Kind::stdout_chunk ? out : err).append(next.event.bytes);
        // The cap counts both streams together; exactly 1 MiB is still accepted.
        if (out.size() + err.size() > kMaxCommandOutputBytes)
          co_return failure(request, "Command output exceeds 1 MiB");
        break;
      case ProcessEvent::Kind::error:
        co_return failure(request, std::move(next.event.bytes));
      case ProcessEvent::Kind::terminated:
        // Output may still come from helpers that share the pipes.
        exit_code = next.event.exit_code;
        handle.release();
        break;
      case ProcessEvent::Kind::end:
        streaming = false;
        break;
    }
  }
  handle.kill();

  CommandResult result;
  result.exit_code = exit_code;
  result.id = request.id;
  // A missing exit code fails just like a nonzero one; exit code 2, for example, gives ok false
  // and an error built from describe_exit_code.
  result.ok = exit_code == 0;
  if (!result.ok) result.error = "Command exited with code " + describe_exit_code(exit_code);
  // Text is decoded only after all chunks are joined, so a multibyte character split across two
  // chunks stays whole.
  result.stdout_text = decode_utf8_lossy(out);
  result.stderr_text = decode_utf8_lossy(err);
  co_return result;
}

asio::awaitable<CommandResult> run_host_command(AppHandle& app, const RunCommandRequest& request) {
  // No outer call: a deadline that never comes first.
  asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  auto result = co_await run_host_command_until(app, request, never);
  // With a deadline that never passes, an empty answer can only mean cancellation.
  if (!result) co_return failure(request, "Command was cancelled");
  co_return std::move(*result);
}

}  // namespace storyreel::sidecar
