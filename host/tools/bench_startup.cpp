// For bench/startup: starts the real host and, once the first page has
// loaded, rendered into #root and painted two frames, prints the wall-clock
// time in nanoseconds and exits. The script subtracts its own launch time.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "host/startup.hpp"

int main() {
  using namespace std::chrono;
  auto entered = system_clock::now();
  storyreel::shell::RunHooks hooks;
  bool measured = false;
  hooks.on_page_loaded = [&](storyreel::shell::MainWindow& window, const std::string&) {
    if (measured) return;
    measured = true;
    window.run_script(R"(
      for (let i = 0; i < 400 && !document.getElementById("root")?.childElementCount; i++)
        await new Promise((r) => requestAnimationFrame(r));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      return document.getElementById("root")?.childElementCount ?? 0;
    )",
                      [entered](storyreel::Result<std::string> rendered) {
                        auto shown = system_clock::now();
                        std::printf("main-entered-ns %lld\npage-shown-ns %lld\nroot-children %s\n",
                                    static_cast<long long>(duration_cast<nanoseconds>(entered.time_since_epoch()).count()),
                                    static_cast<long long>(duration_cast<nanoseconds>(shown.time_since_epoch()).count()),
                                    rendered ? rendered->c_str() : "error");
                        std::fflush(stdout);
                        std::_Exit(0);
                      });
  };
  auto code = storyreel::run_host(hooks);
  if (!code) {
    std::fprintf(stderr, "%s failed: %s\n", code.error().step.c_str(), code.error().error.c_str());
    return 1;
  }
  return 0;
}
