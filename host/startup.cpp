#include "host/startup.hpp"

#include <memory>

#include "host/config.hpp"
#include "host/dispatcher.hpp"
#include "host/shell/file_facility.hpp"
#include "host/shell/linux/dialog.hpp"
#include "host/shell/linux/opener.hpp"
#include "host/shell/linux/process.hpp"
#ifdef STORYREEL_HAS_ENCODER
#include "host/encoder/encoder_facility.hpp"
#endif

namespace storyreel {

std::expected<int, StartFailure> run_host(shell::RunHooks hooks, shell::CommandInstaller extra_ipc) {
  auto key = shell::InvokeKey::generate();
  if (!key) return std::unexpected(StartFailure{"making the invoke key", key.error()});

  shell::AppBuilder builder(std::move(*key));
  builder.facility(std::make_unique<shell::ProcessFacility>())
      .facility(std::make_unique<shell::LinkOpenerFacility>())
      .facility(std::make_unique<shell::DialogFacility>())
      .facility(std::make_unique<shell::FileFacility>());
#ifdef STORYREEL_HAS_ENCODER
  // Internal to the host's own page (encoder/ under /__ipc/), after the four
  // shell facilities. A page that loads starts afresh: drop any session the
  // previous page left open.
  auto encoder = std::make_unique<encoder::EncoderFacility>();
  auto* encoder_facility = encoder.get();
  builder.facility(std::move(encoder));
  hooks.on_page_loaded = [encoder_facility, next = std::move(hooks.on_page_loaded)](shell::MainWindow& window,
                                                                                     const std::string& url) {
    encoder_facility->page_loaded();
    if (next) next(window, url);
  };
#endif
  builder.commands([extra_ipc = std::move(extra_ipc)](shell::IpcRegistry& ipc, AppHandle& app) {
    install_commands(ipc, app);
    if (extra_ipc) extra_ipc(ipc, app);
  });

  // The context is plain data pointing into the compiled-in table, so it is
  // built right here rather than on a start-up thread of its own.
  auto app = builder.build(config::app_context());
  if (!app) return std::unexpected(StartFailure{"building the application", app.error()});

  auto code = (*app)->run(std::move(hooks));
  if (!code) return std::unexpected(StartFailure{"setting up the application", code.error()});
  // Leaving the App alive on purpose: closing the window ends the process
  // without waiting for running commands (see main).
  (void)app->release();
  return *code;
}

}  // namespace storyreel
