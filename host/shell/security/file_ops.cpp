/*
 * Carries out the page's file operations by name. call dispatches on the operation and passes each
 * path argument through allowed, which returns the file scope's resolved path, then answers with
 * JSON or raw bytes. open and read_text_file_lines keep a Handle in handles_ under a fresh rid;
 * write and read_text_file_lines_next look it up with find, and close erases it. mutex_ guards
 * only the map, while each Handle's own mutex serialises use of its descriptor or stream. find
 * hands out a shared_ptr, so a handle closed during a call lives until that call ends.
 */
#include "host/shell/security/file_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using nlohmann::json;

namespace storyreel::security {

namespace {
// add refuses a new handle while this many are open. Closing one frees a slot, though rids keep
// counting up.
constexpr std::size_t max_handles = 256;

std::string os_error(int err = errno) { return std::strerror(err); }

// A write interrupted by a signal or cut short is resumed, not reported as done.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads a boolean option. A missing key, a non-object, or a non-boolean value such as the string
// "true" gives the fallback.
bool flag(const json& options, const char* key, bool fallback = false) {
  if (!options.is_object()) return fallback;
  auto it = options.find(key);
  return it != options.end() && it->is_boolean() ? it->get<bool>() : fallback;
}
}  // namespace

struct FileFacility::Handle {
  int fd = -1;                           // for `open`
  std::unique_ptr<std::ifstream> lines;  // for `read_text_file_lines`
  std::mutex mutex;
  // The descriptor closes only when the last shared_ptr drops: after close has erased it and any
  // call still using it has returned.
  ~Handle() {
    if (fd >= 0) ::close(fd);
  }
};

FileFacility::~FileFacility() = default;

Result<fs::path> FileFacility::allowed(const json& args, const char* key) const {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return fail(std::string("Missing argument ") + key);
  auto text = it->get<std::string>();
  auto resolved = scope_.check(fs::path(text));
  if (!resolved) return fail("Access to " + text + " is not allowed");
  return *resolved;
}

Result<std::uint32_t> FileFacility::add(std::unique_ptr<Handle> handle) {
  std::lock_guard lock(mutex_);
  if (handles_.size() >= max_handles) return fail("Too many open files");
  std::uint32_t rid = next_rid_++;
  handles_.emplace(rid, std::move(handle));
  return rid;
}

Result<std::shared_ptr<FileFacility::Handle>> FileFacility::find(const json& args) {
  auto it = args.find("rid");
  // The rid must be a non-negative JSON integer; a string "3" is refused.
  if (it == args.end() || !it->is_number_unsigned()) return fail("Missing argument rid");
  std::lock_guard lock(mutex_);
  auto h = handles_.find(it->get<std::uint32_t>());
  if (h == handles_.end()) return fail("Unknown resource handle");
  return h->second;
}

Result<void> FileFacility::close(std::uint32_t rid) {
  std::lock_guard lock(mutex_);
  if (handles_.erase(rid) == 0) return fail("Unknown resource handle");
  return {};
}

Result<void> FileFacility::write_file(const fs::path& path, std::string_view bytes) {
  fs::path dir = path.parent_path();
  std::random_device rd;
  // The temporary sits beside the target, so the final rename stays within one directory and
  // replaces the target in one step. O_EXCL makes a clash with an existing file fail instead of
  // reusing it.
  fs::path temp = dir / ("." + path.filename().string() + "." + std::to_string(rd()) + ".part");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error());
  struct stat old {};
  // A replaced file keeps its permission bits; a new one gets 0666 less the umask.
  if (::stat(path.c_str(), &old) == 0) ::fchmod(fd, old.st_mode & 07777);
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  // errno is taken before close so the first failure is the one reported. On any failure the
  // temporary is unlinked, leaving the old file as it was.
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return fail(os_error(err));
  }
  return {};
}

Result<FileAnswer> FileFacility::call(std::string_view op, const json& args_in, std::string_view body) {
  const json args = args_in.is_object() ? args_in : json::object();
  // A non-object argument counts as no arguments, and options default to an empty object, so every
  // flag falls back.
  const json options = args.contains("options") ? args["options"] : json::object();
  std::error_code ec;

  if (op == "exists") {
    auto path = allowed(args);
    if (!path) return fail(path.error());
    // A stat error reads as false rather than as a failure.
    return FileAnswer{fs::exists(*path, ec), {}};
  }
  if (op == "read_dir") {
    auto path = allowed(args);
    if (!path) return fail(path.error());
    json entries = json::array();
    for (fs::directory_iterator it(*path, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e;
      // Per-entry errors go to e and leave that flag false instead of ending the listing.
      entries.push_back({{"isDirectory", it->is_directory(e)},
                         {"isFile", it->is_regular_file(e)},
                         {"isSymlink", it->is_symlink(e)},
                         {"name", it->path().filename().string()}});
    }
    if (ec) return fail(ec.message());
    return FileAnswer{entries, {}};
  }
  if (op == "read_file" || op == "read_text_file") {
    auto path = allowed(args);
    if (!path) return fail(path.error());
    std::ifstream in(*path, std::ios::binary);
    if (!in) return fail(os_error());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail(os_error());
    if (op == "read_file") return FileAnswer{nullptr, std::move(bytes)};
    return FileAnswer{std::move(bytes), {}};
  }
  if (op == "read_text_file_lines") {
    auto path = allowed(args);
    if (!path) return fail(path.error());
    auto handle = std::make_unique<Handle>();
    handle->lines = std::make_unique<std::ifstream>(*path, std::ios::binary);
    if (!*handle->lines) return fail(os_error());
    auto rid = add(std::move(handle));
    if (!rid) return fail(rid.error());
    return FileAnswer{json{{"rid", *rid}}, {}};
  }
  if (op == "read_text_file_lines_next") {
    auto handle = find(args);
    if (!handle) return fail(handle.error());
    std::lock_guard lock((*handle)->mutex);
    if (!(*handle)->lines) return fail("Not a line reader");
    std::string line;
    // Lines split on '\n', and a trailing '\r' is dropped below so CRLF files give the same lines.
    // The end reads as done with a null line, and the handle stays open until closed.
    if (!std::getline(*(*handle)->lines, line)) return FileAnswer{json{{"done", true}, {"line", nullptr}}, {}};
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return FileAnswer{json{{"done", false}, {"line", line}}, {}};
  }
  if (op == "mkdir") {
    auto path = allowed(args);
    if (!path) return fail(path.error());
    // The recursive flag may come from options or from the arguments themselves.
    if (flag(options, "recursive") || flag(args, "recursive"))
      fs::create_directories(*path, ec);
    else
      fs::create_directory(*path, ec);
    if (ec) return fail(ec.message());
    return FileAnswer{nullptr, {}};
  }
  if (op == "open") {
    auto path = allowed(args);
    if (!path) return fail(path.error());
    bool read = flag(options, "read", true), write = flag(options, "write"), append = flag(options, "append");
    int flags = O_CLOEXEC;
    // read defaults to true, so {"write": true} opens read-write; only an explicit read false
    // gives write-only.
    if (append || write) flags |= read ? O_RDWR : O_WRONLY;
    else flags |= O_RDONLY;
    if (append) flags |= O_APPEND;
    if (flag(options, "truncate")) flags |= O_TRUNC;
    // createNew wins over create and makes the open fail when the file exists.
    if (flag(options, "createNew")) flags |= O_CREAT | O_EXCL;
    else if (flag(options, "create")) flags |= O_CREAT;
    auto handle = std::make_unique<Handle>();
    handle->fd = ::open(path->c_str(), flags, 0666);
    if (handle->fd < 0) return fail(os_error());
    auto rid = add(std::move(handle));
    if (!rid) return fail(rid.error());
    return FileAnswer{json{{"rid", *rid}}, {}};
  }
  if (op == "write") {
    auto handle = find(args);
    if (!handle) return fail(handle.error());
    std::lock_guard lock((*handle)->mutex);
    if ((*handle)->fd < 0) return fail("Not an open file");
    if (!write_all((*handle)->fd, body)) return fail(os_error());
    return FileAnswer{json(body.size()), {}};
  }
  if (op == "write_file") {
    auto path = allowed(args);
    if (!path) return fail(path.error());
    if (flag(options, "append") || flag(args, "append")) {
      // Appending writes in place without a temporary file, so a failure part way leaves a partly
      // extended file.
      int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
      if (fd < 0) return fail(os_error());
      bool ok = write_all(fd, body);
      int err = errno;
      // A close failure is reported only when the writes succeeded, and it uses close's errno.
      if (::close(fd) != 0 && ok) return fail(os_error());
      if (!ok) return fail(os_error(err));
      return FileAnswer{nullptr, {}};
    }
    auto written = write_file(*path, body);
    if (!written) return fail(written.error());
    return FileAnswer{nullptr, {}};
  }
  return fail("File operation " + std::string(op) + " is not supported on this platform");
}

}  // namespace storyreel::security
