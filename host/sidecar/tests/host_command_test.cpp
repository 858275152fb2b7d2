/*
 * Runs single shell commands through run_host_command on a private thread pool and checks the
 * CommandResult each produces, compared as compact JSON whose keys come out in sorted order. The
 * cases cover exit codes and signals, byte-exact id copying, the 8000-byte command bound checked
 * before anything starts, the 1 MiB bound summed over stdout and stderr, a shell that cannot be
 * found, and the thirty-second timeout. Several tests end by expecting no child process left
 * behind.
 */
#include "host/sidecar/host_command.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>

#include "host/shell/linux/process.hpp"
#include "host/sidecar/tests/test_support.hpp"

namespace storyreel::sidecar {
namespace {

using namespace storyreel::testing;
using nlohmann::json;

// Each call builds its own two-thread pool and process facility, so runs share no state; get
// blocks until the coroutine has finished, and both are destroyed when run returns.
CommandResult run(std::string command, std::string id = "c1") {
  use_fake_shell();
  asio::thread_pool pool(2);
  shell::ProcessFacility facility;
  AppHandle app{pool.get_executor(), pool.get_executor(), &facility, {}};
  RunCommandRequest request{std::move(command), std::move(id), "run_command"};
  return asio::co_spawn(pool, run_host_command(app, request), asio::use_future).get();
}

// Writes out_bytes of 'a' to stdout and err_bytes of 'b' to stderr by turning zero bytes into
// letters, so the sizes are exact: mib_command(600000, 448576) totals 1048576 bytes.
std::string mib_command(std::size_t out_bytes, std::size_t err_bytes) {
  return "head -c " + std::to_string(out_bytes) + " /dev/zero | tr '\\0' a; head -c " + std::to_string(err_bytes) +
         " /dev/zero | tr '\\0' b >&2";
}

TEST(HostCommand, ReportsOutputAndExitCodes) {
  struct Case {
    std::string command;
    std::string expected;  // the CommandResult as compact JSON
  };
  // A failing exit puts its code both in exitCode and in the error text, and output written before
  // the failure is still returned.
  const std::vector<Case> cases = {
      {"echo out; echo warn >&2",
       R"({"error":null,"exitCode":0,"id":"c1","ok":true,"stderr":"warn\n","stdout":"out\n","type":"command_result"})"},
      {"echo partial; exit 1",
       R"j({"error":"Command exited with code Some(1)","exitCode":1,"id":"c1","ok":false,"stderr":"","stdout":"partial\n","type":"command_result"})j"},
      {"exit 255",
       R"j({"error":"Command exited with code Some(255)","exitCode":255,"id":"c1","ok":false,"stderr":"","stdout":"","type":"command_result"})j"},
      // Ended by a signal: no exit code.
      {"echo before; kill -9 $$",
       R"({"error":"Command exited with code None","exitCode":null,"id":"c1","ok":false,"stderr":"","stdout":"before\n","type":"command_result"})"},
      // Bytes that are not UTF-8 (a legacy code page) become U+FFFD; a
      // sequence split between two writes still decodes.
      {"printf 'a\\377b\\340\\200c'; printf '\\303'; sleep 0.1; printf '\\251'",
       "{\"error\":null,\"exitCode\":0,\"id\":\"c1\",\"ok\":true,\"stderr\":\"\",\"stdout\":\"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\xEF\xBF\xBD"
       "c\xC3\xA9\",\"type\":\"command_result\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(run(c.command).to_json().dump(), c.expected);
  }
  EXPECT_TRUE(remaining_children().empty());
}

TEST(HostCommand, CopiesTheIdUnchanged) {
  // The same id must come back both for a command that runs and for a blank one that is refused
  // before starting.
  for (std::string id : {"", "c-\xC3\xA9\xE2\x80\xA6\xF0\x9F\x98\x80", "  spaced  "}) {
    EXPECT_EQ(run("true", id).id, id);
    EXPECT_EQ(run(" ", id).id, id);
  }
}

TEST(HostCommand, ChecksTheCommandSizeBeforeStartingAnything) {
  TempDir dir;
  const std::string marker = (dir.path / "ran").string();
  const std::string touch = "touch '" + marker + "'";
  const std::vector<std::string> refused = {
      "",
      " \t\r\n",
      "\xE3\x80\x80\xE3\x80\x80",
      touch + std::string(8001 - touch.size(), ' '),
      // 8001 bytes in 2667 characters.
      [] {
        std::string s;
        for (int i = 0; i < 2667; ++i) s += "\xE2\x80\xA6";
        return s;
      }(),
  };
  // Every refused command gets the same text and empty streams; the marker file, which only the
  // padded touch command would create, must stay absent, showing none of them reached the shell.
  for (const auto& command : refused) {
    auto result = run(command);
    EXPECT_EQ(result.to_json().dump(),
              R"({"error":"Command must contain 1 to 8000 bytes","exitCode":null,"id":"c1","ok":false,"stderr":"","stdout":"","type":"command_result"})");
  }
  EXPECT_FALSE(std::filesystem::exists(marker));

  // The command text reaches the shell unchanged, spaces and all.
  const std::string log = (dir.path / "command").string();
  ::setenv("FAKE_PWSH_COMMAND_LOG", log.c_str(), 1);
  for (std::size_t size : {7990u, 8000u}) {
    // Spaces pad the command to its exact size, 9 + 7988 + 3 bytes for 8000, the largest size
    // accepted.
    std::string command = "   echo x" + std::string(size - 9 - 3, ' ') + "   ";
    ASSERT_EQ(command.size(), size);
    EXPECT_TRUE(run(command).ok);
    EXPECT_EQ(read_text(log), command);
  }
  ::unsetenv("FAKE_PWSH_COMMAND_LOG");
}

TEST(HostCommand, BoundsOutputAtOneMebibyteOverBothStreams) {
  auto exact = run(mib_command(600000, 1048576 - 600000));
  EXPECT_TRUE(exact.ok) << exact.error.value_or("");
  EXPECT_EQ(exact.stdout_text.size() + exact.stderr_text.size(), 1048576u);

  // One byte past the bound fails the whole call and discards both streams; the trailing sleep
  // keeps the shell alive after the overflow, yet no child may remain once the call returns.
  auto over = run(mib_command(600000, 1048576 - 600000 + 1) + "; sleep 30");
  EXPECT_EQ(over.to_json().dump(),
            R"({"error":"Command output exceeds 1 MiB","exitCode":null,"id":"c1","ok":false,"stderr":"","stdout":"","type":"command_result"})");
  EXPECT_TRUE(remaining_children().empty());
}

TEST(HostCommand, ReportsAShellThatCannotStart) {
  TempDir empty;
  std::string saved = std::getenv("PATH");
  use_fake_shell();
  // PATH as left by use_fake_shell is kept, then replaced by an empty directory so the shell
  // lookup fails, and put back once the call is done.
  std::string path = std::getenv("PATH");
  ::setenv("PATH", empty.path.c_str(), 1);
  asio::thread_pool pool(1);
  shell::ProcessFacility facility;
  AppHandle app{pool.get_executor(), pool.get_executor(), &facility, {}};
  auto result =
      asio::co_spawn(pool, run_host_command(app, {"echo hi", "c9", "run_command"}), asio::use_future).get();
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(result.to_json().dump(),
            R"({"error":"Failed to start pwsh: No such file or directory","exitCode":null,"id":"c9","ok":false,"stderr":"","stdout":"","type":"command_result"})");
}

TEST(HostCommand, SlowCommandIsStoppedAfterThirtySeconds) {
  TempDir dir;
  const std::string pid_file = (dir.path / "sleeper").string();
  auto started = std::chrono::steady_clock::now();
  // The shell backgrounds a forty-second sleep, records its process id and waits for it, so only
  // the timeout can end the call; the output printed before it is dropped from the result.
  auto result = run("echo early; sleep 40 & echo $! > '" + pid_file + "'; wait");
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.to_json().dump(),
            R"({"error":"Command timed out after 30 seconds","exitCode":null,"id":"c1","ok":false,"stderr":"","stdout":"","type":"command_result"})");
  EXPECT_GE(took, std::chrono::seconds(30));
  // The shell and the sleep it started are both gone.
  EXPECT_TRUE(remaining_children().empty());
  EXPECT_TRUE(gone_soon(read_pid(pid_file)));
}

}  // namespace
}  // namespace storyreel::sidecar
