#pragma once
// Runs a helper program (a speech engine) without a shell: arguments go to it
// as they are, its output never reaches our standard output, and it is
// killed when it overruns its time.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "host/core/result.hpp"

namespace storyreel::sidecar {

struct ProgramRun {
  int exit_code = -1;
  std::string stderr_tail;  // the last few hundred bytes, for messages
};

// Fails only when the program cannot be started or overruns `limit`.
Result<ProgramRun> run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                               const std::filesystem::path& stdin_file = {});

// The full path of a program found on PATH, or empty.
std::filesystem::path find_program(const std::string& name);

}  // namespace storyreel::sidecar
