#include "host/cleanup_session.hpp"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "host/commands/args.hpp"
#include "host/shell/runtime.hpp"
#include "host/workspace.hpp"

namespace storyreel {

namespace fs = std::filesystem;

asio::awaitable<Result<nlohmann::json>> cleanup_session(AppHandle& app, const nlohmann::json& args) {
  auto session_id = commands::string_arg(args, "cleanup_session", "sessionId");
  if (!session_id) co_return fail(session_id.error());
  auto dir = session_dir(*session_id);
  if (!dir) co_return fail(dir.error());

  std::error_code ec;
  if (!fs::exists(fs::status(*dir, ec)) || ec) co_return nullptr;  // nothing to remove

  auto remove = [dir = *dir]() -> Result<void> {
    std::error_code ec;
    auto own = fs::symlink_status(dir, ec);
    if (ec) return fail(ec.message());
    // A plain file where the folder should be is not a workspace: leave it
    // and say so, rather than deleting something we did not make.
    if (!fs::is_directory(own) && !fs::is_symlink(own))
      return fail(std::make_error_code(std::errc::not_a_directory).message());
    // remove_all deletes links inside as links and never follows them.
    fs::remove_all(dir, ec);
    if (ec) return fail(ec.message());
    return {};
  };
  auto removed = co_await shell::run_blocking(app.blocking, std::move(remove));
  if (!removed) co_return fail(removed.error());
  co_return nullptr;
}

}  // namespace storyreel
