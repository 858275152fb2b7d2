/*
 * Each of the three content commands takes its arguments with the shared helpers and checks them.
 * It then builds one JSON request whose action names the sidecar's job and awaits the sidecar
 * bridge under its own time limit. A failed check returns before the bridge is called, and the
 * bridge's result, whether value or failure, is passed straight back.
 */
#include "host/commands/content_commands.hpp"

#include "host/commands/args.hpp"
#include "host/commands/prompt.hpp"
#include "host/sidecar/run_sidecar.hpp"
#include "host/workspace.hpp"

namespace storyreel::commands {

using nlohmann::json;

asio::awaitable<Result<json>> create_preview(AppHandle& app, const json& args) {
  auto prompt = string_arg(args, "create_preview", "prompt");
  if (!prompt) co_return fail(prompt.error());
  // A prompt made only of white space fails here even when its size is within bounds.
  if (!is_acceptable_prompt(*prompt)) co_return fail("Prompt must contain 1 to 32000 bytes");
  // Forwarded untrimmed: the sidecar sees exactly what the user typed.
  json request = {{"action", "preview"}, {"prompt", std::move(*prompt)}};
  co_return co_await sidecar::run_sidecar(app, std::move(request), kPreviewLimit);
}

asio::awaitable<Result<json>> search_scene_images(AppHandle& app, const json& args) {
  auto session_id = string_arg(args, "search_scene_images", "sessionId");
  if (!session_id) co_return fail(session_id.error());
  // The scene can be any JSON value; it is forwarded unchecked.
  auto scene = value_arg(args, "search_scene_images", "scene");
  if (!scene) co_return fail(scene.error());
  // The id format is checked only after both arguments are found, so a missing-argument message
  // takes priority.
  if (!is_valid_session_id(*session_id)) co_return fail(std::string(kInvalidSessionId));
  json request = {{"action", "search_images"}, {"scene", std::move(*scene)}, {"sessionId", std::move(*session_id)}};
  co_return co_await sidecar::run_sidecar(app, std::move(request), kImageSearchLimit);
}

asio::awaitable<Result<json>> create_render_plan(AppHandle& app, const json& args) {
  constexpr std::string_view name = "create_render_plan";
  auto session_id = string_arg(args, name, "sessionId");
  if (!session_id) co_return fail(session_id.error());
  // scenes, sources and outro are taken as any JSON value and forwarded as they are.
  auto scenes = value_arg(args, name, "scenes");
  if (!scenes) co_return fail(scenes.error());
  auto sources = value_arg(args, name, "sources");
  if (!sources) co_return fail(sources.error());
  auto template_id = string_arg(args, name, "template");
  if (!template_id) co_return fail(template_id.error());
  auto outro = value_arg(args, name, "outro");
  if (!outro) co_return fail(outro.error());
  if (!is_valid_session_id(*session_id)) co_return fail(std::string(kInvalidSessionId));
  // Exactly three template names are accepted, compared case-sensitively.
  if (*template_id != "editorial" && *template_id != "signal" && *template_id != "circuit")
    co_return fail("Invalid video template");
  json request = {{"action", "render"},
                  {"outro", std::move(*outro)},
                  {"scenes", std::move(*scenes)},
                  {"sessionId", std::move(*session_id)},
                  {"sources", std::move(*sources)},
                  {"template", std::move(*template_id)}};
  co_return co_await sidecar::run_sidecar(app, std::move(request), kRenderPlanLimit);
}

}  // namespace storyreel::commands
