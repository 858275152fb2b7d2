/*
 * Implements the session ID rule and workspace paths; session_dir checks the rule, then joins the
 * current temp directory, storyreel and the ID.
 */
#include "host/workspace.hpp"

namespace storyreel {

bool is_valid_session_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id) {
    // Any byte above 0x7F falls outside every range, so non-ASCII text is refused.
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

Result<std::filesystem::path> workspace_root() {
  std::error_code ec;
  auto temp = std::filesystem::temp_directory_path(ec);
  if (ec) return fail(ec.message());
  return temp / "storyreel";
}

Result<std::filesystem::path> session_dir(std::string_view id) {
  if (!is_valid_session_id(id)) return fail(std::string(kInvalidSessionId));
  auto root = workspace_root();
  if (!root) return fail(root.error());
  return *root / std::string(id);
}

}  // namespace storyreel
