/*
 * Starts child processes with posix_spawn and gives each one a detached pump thread. That thread
 * polls the process's stdout and stderr pipes, its pidfd and an eventfd, and turns what it sees
 * into events pushed through a bounded asio channel. ProcessState is shared by the pump,
 * ProcessEvents and ProcessHandle; its mutex guards the channel pointer, the dropped flag and the
 * pidfd, and its condition variable wakes a pump that is blocked on a full channel. Dropping
 * ProcessEvents stops delivery but not reaping, and a ProcessHandle that is dropped while held
 * kills the process group.
 */
#include "host/shell/linux/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace storyreel::shell {

namespace {

// Events buffered between a process's thread and its reader; beyond this the
// thread stops reading, the pipe fills and the process waits for us.
constexpr std::size_t kChannelCapacity = 32;
// Each read takes at most 64 KiB, so one stdout or stderr event carries at most that many bytes.
constexpr std::size_t kChunkSize = 64 * 1024;

std::string os_error(int err) { return std::strerror(err); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Both wrappers return -1 with errno set on failure, as syscall does.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfd_send_signal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

}  // namespace

namespace detail {

// ProcessEvents owns this; ProcessState only points at it until drop_events clears the pointer.
struct EventChannel {
  explicit EventChannel(const asio::any_io_executor& ex) : channel(ex, kChannelCapacity) {}
  asio::experimental::concurrent_channel<void(asio::error_code, ProcessEvent)> channel;
};

struct ProcessState {
  std::mutex mutex;
  std::condition_variable space;
  EventChannel* channel = nullptr;  // null once the reader dropped its events
  // Set once and never cleared. deliver checks it before touching channel, because the channel is
  // freed together with ProcessEvents right after the drop.
  bool dropped = false;
  pid_t pid = -1;
  int pidfd = -1;
  // Set by reap under the mutex. kill_group checks it, so no signal goes to a pid or group that
  // could already belong to someone else.
  bool reaped = false;
  int wake_fd = -1;  // tells the thread that nobody reads its events any more
  std::string program;

  // Only wake_fd is closed here, once the pump and both owners have let go; reap closes the pidfd.
  ~ProcessState() { close_fd(wake_fd); }

  // Hands one event to the reader, waiting while its buffer is full. False
  // once the reader is gone.
  bool deliver(ProcessEvent event) {
    std::unique_lock lock(mutex);
    for (;;) {
      if (dropped) return false;
      // try_send never blocks. When all 32 slots are full, the thread sleeps on space until next()
      // or drop_events notifies it, and each pass checks dropped first.
      if (channel->channel.try_send(asio::error_code{}, std::move(event))) return true;
      space.wait(lock);
    }
  }

  // The flag is set under the mutex before notify_all, so a waiting deliver sees it; the eventfd
  // write wakes the pump if it is blocked in poll instead.
  void drop_events() {
    {
      std::lock_guard lock(mutex);
      dropped = true;
      channel = nullptr;
    }
    space.notify_all();
    std::uint64_t one = 1;
    // The result is ignored; the counter only has to become nonzero for poll to report it.
    [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
  }

  void kill_group() {
    std::lock_guard lock(mutex);
    if (reaped) return;
    // The pid cannot be reused while it is unreaped, so the group id is ours.
    pidfd_send_signal(pidfd, SIGKILL);
    ::kill(-pid, SIGKILL);
  }

  // Reaps the ended process; the pidfd must have reported its end.
  std::optional<std::int32_t> reap() {
    std::lock_guard lock(mutex);
    siginfo_t info{};
    std::optional<std::int32_t> code;
    // P_PIDFD waits on exactly this child. Only a normal exit yields a code, so death by a signal
    // or a failed waitid gives nullopt, and reaped is set either way.
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED) == 0 &&
        info.si_code == CLD_EXITED)
      code = info.si_status;
    reaped = true;
    close_fd(pidfd);
    return code;
  }

  bool is_dropped() {
    std::lock_guard lock(mutex);
    return dropped;
  }
};

}  // namespace detail

namespace {

// The thread of one process: reads both pipes and waits for its end.
void pump(std::shared_ptr<detail::ProcessState> state, int out_fd, int err_fd) {
  using Kind = ProcessEvent::Kind;
  // One buffer is reused for every read; substr copies each chunk out before the next read.
  std::string buffer(kChunkSize, '\0');
  bool terminated = false;
  bool dropped = false;

  // One read; false when the pipe is done (end of file or a read error).
  auto read_once = [&](int& fd, Kind kind, std::size_t limit) {
    ssize_t n = ::read(fd, buffer.data(), std::min(limit, buffer.size()));
    if (n > 0) {
      if (!state->deliver({kind, buffer.substr(0, static_cast<std::size_t>(n)), {}})) dropped = true;
      return true;
    }
    // EAGAIN and EINTR leave the pipe open; the non-blocking pipes can report readiness with
    // nothing left to read.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
    if (n < 0) {
      int err = errno;
      if (!state->deliver({Kind::error, "Failed to read from " + state->program + ": " + os_error(err), {}}))
        dropped = true;
    }
    // End of file or a real error closes the pipe, which removes it from later polls.
    close_fd(fd);
    return false;
  };

  // Everything the process wrote before it ended is in the pipes now.
  auto drain = [&](int& fd, Kind kind) {
    while (fd >= 0 && !dropped) {
      int available = 0;
      // FIONREAD bounds each read, so drain never waits on an empty pipe. It stops at zero bytes
      // even when the write end is still open elsewhere, and the main loop keeps polling that
      // pipe.
      if (::ioctl(fd, FIONREAD, &available) != 0 || available <= 0) return;
      read_once(fd, kind, static_cast<std::size_t>(available));
    }
  };

  // Runs until the reader drops its events, or until the process has ended and both pipes reached
  // end of file. Example: a child prints and exits; the pidfd turns ready, drain delivers the
  // rest, terminated is sent, and the loop goes on until both reads return 0.
  while (!dropped && !(terminated && out_fd < 0 && err_fd < 0)) {
    std::array<pollfd, 4> fds{};
    nfds_t count = 0;
    int out_slot = -1, err_slot = -1, pid_slot = -1;
    if (out_fd >= 0) {
      out_slot = static_cast<int>(count);
      fds[count++] = {out_fd, POLLIN, 0};
    }
    if (err_fd >= 0) {
      err_slot = static_cast<int>(count);
      fds[count++] = {err_fd, POLLIN, 0};
    }
    if (!terminated) {
      pid_slot = static_cast<int>(count);
      fds[count++] = {state->pidfd, POLLIN, 0};
    }
    // The eventfd is always in the set, so a drop wakes the thread even after both pipes are
    // closed and the process is reaped.
    const int wake_slot = static_cast<int>(count);
    fds[count++] = {state->wake_fd, POLLIN, 0};

    // Any poll error other than EINTR ends the loop; the code below still reaps the process if
    // that has not happened yet.
    if (::poll(fds.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[wake_slot].revents) {
      dropped = true;
      break;
    }
    if (out_slot >= 0 && fds[out_slot].revents) read_once(out_fd, Kind::stdout_chunk, kChunkSize);
    if (!dropped && err_slot >= 0 && fds[err_slot].revents) read_once(err_fd, Kind::stderr_chunk, kChunkSize);
    // Draining before reaping is what puts every byte the child wrote ahead of its terminated
    // event.
    if (!dropped && pid_slot >= 0 && fds[pid_slot].revents) {
      drain(out_fd, Kind::stdout_chunk);
      drain(err_fd, Kind::stderr_chunk);
      auto code = state->reap();
      terminated = true;
      if (!dropped && !state->deliver({Kind::terminated, {}, code})) dropped = true;
    }
  }
  // end is the last event the reader can receive.
  if (!dropped) state->deliver({Kind::end, {}, {}});
  close_fd(out_fd);
  close_fd(err_fd);
  if (!terminated) {
    // Nobody listens any more, but the process must still be reaped. Its
    // handle kills it when dropped; a released one may run on, and we wait.
    int pidfd;
    {
      // The pidfd is read under the mutex because kill_group may be signalling through it at the
      // same moment.
      std::lock_guard lock(state->mutex);
      pidfd = state->pidfd;
    }
    pollfd pfd{pidfd, POLLIN, 0};
    // Waits with no time limit; a released process that keeps running keeps this thread alive too.
    while (::poll(&pfd, 1, -1) < 0 && errno == EINTR) {
    }
    state->reap();
  }
}

// A process started with fd 0, 1 or 2 closed would get our pipes there and
// then have them overwritten while its standard streams are set up.
void ensure_standard_fds() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Going from 0 upward, open gets the lowest free number, which is this fd, so null_fd normally
    // equals fd and simply stays open.
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int null_fd = ::open("/dev/null", O_RDWR);
      if (null_fd >= 0 && null_fd != fd) {
        ::dup2(null_fd, fd);
        ::close(null_fd);
      }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// ProcessEvents

ProcessEvents::ProcessEvents(std::shared_ptr<detail::ProcessState> state,
                             std::unique_ptr<detail::EventChannel> channel)
    : state_(std::move(state)), channel_(std::move(channel)) {}

ProcessEvents::ProcessEvents(ProcessEvents&&) noexcept = default;

ProcessEvents::~ProcessEvents() {
  // Only a moved-from object has no state. channel_ is destroyed after this body, so the pump must
  // see dropped first.
  if (state_) state_->drop_events();
}

asio::awaitable<ProcessEvents::Next> ProcessEvents::next(asio::steady_timer& deadline) {
  using namespace asio::experimental;
  // Named first: g++ 12 may destroy temporaries inside a co_await expression twice.
  auto group = make_parallel_group(channel_->channel.async_receive(deferred), deadline.async_wait(deferred));
  // order[0] tells which operation finished first; wait_for_one cancels the other one.
  auto [order, receive_error, event, timer_error] =
      co_await std::move(group).async_wait(wait_for_one(), asio::use_awaitable);
  {
    // The thread may be waiting for room in the channel.
    std::lock_guard lock(state_->mutex);
  }
  state_->space.notify_one();
  if (order[0] == 0 && !receive_error) co_return Next{WaitEnd::done, std::move(event)};
  if (order[0] == 1 && !timer_error) co_return Next{WaitEnd::deadline, {}};
  // A receive error or a timer error both map to cancelled.
  co_return Next{WaitEnd::cancelled, {}};
}

// ---------------------------------------------------------------------------
// ProcessHandle

struct ProcessHandle::Input {
  Input(const asio::any_io_executor& ex, int fd) : stream(ex, fd) {}
  asio::posix::stream_descriptor stream;
};

ProcessHandle::ProcessHandle(std::shared_ptr<detail::ProcessState> state, std::unique_ptr<Input> input)
    : state_(std::move(state)), input_(std::move(input)) {}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : state_(std::move(other.state_)), input_(std::move(other.input_)), held_(other.held_) {
  // The moved-from handle no longer kills anything when it is destroyed.
  other.held_ = false;
}

ProcessHandle::~ProcessHandle() {
  if (held_) kill();
}

asio::awaitable<Result<WaitEnd>> ProcessHandle::write(std::string_view bytes, asio::steady_timer& deadline) {
  using namespace asio::experimental;
  // After kill or release, stdin is closed, so writing is refused up front.
  if (!held_) co_return fail("Failed to write to " + state_->program + ": the process is no longer held");
  auto group = make_parallel_group(asio::async_write(input_->stream, asio::buffer(bytes), deferred),
                                   deadline.async_wait(deferred));
  auto [order, write_error, written, timer_error] =
      co_await std::move(group).async_wait(wait_for_one(), asio::use_awaitable);
  (void)written;
  // The write finished first; operation_aborted here means the write itself was cancelled rather
  // than failing.
  if (order[0] == 0) {
    if (!write_error) co_return WaitEnd::done;
    if (write_error == asio::error::operation_aborted) co_return WaitEnd::cancelled;
    co_return fail("Failed to write to " + state_->program + ": " + write_error.message());
  }
  // The timer fired first and the write was cancelled; part of the bytes may already be in the
  // pipe.
  if (!timer_error) co_return WaitEnd::deadline;
  co_return WaitEnd::cancelled;
}

void ProcessHandle::kill() {
  if (!held_) return;
  state_->kill_group();
  // kill_group does nothing once the process is reaped, and release closes stdin either way.
  release();
}

void ProcessHandle::release() {
  if (!held_) return;
  held_ = false;
  asio::error_code ignored;
  // Closing the write end gives the child end of file on its stdin.
  input_->stream.close(ignored);
}

// ---------------------------------------------------------------------------
// ProcessFacility

ProcessFacility::ProcessFacility() {
  ::signal(SIGPIPE, SIG_IGN);
  // Done before any spawn, so that the pipes created later never take fds 0 to 2.
  ensure_standard_fds();
}

Result<std::filesystem::path> ProcessFacility::resolve_binary(const std::filesystem::path& executable_dir,
                                                              std::string_view name) const {
  // No search and no existence check; the result is just the name joined to the folder.
  if (executable_dir.empty()) return fail("Failed to find " + std::string(name) + ": the host's folder is unknown");
  return executable_dir / name;
}

Result<SpawnedProcess> ProcessFacility::spawn(const asio::any_io_executor& executor, const SpawnRequest& request) {
  const std::string failed = "Failed to start " + request.program + ": ";
  std::array<int, 2> in{-1, -1}, out{-1, -1}, err{-1, -1};
  auto close_all = [&] {
    for (auto* p : {&in, &out, &err}) {
      close_fd((*p)[0]);
      close_fd((*p)[1]);
    }
  };
  // O_CLOEXEC keeps these pipes out of other children; the dup2 actions clear the flag on the
  // copies at fds 0, 1 and 2.
  if (::pipe2(in.data(), O_CLOEXEC) != 0 || ::pipe2(out.data(), O_CLOEXEC) != 0 ||
      ::pipe2(err.data(), O_CLOEXEC) != 0) {
    int e = errno;
    close_all();
    return fail(failed + os_error(e));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // closefrom(3) closes every other descriptor in the child, including any opened without CLOEXEC.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Every signal is reset to its default and none is blocked, so the host's ignored SIGPIPE does
  // not carry over. Process group 0 makes the child lead a new group whose id equals its pid.
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (auto& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns an error number instead of setting errno, and it goes to os_error as is.
  int rc = request.search_path
               ? ::posix_spawnp(&pid, request.program.c_str(), &actions, &attributes, argv.data(), environ)
               : ::posix_spawn(&pid, request.program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The child's ends are closed in the host at once, so the host's read ends see end of file when
  // the child side closes.
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  if (rc != 0) {
    close_all();
    return fail(failed + os_error(rc));
  }

  // No pidfd exists yet, so waitpid reaps the killed child here; the pump is never started on
  // these paths.
  auto abandon = [&](int e) -> Result<SpawnedProcess> {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    close_all();
    return fail(failed + os_error(e));
  };

  auto state = std::make_shared<detail::ProcessState>();
  state->pid = pid;
  state->program = request.program;
  state->pidfd = pidfd_open(pid);
  if (state->pidfd < 0) return abandon(errno);
  state->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state->wake_fd < 0) {
    int e = errno;
    close_fd(state->pidfd);
    return abandon(e);
  }
  ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);
  ::fcntl(err[0], F_SETFL, ::fcntl(err[0], F_GETFL) | O_NONBLOCK);

  // The channel is owned by ProcessEvents; state only borrows a pointer to it.
  auto channel = std::make_unique<detail::EventChannel>(executor);
  state->channel = channel.get();
  auto input = std::make_unique<ProcessHandle::Input>(executor, in[1]);
  // The stream descriptor now owns the stdin write end, so close_all must not close it again.
  in[1] = -1;
  ProcessHandle handle(state, std::move(input));
  ProcessEvents events(state, std::move(channel));
  try {
    // The thread gets its own reference to state and takes ownership of both read ends.
    std::thread(pump, state, out[0], err[0]).detach();
  } catch (const std::system_error& e) {
    close_fd(out[0]);
    close_fd(err[0]);
    // If no thread can start, the child is killed and reaped here. The handle is then released,
    // and the events' destructor only signals the eventfd.
    handle.kill();
    state->reap();
    return fail(failed + e.code().message());
  }
  return SpawnedProcess{std::move(handle), std::move(events)};
}

}  // namespace storyreel::shell
