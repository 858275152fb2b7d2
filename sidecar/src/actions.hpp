#pragma once
// The three jobs the host asks for; each yields its record or one failure text.
#include <nlohmann/json.hpp>

#include "host/core/result.hpp"
#include "sidecar/src/host_channel.hpp"
#include "sidecar/src/settings.hpp"

namespace storyreel::sidecar {

Result<nlohmann::json> make_preview(const Settings& settings, const nlohmann::json& request);
Result<nlohmann::json> search_images(const Settings& settings, const nlohmann::json& request);
Result<nlohmann::json> make_render_plan(const Settings& settings, HostChannel& host, const nlohmann::json& request);

// Reads the request line and answers it; returns the SidecarResponse object.
nlohmann::json handle_request_line(const std::string& line, HostChannel& host, const EnvLookup& env);

}  // namespace storyreel::sidecar
