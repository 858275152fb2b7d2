#pragma once
// The file facility: the page's file operations, each confined to the file
// scope (the app's own folders and what the user picked in dialogs).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "host/core/result.hpp"
#include "host/shell/security/path_scope.hpp"

namespace storyreel::security {

struct FileAnswer {
  nlohmann::json json;               // the answer, unless...
  std::optional<std::string> bytes;  // ...the answer is raw file content
};

class FileFacility {
 public:
  explicit FileFacility(const Scope& scope) : scope_(scope) {}
  ~FileFacility();
  FileFacility(const FileFacility&) = delete;
  FileFacility& operator=(const FileFacility&) = delete;

  // `op` is the operation's own name (`write_file`, `exists`, ...); `args` its
  // JSON arguments (query parameters included); `body` the raw request body
  // for the operations that write bytes. Blocking: run it off the main thread.
  Result<FileAnswer> call(std::string_view op, const nlohmann::json& args, std::string_view body);

  // Closes a handle from `open` or `read_text_file_lines` (the grant's
  // resource close).
  Result<void> close(std::uint32_t rid);

  // Writes all of `bytes` to `path`, creating or replacing it. The old file
  // stays intact until the new one is complete.
  Result<void> write_file(const std::filesystem::path& path, std::string_view bytes);

 private:
  struct Handle;
  Result<std::filesystem::path> allowed(const nlohmann::json& args, const char* key = "path") const;
  Result<std::uint32_t> add(std::unique_ptr<Handle> handle);
  Result<std::shared_ptr<Handle>> find(const nlohmann::json& args);

  const Scope& scope_;
  std::mutex mutex_;  // handles are used from several blocking-pool threads
  std::map<std::uint32_t, std::shared_ptr<Handle>> handles_;
  std::uint32_t next_rid_ = 1;
};

}  // namespace storyreel::security
