#pragma once
#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "host/core/app_handle.hpp"
#include "host/core/result.hpp"

namespace storyreel {

// Removes a session's workspace with everything in it; null when done or
// when there was nothing to remove.
asio::awaitable<Result<nlohmann::json>> cleanup_session(AppHandle& app, const nlohmann::json& args);

}  // namespace storyreel
