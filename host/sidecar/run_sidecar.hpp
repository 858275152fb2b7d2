#pragma once
#include <asio/awaitable.hpp>
#include <chrono>
#include <nlohmann/json.hpp>

#include "host/core/app_handle.hpp"
#include "host/core/result.hpp"

namespace storyreel::sidecar {

// Runs one sidecar process for one request and yields the data of its
// successful answer or one failure text.
asio::awaitable<Result<nlohmann::json>> run_sidecar(AppHandle& app, nlohmann::json request,
                                                    std::chrono::milliseconds limit);

}  // namespace storyreel::sidecar
