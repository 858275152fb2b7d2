#pragma once
// Serving the compiled-in page: path -> Brotli-compressed bytes -> answer.
#include <span>
#include <string>
#include <string_view>

#include "host/core/result.hpp"
#include "host/shell/app_context.hpp"
#include "host/shell/http.hpp"

namespace storyreel::shell {

// Serves raw_path (still percent-encoded) from the table: drops one trailing
// '/', decodes, drops the leading '/', then tries the path, path.html,
// path/index.html and index.html. 404 only when even index.html is missing.
Response serve_asset(std::span<const AssetFile> table, std::string_view raw_path);

// The table key the path resolves to, or empty when nothing matches.
std::string resolve_asset_path(std::span<const AssetFile> table, std::string_view raw_path);

// From the leading bytes when they identify a known type, else from the
// extension.
std::string content_type_for(std::string_view path, std::span<const std::uint8_t> bytes);

Result<Bytes> brotli_decompress(std::span<const std::uint8_t> compressed);

}  // namespace storyreel::shell
