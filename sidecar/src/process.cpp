/*
 * Finds helper programs on PATH and runs them without a shell under a time limit. run_program
 * starts the child in its own process group, with stdin from a file or /dev/null, stdout sent to
 * /dev/null and stderr fed through a pipe. It then polls the child's exit and the pipe in turn,
 * keeping only the newest 600 bytes of stderr. On overrun the whole group is killed and reaped,
 * and the call fails with the exact text "timed out", which run_local in speech matches on.
 */
#include "sidecar/src/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace storyreel::sidecar {

std::filesystem::path find_program(const std::string& name) {
  // A name containing a slash is checked as given and never searched; an empty result means not
  // found or not executable.
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    if (!dir.empty()) {
      auto cand = std::filesystem::path(dir) / name;
      if (access(cand.c_str(), X_OK) == 0) return cand;
    }
    start = end + 1;
  }
  return {};
}

Result<ProgramRun> run_program(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                               const std::filesystem::path& stdin_file) {
  if (argv.empty()) return fail("no program");
  int err_pipe[2];
  // Both ends are close-on-exec, so the child keeps only the copy duplicated onto its stderr; the
  // parent closes its write end after spawning so reads reach end-of-file once no process holds
  // it.
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, stdin_file.empty() ? "/dev/null" : stdin_file.c_str(), O_RDONLY, 0);
  // Our standard output is the protocol channel: nothing else may reach it.
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // We ignore SIGPIPE for our own pipes; the helper gets the default back.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // A new group led by the child lets the timeout kill, sent to the negative pid, reach whatever
  // the child started too.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  close(err_pipe[1]);
  if (rc != 0) {
    close(err_pipe[0]);
    return fail(std::string(std::strerror(rc)));
  }
  ProgramRun run;
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool open = true;
  bool timed_out = false;
  for (;;) {
    int status = 0;
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      // A death by signal maps to 128 plus the signal number, so SIGKILL gives 137.
      run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      timed_out = true;
      break;
    }
    if (open) {
      pollfd pfd{err_pipe[0], POLLIN, 0};
      // Each pass waits at most 20 ms for stderr, so exit and deadline are checked about that
      // often; after end-of-file the loop sleeps 10 ms instead.
      if (poll(&pfd, 1, 20) > 0) {
        char buf[512];
        ssize_t n = read(err_pipe[0], buf, sizeof buf);
        if (n <= 0) {
          open = false;
        } else {
          run.stderr_tail.append(buf, static_cast<size_t>(n));
          if (run.stderr_tail.size() > 600) run.stderr_tail.erase(0, run.stderr_tail.size() - 600);
        }
      }
    } else {
      usleep(10000);
    }
  }
  close(err_pipe[0]);
  if (timed_out) return fail("timed out");
  return run;
}

}  // namespace storyreel::sidecar
