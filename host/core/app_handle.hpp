#pragma once
// What every command receives from the command bridge: the run time's
// executors and the facilities it may use. Owned by the shell for the run.
#include <asio/any_io_executor.hpp>
#include <filesystem>

namespace storyreel {

namespace shell {
class ProcessFacility;  // child-process facility (host/shell/linux/process.*)
}

struct AppHandle {
  asio::any_io_executor workers;   // command tasks
  asio::any_io_executor blocking;  // blocking file work
  shell::ProcessFacility* processes = nullptr;
  std::filesystem::path executable_dir;  // the sidecar lives here
};

}  // namespace storyreel
