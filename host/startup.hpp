#pragma once
// The host's start-up, in its fixed order: invoke key, page scripts, the four
// facilities in order, the command dispatcher, the application context, the
// application, the event loop. Shared by main, tests and benchmarks so they
// all start exactly the real host.
#include <string>

#include "host/core/result.hpp"
#include "host/shell/app.hpp"

namespace storyreel {

struct StartFailure {
  std::string step;   // which start-up step failed
  std::string error;  // why
};

// Runs the host until the main window closes; yields the loop's exit code.
// extra_ipc, when set, registers more /__ipc/ handlers after the commands.
std::expected<int, StartFailure> run_host(shell::RunHooks hooks = {}, shell::CommandInstaller extra_ipc = {});

}  // namespace storyreel
