#pragma once
// Taking a command's arguments out of the call's JSON object. A missing key
// or a non-string text argument fails with a message that names the command
// and the key, before any check of the command's own.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "host/core/result.hpp"

namespace storyreel::commands {

Result<std::string> string_arg(const nlohmann::json& args, std::string_view command, std::string_view key);
Result<nlohmann::json> value_arg(const nlohmann::json& args, std::string_view command, std::string_view key);

}  // namespace storyreel::commands
