/*
 * TempDirTest makes a fresh folder under /tmp in SetUp, points TMPDIR at it so every workspace
 * path lands inside, and wires the AppHandle to the runtime's worker and blocking executors.
 * TearDown puts TMPDIR back and deletes the folder. call spawns dispatch on the workers and blocks
 * on its future, so a test reads each command's result as a plain value.
 */
#pragma once
// Shared by the host's command tests: a run time, an AppHandle, a private
// TMPDIR per test, and a way to run one command to its end.
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "host/core/app_handle.hpp"
#include "host/dispatcher.hpp"
#include "host/shell/runtime.hpp"

namespace storyreel::test {

namespace fs = std::filesystem;

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/storyreel-host-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    temp_ = tmpl;
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
    // The third argument 1 overwrites any TMPDIR already set; the old value was saved just above.
    setenv("TMPDIR", temp_.c_str(), 1);
    app_.workers = runtime_.workers();
    app_.blocking = runtime_.blocking();
  }
  void TearDown() override {
    // An empty saved value is treated as "was unset", so TMPDIR is removed rather than set to
    // empty.
    if (old_tmpdir_.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    std::error_code ec;
    // Owner permissions are added back first so remove_all is not stopped by folders that lost
    // them; errors are ignored.
    fs::permissions(temp_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(temp_, ec);
  }

  Result<nlohmann::json> call(std::string name, nlohmann::json args) {
    // get() blocks the test thread until the dispatched coroutine has finished on the worker pool.
    return asio::co_spawn(app_.workers, dispatch(app_, std::move(name), std::move(args)), asio::use_future).get();
  }

  // Parent folders are created first; the returned absolute path can be passed straight to a
  // command.
  fs::path write_file(const fs::path& relative, std::string_view content = "img") {
    fs::path p = temp_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  fs::path workspaces() const { return temp_ / "storyreel"; }

  fs::path temp_;
  std::string old_tmpdir_;
  shell::Runtime runtime_;
  AppHandle app_;
};

}  // namespace storyreel::test
