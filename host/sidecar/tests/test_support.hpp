#pragma once
// Shared helpers for the process tests: a temporary folder per test, and a
// check that no child process of ours remains (zombies included).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace storyreel::testing {

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "storyreel-bridge-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

// Direct children of this test process, from every thread.
inline std::vector<pid_t> child_processes() {
  std::vector<pid_t> out;
  for (auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    pid_t pid;
    while (in >> pid) out.push_back(pid);
  }
  return out;
}

// Children are reaped by the facility's threads shortly after a call ends.
inline std::vector<pid_t> remaining_children(std::chrono::milliseconds patience = std::chrono::seconds(5)) {
  auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    auto children = child_processes();
    if (children.empty() || std::chrono::steady_clock::now() > until) return children;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// True while a process with this pid runs. An orphan that was killed may
// stay a zombie of whatever adopted it; that is not ours to reap.
inline bool process_running(pid_t pid) {
  std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

inline bool gone_soon(pid_t pid, std::chrono::milliseconds patience = std::chrono::seconds(5)) {
  auto until = std::chrono::steady_clock::now() + patience;
  while (process_running(pid)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline pid_t read_pid(const std::filesystem::path& path) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!std::filesystem::exists(path) || read_text(path).empty()) {
    if (std::chrono::steady_clock::now() > until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return static_cast<pid_t>(std::stol(read_text(path)));
}

// Puts the fake command shell first on PATH for this process.
inline void use_fake_shell() {
  static const bool done = [] {
    std::string path = std::string(STORYREEL_FIXTURES) + "/bin:" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    ::setenv("PATH", path.c_str(), 1);
    return true;
  }();
  (void)done;
}

}  // namespace storyreel::testing
