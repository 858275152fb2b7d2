#pragma once
// The host command runner: runs one shell command that the sidecar asked for
// and describes the outcome. It never fails as a whole; every failure of the
// command comes back inside the CommandResult.
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "host/core/app_handle.hpp"
#include "host/sidecar/json_reader.hpp"

namespace storyreel::sidecar {

// The shell that runs the sidecar's commands, found by the platform's program
// search. Fixed at build time.
#ifdef _WIN32
inline constexpr const char* kShellProgram = "powershell.exe";
#else
inline constexpr const char* kShellProgram = "pwsh";
#endif

inline constexpr std::size_t kMaxCommandBytes = 8000;
inline constexpr std::size_t kMaxCommandOutputBytes = 1024 * 1024;
inline constexpr std::chrono::seconds kCommandTimeLimit{30};

struct CommandResult {
  std::optional<std::string> error;
  std::optional<std::int32_t> exit_code;
  std::string id;
  bool ok = false;
  std::string stderr_text;
  std::string stdout_text;

  // The reply the sidecar reads; members in ascending order of their names.
  nlohmann::json to_json() const;
};

asio::awaitable<CommandResult> run_host_command(AppHandle& app, const RunCommandRequest& request);

// As above, inside a sidecar call whose own deadline may pass first: then the
// command is killed and nothing is yielded.
asio::awaitable<std::optional<CommandResult>> run_host_command_until(AppHandle& app, const RunCommandRequest& request,
                                                                     const asio::steady_timer& call_deadline);

}  // namespace storyreel::sidecar
