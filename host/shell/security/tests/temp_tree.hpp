/*
 * Creates a uniquely named folder under the system temp directory for a single test and deletes it
 * with all its contents when the TempTree is destroyed; file, dir and link take paths relative to
 * it and create the parent folders first.
 */
#pragma once
// A throwaway folder tree per test, removed afterwards.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace storyreel::security::testing {

struct TempTree {
  std::filesystem::path root;
  TempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "storyreel-sec-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, hence the mutable string; canonical resolves any link
    // in the temp path, so paths built from root already equal the resolved paths that check
    // returns.
    root = std::filesystem::canonical(::mkdtemp(pattern.data()));
  }
  ~TempTree() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path file(const std::string& rel, const std::string& content = "x") const {
    auto p = root / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::filesystem::path dir(const std::string& rel) const {
    std::filesystem::create_directories(root / rel);
    return root / rel;
  }
  void link(const std::string& rel, const std::filesystem::path& target) const {
    std::filesystem::create_directories((root / rel).parent_path());
    std::filesystem::create_symlink(target, root / rel);
  }
};

inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace storyreel::security::testing
