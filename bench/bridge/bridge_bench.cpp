// Measures the sidecar bridge's own cost: a 1 MiB answer streamed in small
// writes, 1,000 shell-command round trips, and the line framer alone (to
// show that framing stays linear in the output size).
#include <sys/resource.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/shell/linux/process.hpp"
#include "host/sidecar/line_framer.hpp"
#include "host/sidecar/run_sidecar.hpp"

using namespace std::chrono;
using storyreel::AppHandle;

namespace {

// Adds user and system CPU time for the whole process, so the work of every thread counts,
// including the pool threads and the thread that reads the sidecar's pipes.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Turns a timeval into seconds; for example, 2 s and 500000 µs gives 2.5.
  auto s = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

// One measurement of one bridge call; ok is false when the call returned a failure.
struct Figures {
  double wall_ms;
  double host_cpu_ms;  // host process: run time threads and the process thread
  bool ok;
};

// Each run builds a fresh two-thread pool, process facility and handle, so no state carries over
// from earlier runs. Both executors of the handle are the same pool. The caller blocks on the
// future until the sidecar answers or the 600 s limit ends the call.
Figures run_once(const std::filesystem::path& dir) {
  asio::thread_pool pool(2);
  storyreel::shell::ProcessFacility facility;
  AppHandle app{pool.get_executor(), pool.get_executor(), &facility, dir};
  // The clocks are read after the pool is built, so only the call itself is measured.
  auto cpu0 = cpu_seconds();
  auto t0 = steady_clock::now();
  auto result = asio::co_spawn(pool, storyreel::sidecar::run_sidecar(app, {{"action", "preview"}}, seconds(600)),
                                asio::use_future)
                    .get();
  auto t1 = steady_clock::now();
  auto cpu1 = cpu_seconds();
  // A failed call still returns its timings; the ok flag records the failure.
  if (!result) std::fprintf(stderr, "call failed: %s\n", result.error().c_str());
  return {duration<double, std::milli>(t1 - t0).count(), (cpu1 - cpu0) * 1000, result.has_value()};
}

// Keeps the run with the lowest wall time, and the CPU figure comes from that same run rather than
// being the lowest CPU figure. ok is the AND over all runs, so one failure marks the result as
// failed. With zero runs the 1e18 start values come back.
Figures best_of(int runs, const std::filesystem::path& dir) {
  Figures best{1e18, 1e18, true};
  for (int i = 0; i < runs; ++i) {
    auto f = run_once(dir);
    best.ok = best.ok && f.ok;
    if (f.wall_ms < best.wall_ms) best = {f.wall_ms, f.host_cpu_ms, best.ok};
  }
  return best;
}

// Feeds total bytes of 'x' with no newline in chunk-sized pieces, so the framer has to hold
// everything as one growing partial line. Only the final "\n" releases it. For 1 MiB in 16-byte
// chunks that is 65536 appends and then one line.
double framer_ms(std::size_t total, std::size_t chunk) {
  std::string piece(chunk, 'x');
  auto t0 = steady_clock::now();
  storyreel::sidecar::LineFramer framer;
  std::size_t lines = 0;
  for (std::size_t at = 0; at < total; at += chunk) {
    framer.append(piece);
    while (framer.next_line()) ++lines;
  }
  framer.append("\n");
  while (framer.next_line()) ++lines;
  auto t1 = steady_clock::now();
  // Any line count other than exactly one stops the benchmark, so a framer error cannot show up as
  // a timing.
  if (lines != 1) std::abort();
  return duration<double, std::milli>(t1 - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  // The fake sidecar and shell sit beside this program.
  std::filesystem::path dir = std::filesystem::canonical(argv[0]).parent_path();
  // Puts fake-shell-bin first on PATH so the fake shell is found before any real one.
  std::string path = dir.string() + "/fake-shell-bin:" + std::getenv("PATH");
  ::setenv("PATH", path.c_str(), 1);
  // The first argument is the run count, parsed with atoi; the default is 5.
  int runs = argc > 1 ? std::atoi(argv[1]) : 5;

  std::printf("bridge benchmark (best of %d runs; host CPU includes the pipe-reading thread)\n", runs);
  // Two write sizes times two answer sizes give four measurements. The variables are set before
  // each best_of, so every sidecar child inherits them.
  for (const char* chunk : {"64", "4096"}) {
    ::setenv("BENCH_SIDECAR_MODE", "stream", 1);
    ::setenv("BENCH_CHUNK", chunk, 1);
    for (const char* bytes : {"262144", "1048576"}) {
      ::setenv("BENCH_ANSWER_BYTES", bytes, 1);
      auto f = best_of(runs, dir);
      std::printf("  answer %7s bytes in %4s-byte writes: %7.2f ms wall, %7.2f ms host CPU%s\n", bytes, chunk,
                  f.wall_ms, f.host_cpu_ms, f.ok ? "" : "  (FAILED)");
    }
  }
  ::setenv("BENCH_SIDECAR_MODE", "roundtrips", 1);
  ::setenv("BENCH_COMMANDS", "1000", 1);
  // Round trips use half the runs and at least one; for example, 5 runs gives 2.
  auto f = best_of(std::max(1, runs / 2), dir);
  // The per-trip figure divides by 1000 because BENCH_COMMANDS is set to 1000 just above.
  std::printf("  1000 command round trips: %7.1f ms wall (%5.3f ms each), %7.1f ms host CPU%s\n", f.wall_ms,
              f.wall_ms / 1000, f.host_cpu_ms, f.ok ? "" : "  (FAILED)");

  std::printf("line framer alone, one line in 16-byte chunks:\n");
  // mib << 20 converts MiB to bytes; for example, 4 << 20 = 4194304.
  for (std::size_t mib : {1u, 4u, 16u})
    std::printf("  %2zu MiB: %7.2f ms\n", mib, framer_ms(mib << 20, 16));
  return 0;
}
