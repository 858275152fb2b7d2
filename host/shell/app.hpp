#pragma once
// The application builder and the built application. Start-up order:
// invoke key -> page scripts -> builder with facilities (in order) ->
// command dispatcher -> context -> build (run time, facilities) -> run.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/core/app_handle.hpp"
#include "host/core/result.hpp"
#include "host/shell/app_context.hpp"
#include "host/shell/facility.hpp"
#include "host/shell/invoke_key.hpp"
#include "host/shell/ipc.hpp"
#include "host/shell/runtime.hpp"

namespace storyreel::shell {

// The one main window as seen by code above the platform layer (tests,
// benchmarks, a later automation hook).
class MainWindow {
 public:
  virtual ~MainWindow() = default;
  // Runs body as an async JavaScript function in the page (it may await) and
  // hands over its result as JSON text, or the JavaScript error text.
  virtual void run_script(std::string body, std::function<void(Result<std::string>)> done) = 0;
  virtual void load(std::string url) = 0;
  virtual void close() = 0;
};

struct RunHooks {
  // Called on the main thread each time a page of the window finished loading.
  std::function<void(MainWindow&, const std::string& url)> on_page_loaded;
};

using CommandInstaller = std::function<void(IpcRegistry&, AppHandle&)>;

class App;

class AppBuilder {
 public:
  explicit AppBuilder(InvokeKey key);
  AppBuilder& facility(std::unique_ptr<Facility> facility);
  AppBuilder& commands(CommandInstaller install);
  // Makes the run time, initialises the facilities in registration order and
  // installs the command dispatcher.
  Result<std::unique_ptr<App>> build(AppContext context);

 private:
  InvokeKey key_;
  FacilityRegistry facilities_;
  CommandInstaller install_commands_;
};

class App {
 public:
  ~App();
  // Runs the event loop on the calling (main) thread until the main window
  // closes; creates the window as soon as the loop runs. Fails when the
  // display, the window or the web view cannot be set up.
  Result<int> run(RunHooks hooks = {});

  AppHandle& handle() { return handle_; }
  IpcRegistry& ipc() { return ipc_; }
  const AppContext& context() const { return context_; }
  const InvokeKey& key() const { return key_; }
  const FacilityRegistry& facilities() const { return facilities_; }
  // Bridge script first, then the facilities' scripts.
  const std::vector<std::string>& page_scripts() const { return page_scripts_; }
  const std::map<std::string, SchemeHandler>& scheme_handlers() const { return schemes_; }
  // Answers one request of the app's own scheme: GET serves the compiled-in
  // page, /__ipc/ goes to the endpoint. reply may be called on any thread.
  void handle_app_request(Request request, std::function<void(Response)> reply);
  // Answers a request of another registered scheme (404 when nobody serves it).
  void handle_scheme_request(const std::string& scheme, Request request, std::function<void(Response)> reply);

 private:
  friend class AppBuilder;
  App(InvokeKey key, AppContext context);
  InvokeKey key_;
  AppContext context_;
  std::unique_ptr<Runtime> runtime_;
  AppHandle handle_;
  IpcRegistry ipc_;
  FacilityRegistry facilities_;
  std::vector<std::string> page_scripts_;
  std::map<std::string, SchemeHandler> schemes_;
  std::unique_ptr<IpcEndpoint> endpoint_;
};

// Queues fn to run on the main thread (the GTK main loop); callable from any
// thread. For facilities that must touch the window, such as dialogs.
void post_to_main(std::function<void()> fn);

// Schemes the shell registers as secure and CORS-enabled.
inline constexpr const char* kAppScheme = "storyreel";
inline constexpr const char* kAssetScheme = "asset";

}  // namespace storyreel::shell
