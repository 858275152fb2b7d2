#pragma once
// The conversation with the host over our standard streams: asking it to run
// a shell command and reading its answer before anything else happens.
#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>

#include "host/core/result.hpp"

namespace storyreel::sidecar {

struct CommandResult {
  bool ok = false;
  std::optional<int> exit_code;
  std::string stdout_text;
  std::string stderr_text;
  std::string error;  // empty when ok
};

class HostChannel {
 public:
  HostChannel(std::istream& in, std::ostream& out) : in_(in), out_(out) {}
  // Writes one run_command line and waits for the matching command_result.
  // Fails when the host closes the conversation or answers out of turn.
  Result<CommandResult> run_command(const std::string& command);
  void write_line(const nlohmann::json& value);

 private:
  std::istream& in_;
  std::ostream& out_;
  int next_id_ = 1;
};

// Compact JSON that never throws on text that is not valid UTF-8.
std::string compact(const nlohmann::json& value);

}  // namespace storyreel::sidecar
