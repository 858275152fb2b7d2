// Storyreel host: start-up in the fixed order, then the event loop.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "host/config.hpp"
#include "host/dispatcher.hpp"
#include "host/shell/app.hpp"
#include "host/shell/file_facility.hpp"
#include "host/shell/linux/dialog.hpp"
#include "host/shell/linux/opener.hpp"
#include "host/shell/linux/process.hpp"

namespace {
[[noreturn]] void start_failed(std::string_view step, std::string_view error) {
  std::cerr << "Storyreel could not start: " << step << ": " << error << std::endl;
  std::_Exit(EXIT_FAILURE);
}
}  // namespace

int main() {
  using namespace storyreel;
  auto key = shell::InvokeKey::generate();
  if (!key) start_failed("making the invoke key", key.error());

  shell::AppBuilder builder(std::move(*key));
  builder.facility(std::make_unique<shell::ProcessFacility>())
      .facility(std::make_unique<shell::LinkOpenerFacility>())
      .facility(std::make_unique<shell::DialogFacility>())
      .facility(std::make_unique<shell::FileFacility>());
  builder.commands(install_commands);

  auto app = builder.build(config::app_context());
  if (!app) start_failed("building the application", app.error());

  auto code = (*app)->run();
  if (!code) start_failed("setting up the application failed", code.error());
  // Closing the window ends the process at once: running commands and their
  // sidecars are not waited for.
  std::fflush(nullptr);
  std::_Exit(*code);
}
