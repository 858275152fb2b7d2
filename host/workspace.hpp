#pragma once
// Session workspaces: <system temp dir>/storyreel/<session ID>.
#include <filesystem>
#include <string_view>

#include "host/core/result.hpp"

namespace storyreel {

inline constexpr std::string_view kInvalidSessionId = "Invalid session ID";

// 1 to 64 bytes, each A-Z, a-z, 0-9 or '-': always one plain path component.
bool is_valid_session_id(std::string_view id);

// The folder that holds every workspace; the temp dir is read anew each call.
Result<std::filesystem::path> workspace_root();

// Checks the rule (before reading the temp dir) and yields the workspace
// path; touches nothing on disk.
Result<std::filesystem::path> session_dir(std::string_view id);

}  // namespace storyreel
