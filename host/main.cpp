// Storyreel host entry point.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "host/startup.hpp"

int main() {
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
