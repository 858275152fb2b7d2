// A fake sidecar for the bridge benchmark, compiled so its own cost stays
// small next to the host's. BENCH_SIDECAR_MODE picks what it does:
//   stream:     answers with one response line of BENCH_ANSWER_BYTES bytes,
//               written in BENCH_CHUNK-byte writes
//   roundtrips: asks for BENCH_COMMANDS shell commands, one after the other,
//               then answers
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

std::size_t env_size(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v ? std::strtoull(v, nullptr, 10) : fallback;
}

void write_all(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(1, data, size);
    if (n <= 0) std::_Exit(3);
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void read_line() {
  char c;
  while (::read(0, &c, 1) == 1)
    if (c == '\n') return;
  std::_Exit(4);
}

}  // namespace

int main() {
  read_line();  // the request
  std::string mode = std::getenv("BENCH_SIDECAR_MODE") ? std::getenv("BENCH_SIDECAR_MODE") : "stream";
  if (mode == "roundtrips") {
    std::size_t commands = env_size("BENCH_COMMANDS", 1000);
    for (std::size_t i = 0; i < commands; ++i) {
      std::string line = R"({"command":"exit 0","id":"c)" + std::to_string(i) + R"(","type":"run_command"})" "\n";
      write_all(line.data(), line.size());
      read_line();
    }
    const char answer[] = "{\"ok\":true,\"data\":{}}\n";
    write_all(answer, sizeof answer - 1);
    return 0;
  }
  std::size_t total = env_size("BENCH_ANSWER_BYTES", 1024 * 1024);
  std::size_t chunk = env_size("BENCH_CHUNK", 64);
  std::string prefix = R"({"ok":true,"data":")", suffix = "\"}\n";
  std::string answer = prefix + std::string(total - prefix.size() - suffix.size() + 1, 'x') + suffix;
  for (std::size_t at = 0; at < answer.size(); at += chunk)
    write_all(answer.data() + at, std::min(chunk, answer.size() - at));
  return 0;
}
