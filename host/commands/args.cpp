/*
 * Looks up a command's argument by key in the call's JSON object and, for text arguments, checks
 * that it is a string; every failure message names both the command and the key.
 */
#include "host/commands/args.hpp"

namespace storyreel::commands {

namespace {
std::string missing(std::string_view command, std::string_view key) {
  return "Command " + std::string(command) + " is missing the argument " + std::string(key);
}
}  // namespace

// A non-object argument value such as null or an array is reported as a missing argument, not a
// type error. A key that is present with a null value passes.
Result<nlohmann::json> value_arg(const nlohmann::json& args, std::string_view command, std::string_view key) {
  if (!args.is_object()) return fail(missing(command, key));
  auto it = args.find(key);
  if (it == args.end()) return fail(missing(command, key));
  return *it;
}

// Builds on value_arg, so an absent key gives the missing message and a present non-string gives
// the type message.
Result<std::string> string_arg(const nlohmann::json& args, std::string_view command, std::string_view key) {
  auto value = value_arg(args, command, key);
  if (!value) return fail(value.error());
  if (!value->is_string())
    return fail("Command " + std::string(command) + ": the argument " + std::string(key) + " must be a string");
  return value->get<std::string>();
}

}  // namespace storyreel::commands
