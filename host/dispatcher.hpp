#pragma once
// The command dispatcher: exactly five names, matched exactly. Each call runs
// as its own task on the worker pool; the page gets JSON or one failure text.
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "host/core/app_handle.hpp"
#include "host/core/result.hpp"
#include "host/shell/ipc.hpp"

namespace storyreel {

using CommandFn = asio::awaitable<Result<nlohmann::json>> (*)(AppHandle&, const nlohmann::json&);

struct CommandEntry {
  std::string_view name;
  CommandFn run;
};

std::span<const CommandEntry> command_table();
CommandFn find_command(std::string_view name);  // null for any other name

// The call's body as the argument object (an empty body is {}).
Result<nlohmann::json> parse_arguments(std::string_view command, std::string_view body);

// Runs one command; an unknown name fails with "Command {name} not found".
asio::awaitable<Result<nlohmann::json>> dispatch(AppHandle& app, std::string name, nlohmann::json args);

// Registers the five names under /__ipc/.
void install_commands(shell::IpcRegistry& ipc, AppHandle& app);

}  // namespace storyreel
