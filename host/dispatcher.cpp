/*
 * Maps the five command names to their handlers in one fixed table and wires each into the IPC
 * registry. The request body becomes an argument object, the handler is looked up and awaited, and
 * the outcome becomes either a JSON response or an IPC failure text. Exceptions thrown by a
 * handler are caught in dispatch and turned into failures.
 */
#include "host/dispatcher.hpp"

#include <array>

#include "host/cleanup_session.hpp"
#include "host/commands/content_commands.hpp"
#include "host/commands/upload_scene_image.hpp"

namespace storyreel {

using nlohmann::json;

namespace {
constexpr std::array<CommandEntry, 5> kCommands{{
    {"create_preview", &commands::create_preview},
    {"search_scene_images", &commands::search_scene_images},
    {"create_render_plan", &commands::create_render_plan},
    {"upload_scene_image", &commands::upload_scene_image},
    {"cleanup_session", &cleanup_session},
}};
}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

// A linear scan over five entries, with an exact, case-sensitive comparison.
CommandFn find_command(std::string_view name) {
  for (const auto& c : kCommands)
    if (c.name == name) return c.run;
  return nullptr;
}

Result<json> parse_arguments(std::string_view command, std::string_view body) {
  // A body that is empty or holds only spaces, tabs, CR or LF means no arguments.
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return json::object();
  // With exceptions off, invalid JSON comes back as a discarded value instead of throwing; arrays,
  // strings and numbers are refused as well.
  json args = json::parse(body, nullptr, false);
  if (args.is_discarded() || !args.is_object())
    return fail("Command " + std::string(command) + ": the arguments must be a JSON object");
  return args;
}

asio::awaitable<Result<json>> dispatch(AppHandle& app, std::string name, json args) {
  CommandFn run = find_command(name);
  if (!run) co_return fail("Command " + name + " not found");
  // The try covers the co_await, so exceptions thrown inside the command's coroutine arrive here.
  try {
    co_return co_await run(app, args);
  } catch (const std::exception& e) {
    // No failure of a command may reach the event loop.
    co_return fail(std::string("Command ") + name + " failed: " + e.what());
  }
}

void install_commands(shell::IpcRegistry& ipc, AppHandle& app) {
  for (const auto& c : kCommands) {
    // The handler captures app by reference, so the AppHandle must outlive the registry's
    // handlers.
    ipc.add(std::string(c.name), [&app](std::string name, shell::Request request) -> asio::awaitable<shell::Response> {
      auto args = parse_arguments(name, std::string_view(reinterpret_cast<const char*>(request.body.data()),
                                                         request.body.size()));
      if (!args) co_return shell::ipc_failure(args.error());
      auto result = co_await dispatch(app, name, std::move(*args));
      if (!result) co_return shell::ipc_failure(result.error());
      // The replace handler turns invalid UTF-8 in strings into U+FFFD instead of throwing; an
      // indent of -1 gives compact output.
      co_return shell::ipc_json(result->dump(-1, ' ', false, json::error_handler_t::replace));
    });
  }
}

}  // namespace storyreel
