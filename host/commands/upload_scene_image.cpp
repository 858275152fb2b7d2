/*
 * Checks a user-picked image path and its extension and makes sure the session folder exists. It
 * then copies the file there under a name made from the current time in nanoseconds and answers a
 * JSON object describing the copy. Folder creation and copying go through run_blocking on the
 * blocking executor, so the coroutine waits for them instead of doing file I/O itself.
 */
#include "host/commands/upload_scene_image.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>

#include "host/commands/args.hpp"
#include "host/shell/http.hpp"
#include "host/shell/runtime.hpp"
#include "host/workspace.hpp"

namespace storyreel::commands {

namespace fs = std::filesystem;
using nlohmann::json;

// Only '/' counts as a separator. "a/b.tar.GZ" gives "GZ", ".bashrc" gives none because its dot is
// at 0, and "a." gives an empty extension, which later fails the accepted list. ".." needs its own
// test because rfind finds its dot at 1.
std::optional<std::string> file_extension(std::string_view path) {
  auto slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
  std::string_view ext = name.substr(dot + 1);
  // Text that changes when converted to valid UTF-8 was not valid UTF-8, so it is refused.
  if (shell::to_valid_utf8(ext) != ext) return std::nullopt;
  return std::string(ext);
}

asio::awaitable<Result<json>> upload_scene_image(AppHandle& app, const json& args) {
  auto session_id = string_arg(args, "upload_scene_image", "sessionId");
  if (!session_id) co_return fail(session_id.error());
  auto source = string_arg(args, "upload_scene_image", "path");
  if (!source) co_return fail(source.error());

  // The file is judged before the session, and nothing is written before
  // every check has passed.
  std::error_code ec;
  // fs::status follows symbolic links, so a link to a regular file is accepted.
  auto status = fs::status(*source, ec);
  if (ec || !fs::is_regular_file(status)) co_return fail("Selected image does not exist");

  auto ext = file_extension(*source);
  if (!ext) co_return fail("Selected file has no extension");
  // Only ASCII letters are lowered, so "PNG" and "Jpg" match while other bytes stay as they are.
  for (char& c : *ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  static constexpr std::array<std::string_view, 5> accepted{"jpg", "jpeg", "png", "webp", "gif"};
  if (std::find(accepted.begin(), accepted.end(), *ext) == accepted.end())
    co_return fail("Please choose a JPG, PNG, WebP, or GIF image");

  auto dir = session_dir(*session_id);
  if (!dir) co_return fail(dir.error());

  auto make_dir = [dir = *dir]() -> Result<void> {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(ec.message());
    return {};
  };
  // create_directories also succeeds when the folder already exists.
  auto made = co_await shell::run_blocking(app.blocking, std::move(make_dir));
  if (!made) co_return fail(made.error());

  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A negative count would put a '-' into the file name and assetId.
  if (nanos < 0) co_return fail("System clock is set before 1970");
  std::string n = std::to_string(nanos);
  // The nanosecond stamp keeps names apart; with overwrite_existing, a file with the same name
  // would be replaced.
  fs::path dest = *dir / ("upload-" + n + "." + *ext);

  auto copy = [from = fs::path(*source), dest]() -> Result<void> {
    std::error_code ec;
    fs::copy_file(from, dest, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail(ec.message());
    return {};
  };
  auto copied = co_await shell::run_blocking(app.blocking, std::move(copy));
  if (!copied) co_return fail(copied.error());

  json image = json::object();
  // The same stamp in the file name serves as the asset id.
  image["assetId"] = n;
  image["query"] = "Uploaded by user";
  image["sourceUrl"] = "";
  // The path is converted to valid UTF-8 so it can go into the JSON answer as text.
  image["url"] = shell::to_valid_utf8(dest.string());
  co_return image;
}

}  // namespace storyreel::commands
