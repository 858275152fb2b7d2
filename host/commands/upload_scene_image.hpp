#pragma once
// Copies an image the user picked into the session workspace as
// upload-<nanoseconds since 1970>.<ext> and answers the SceneImage for it.
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/app_handle.hpp"
#include "host/core/result.hpp"

namespace storyreel::commands {

// The text after the last '.' of the path's file name; none when the name has
// no '.', starts with its only '.', or the extension is not valid UTF-8.
std::optional<std::string> file_extension(std::string_view path);

asio::awaitable<Result<nlohmann::json>> upload_scene_image(AppHandle& app, const nlohmann::json& args);

}  // namespace storyreel::commands
