#pragma once
// The answer of the `asset` scheme: local files inside the asset scope, with
// byte ranges for media. The platform layer only copies this onto the wire.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/shell/security/path_scope.hpp"

namespace storyreel::security {

struct AssetResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
  std::string body;

  const std::string* header(std::string_view name) const;
};

// `uri_path` is the request path as the web view gives it ("/" followed by the
// percent-encoded local path); `range` the Range header if there was one.
// Every answer names `page_origin` in Access-Control-Allow-Origin.
AssetResponse serve_asset(std::string_view uri_path, std::optional<std::string_view> range,
                          const Scope& scope, std::string_view page_origin);

// From the leading bytes where they tell, else from the extension.
std::string content_type_for(const std::filesystem::path& path, std::string_view head);

}  // namespace storyreel::security
