#pragma once
// Child-process facility: starts programs with piped standard streams and
// reports what happens to each one as an ordered stream of events.
//
// Every process gets one thread of its own that polls its stdout and stderr
// pipes and its pidfd, so the events come in the order they happened, every
// byte the process wrote before it ended arrives before its termination
// event, and the process is always reaped (no zombie). Each process leads a
// process group of its own; a kill takes the whole group, so helpers it
// started do not outlive it.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/result.hpp"
#include "host/shell/facility.hpp"

namespace storyreel::shell {

struct ProcessEvent {
  enum class Kind { stdout_chunk, stderr_chunk, error, terminated, end };
  Kind kind = Kind::end;
  std::string bytes;                      // a chunk as read, or the error text
  std::optional<std::int32_t> exit_code;  // terminated: absent when a signal ended it
};

namespace detail {
struct ProcessState;
struct EventChannel;
}  // namespace detail

// How a wait for an event or a write ended.
enum class WaitEnd { done, deadline, cancelled };

// The events of one process. Dropping it stops delivery; the process is still
// reaped in the background.
class ProcessEvents {
 public:
  struct Next {
    WaitEnd end = WaitEnd::done;
    ProcessEvent event;  // when end == done
  };

  ProcessEvents(ProcessEvents&&) noexcept;
  ProcessEvents& operator=(ProcessEvents&&) = delete;
  ~ProcessEvents();

  // The next event or the deadline, whichever comes first.
  asio::awaitable<Next> next(asio::steady_timer& deadline);

 private:
  friend class ProcessFacility;
  ProcessEvents(std::shared_ptr<detail::ProcessState> state, std::unique_ptr<detail::EventChannel> channel);
  std::shared_ptr<detail::ProcessState> state_;
  std::unique_ptr<detail::EventChannel> channel_;
};

// Holds a running process: its standard input and the right to kill it.
// Dropped while still held, it kills the process.
class ProcessHandle {
 public:
  ProcessHandle(ProcessHandle&&) noexcept;
  ProcessHandle& operator=(ProcessHandle&&) = delete;
  ~ProcessHandle();

  bool held() const { return held_; }

  // Writes all bytes to the process's standard input, unless the deadline
  // passes first. Yields the OS error text on failure.
  asio::awaitable<Result<WaitEnd>> write(std::string_view bytes, asio::steady_timer& deadline);

  // Terminates the process (and its group) at once and releases the handle.
  void kill();
  // Drops the handle without terminating the process; closes its standard input.
  void release();

 private:
  friend class ProcessFacility;
  struct Input;
  ProcessHandle(std::shared_ptr<detail::ProcessState> state, std::unique_ptr<Input> input);
  std::shared_ptr<detail::ProcessState> state_;
  std::unique_ptr<Input> input_;
  bool held_ = true;
};

struct SpawnRequest {
  std::string program;            // a path, or a bare name when search_path is set
  std::vector<std::string> args;  // without the program itself
  bool search_path = false;       // look the program up on PATH
};

struct SpawnedProcess {
  ProcessHandle handle;
  ProcessEvents events;
};

class ProcessFacility : public Facility {
 public:
  // Ignores SIGPIPE for the host, so writing to a process that has gone away
  // fails with an error instead of ending the host. Children get the default
  // disposition back.
  ProcessFacility();

  std::string_view name() const override { return "process"; }

  // The path of an external binary shipped beside the host's own executable.
  Result<std::filesystem::path> resolve_binary(const std::filesystem::path& executable_dir,
                                               std::string_view name) const;

  // Starts the program in the host's environment and working directory with
  // stdin, stdout and stderr piped. Events are delivered on `executor`.
  Result<SpawnedProcess> spawn(const asio::any_io_executor& executor, const SpawnRequest& request);
};

}  // namespace storyreel::shell
