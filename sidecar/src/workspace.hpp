#pragma once
// Session IDs and the folder each session keeps its files in.
#include <filesystem>
#include <string>
#include <string_view>

#include "host/core/result.hpp"

namespace storyreel::sidecar {

bool valid_session_id(std::string_view id);
std::string new_session_id();  // a version-4 UUID
std::filesystem::path workspace_root();  // <temp>/storyreel, read anew each time
// Fails with "Invalid session ID"; touches nothing on disk.
Result<std::filesystem::path> session_dir(std::string_view id);
// A new, unique file name in the workspace: prefix + counter-free random part + ext.
std::filesystem::path unique_file(const std::filesystem::path& dir, std::string_view prefix, std::string_view ext);

}  // namespace storyreel::sidecar
