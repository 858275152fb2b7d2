/*
 * Builds the shell application and answers its page requests. build creates the App and starts the
 * run time. It seeds the bridge script, then lets each facility, in registration order, add page
 * scripts and schemes through a Setup adapter. It installs the commands and creates the IPC
 * endpoint last. Any failing step returns an error instead of an App. App-scheme requests go to
 * the endpoint or the asset server, and other schemes go to their coroutine handlers.
 */
#include "host/shell/app.hpp"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <filesystem>
#include <unistd.h>

#include "host/shell/assets.hpp"
#include "host/shell/bridge_script.hpp"
#include "host/shell/linux/process.hpp"

namespace storyreel::shell {

namespace {

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Falls back to the working directory when /proc/self/exe cannot be read.
  return ec ? std::filesystem::current_path() : exe.parent_path();
}

// Used only during facility init. It hands facilities the App's registry, handle and context, and
// writes into the App's own script list and scheme map.
class Setup final : public ShellSetup {
 public:
  explicit Setup(App& app, std::vector<std::string>& scripts, std::map<std::string, SchemeHandler>& schemes)
      : app_(app), scripts_(scripts), schemes_(schemes) {}
  IpcRegistry& ipc() override { return app_.ipc(); }
  AppHandle& app() override { return app_.handle(); }
  const AppContext& context() override { return app_.context(); }
  void add_page_script(std::string script) override { scripts_.push_back(std::move(script)); }
  void serve_scheme(std::string scheme, SchemeHandler handler) override {
    // Both rejections throw std::logic_error, which build catches and reports as that facility
    // failing to set up.
    if (scheme == kAppScheme) throw std::logic_error("the app scheme belongs to the shell");
    if (schemes_.contains(scheme)) throw std::logic_error("scheme served twice: " + scheme);
    schemes_.emplace(std::move(scheme), std::move(handler));
  }

 private:
  App& app_;
  std::vector<std::string>& scripts_;
  std::map<std::string, SchemeHandler>& schemes_;
};

}  // namespace

AppBuilder::AppBuilder(InvokeKey key) : key_(std::move(key)) {}

AppBuilder& AppBuilder::facility(std::unique_ptr<Facility> facility) {
  facilities_.add(std::move(facility));
  return *this;
}

AppBuilder& AppBuilder::commands(CommandInstaller install) {
  install_commands_ = std::move(install);
  return *this;
}

Result<std::unique_ptr<App>> AppBuilder::build(AppContext context) {
  // The constructor is private and only AppBuilder is a friend, so make_unique cannot reach it.
  std::unique_ptr<App> app(new App(std::move(key_), std::move(context)));
  try {
    app->runtime_ = std::make_unique<Runtime>();
  } catch (const std::exception& e) {
    return fail(std::string("Cannot start the run time: ") + e.what());
  }
  app->handle_.workers = app->runtime_->workers();
  app->handle_.blocking = app->runtime_->blocking();
  app->handle_.executable_dir = executable_dir();
  // The bridge script is pushed first, so it precedes every facility script in page_scripts().
  app->page_scripts_.push_back(bridge_script(app->key_.text(), app->context_.page_origin));
  app->facilities_ = std::move(facilities_);
  // Looked up before any facility init runs, so both init and the command installer see the same
  // handle_.processes.
  app->handle_.processes = app->facilities_.find<ProcessFacility>();
  Setup setup(*app, app->page_scripts_, app->schemes_);
  for (auto& f : app->facilities_.items()) {
    try {
      if (auto ok = f->init(setup); !ok)
        return fail("Cannot set up the " + std::string(f->name()) + " facility: " + ok.error());
    } catch (const std::exception& e) {
      return fail("Cannot set up the " + std::string(f->name()) + " facility: " + e.what());
    }
  }
  try {
    // Commands are installed only after every facility has initialised. A missing installer is
    // allowed.
    if (install_commands_) install_commands_(app->ipc_, app->handle_);
  } catch (const std::exception& e) {
    return fail(std::string("Cannot install the command dispatcher: ") + e.what());
  }
  app->endpoint_ = std::make_unique<IpcEndpoint>(app->ipc_, app->key_, app->handle_.workers, app->context_.page_origin);
  return app;
}

App::App(InvokeKey key, AppContext context) : key_(std::move(key)), context_(std::move(context)) {}

App::~App() {
  // Stop the pools before the facilities and registry they may still use.
  runtime_.reset();
}

void App::handle_app_request(Request request, std::function<void(Response)> reply) {
  // IPC paths are checked before the method, so they accept any method.
  if (std::string_view(request.path).starts_with(kIpcPathPrefix)) {
    endpoint_->handle(std::move(request), std::move(reply));
    return;
  }
  if (request.method != "GET" && request.method != "HEAD") {
    reply(Response::text(405, "Method not allowed"));
    return;
  }
  // Decompressing the largest file takes a few milliseconds: do it off the
  // main thread all the same, so page loads never stall the window.
  asio::post(handle_.workers, [this, path = std::move(request.path), reply = std::move(reply)] {
    reply(serve_asset(context_.assets, path));
  });
}

void App::handle_scheme_request(const std::string& scheme, Request request, std::function<void(Response)> reply) {
  auto it = schemes_.find(scheme);
  if (it == schemes_.end()) {
    reply(Response::text(404, "Not found"));
    return;
  }
  // The handler's coroutine runs on the worker pool. If it throws, the client gets a 500 instead
  // of a response.
  asio::co_spawn(handle_.workers, it->second(std::move(request)),
                 [reply = std::move(reply)](std::exception_ptr error, Response response) {
                   reply(error ? Response::text(500, "Internal error") : std::move(response));
                 });
}

}  // namespace storyreel::shell
