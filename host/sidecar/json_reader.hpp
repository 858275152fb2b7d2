#pragma once
// A strict JSON reader for the sidecar's standard output. It yields
// nlohmann::json values, and describes every fault with a short text and the
// place where reading stopped ("expected value at line 1 column 1"), so the
// failure a user reports points at the offending byte of the sidecar's output.
//
// Positions: lines count from 1; the column is the number of bytes between
// the last line feed and the place where the reader stopped. An empty text
// gives line 1, column 0.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/result.hpp"

namespace storyreel::sidecar {

// Exactly one JSON value, with white space (space, tab, CR, LF) around it.
// Objects keep the last occurrence of a member named twice. Nesting deeper
// than 127 levels is refused so a hostile line cannot exhaust the stack.
Result<nlohmann::json> read_json_value(std::string_view text);

// The sidecar's final answer.
struct SidecarResponse {
  bool ok = false;
  std::optional<nlohmann::json> data;  // absent or null: no data
  std::optional<std::string> error;    // absent or null: no text
};

// Reads one SidecarResponse object from text: first the text must be one
// JSON value (two joined answers are "trailing characters"), then `ok` is
// required, `data` and `error` are optional, unknown members are skipped and
// a known member named twice is a fault, each with its position.
Result<SidecarResponse> read_sidecar_response(std::string_view text);

// A line whose value asks the host to run a shell command.
struct RunCommandRequest {
  std::string command;
  std::string id;
  std::string type;
};

// True for an object whose `type` is the JSON string "run_command".
bool is_command_message(const nlohmann::json& value);

// Reads a RunCommandRequest out of an already parsed value; its faults carry
// no position.
Result<RunCommandRequest> read_run_command_request(const nlohmann::json& value);

// "integer `5`", "string \"true\"", "null", "map": how a fault names a value.
std::string describe_unexpected(const nlohmann::json& value);

}  // namespace storyreel::sidecar
