// Storyreel host entry point.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "host/shell/automation.hpp"
#include "host/startup.hpp"

#ifdef STORYREEL_TEST_BUILD
#include <string_view>
#endif

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
#ifdef STORYREEL_TEST_BUILD
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") storyreel::shell::request_automation();
#endif
  auto code = storyreel::run_host();
  if (!code) {
    std::cerr << "Storyreel could not start: " << code.error().step << " failed: " << code.error().error << std::endl;
    return EXIT_FAILURE;
  }
  // Closing the window ends the process at once: running commands and their
  // sidecars are not waited for.
  std::fflush(nullptr);
  std::_Exit(*code);
}
