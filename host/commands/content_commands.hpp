#pragma once
// The three content commands: check their arguments, then hand one request
// to the sidecar bridge with a time limit of their own.
#include <asio/awaitable.hpp>
#include <chrono>
#include <nlohmann/json.hpp>

#include "host/core/app_handle.hpp"
#include "host/core/result.hpp"

namespace storyreel::commands {

inline constexpr std::chrono::seconds kPreviewLimit{600};
inline constexpr std::chrono::seconds kImageSearchLimit{180};
inline constexpr std::chrono::seconds kRenderPlanLimit{900};

asio::awaitable<Result<nlohmann::json>> create_preview(AppHandle& app, const nlohmann::json& args);
asio::awaitable<Result<nlohmann::json>> search_scene_images(AppHandle& app, const nlohmann::json& args);
asio::awaitable<Result<nlohmann::json>> create_render_plan(AppHandle& app, const nlohmann::json& args);

}  // namespace storyreel::commands
