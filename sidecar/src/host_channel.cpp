#include "sidecar/src/host_channel.hpp"

#include "sidecar/src/json_util.hpp"

namespace storyreel::sidecar {

// Writes JSON lines to the host and reads one reply per command, pairing them by a per-channel id
// that runs "cmd-1", "cmd-2" in call order.
std::string compact(const nlohmann::json& value) {
  // Indent -1 keeps the whole value on one line, which a line-per-message exchange needs; invalid
  // UTF-8 is replaced instead of throwing.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void HostChannel::write_line(const nlohmann::json& value) {
  out_ << compact(value) << '\n';
  // The flush matters because run_command blocks on the reply next; a line left in the buffer
  // would leave both sides waiting.
  out_.flush();
}

Result<CommandResult> HostChannel::run_command(const std::string& command) {
  std::string id = "cmd-" + std::to_string(next_id_++);
  write_line({{"command", command}, {"id", id}, {"type", "run_command"}});
  std::string line;
  if (!std::getline(in_, line)) return fail("the app stopped answering");
  // A line that is not JSON parses to a discarded value, which is not an object, so it is reported
  // as out of turn.
  nlohmann::json reply = nlohmann::json::parse(line, nullptr, false);
  if (!reply.is_object() || str_of(reply, "type") != "command_result" || str_of(reply, "id") != id)
    return fail("the app answered a command out of turn");
  CommandResult r;
  r.ok = member(reply, "ok") == true;
  if (reply.contains("exitCode") && reply["exitCode"].is_number_integer()) r.exit_code = reply["exitCode"].get<int>();
  if (reply.contains("stdout") && reply["stdout"].is_string()) r.stdout_text = reply["stdout"];
  if (reply.contains("stderr") && reply["stderr"].is_string()) r.stderr_text = reply["stderr"];
  if (reply.contains("error") && reply["error"].is_string()) r.error = reply["error"];
  return r;
}

}  // namespace storyreel::sidecar
