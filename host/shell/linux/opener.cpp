/*
 * Registers an IPC handler for names under "facility/opener/" that takes a JSON body with a url
 * string, checks the caller's grant and the link policy, then launches the address on the main
 * thread and answers with null or a failure. Launching tries GIO's default handler first and falls
 * back to spawning xdg-open. A test build instead appends each address to a log file named by an
 * environment variable.
 */
#include "host/shell/linux/opener.hpp"

#include <gio/gio.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "host/shell/file_facility.hpp"
#include "host/shell/linux/dialog.hpp"
#include "host/shell/security/link_policy.hpp"

namespace storyreel::shell {

using nlohmann::json;

namespace {

using Launched = Result<void>;

// Calls done exactly once on every path, with success or with the first error text.
void launch(const std::string& url, std::function<void(Launched)> done) {
#ifdef STORYREEL_TEST_BUILD
  // Tests see which addresses would have opened; no browser starts.
  if (const char* log = std::getenv("STORYREEL_TEST_OPENED_URLS"); log && *log)
    std::ofstream(log, std::ios::app) << url << "\n";
  done({});
#else
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return done({});
  // GIO's message is kept because g_spawn_async is given no error out-parameter here; without an
  // error object, a generic text names the address.
  std::string text = error ? error->message : "Cannot open " + url;
  g_clear_error(&error);
  // Desktops without GIO handlers usually still have xdg-open. The address
  // goes in as one argument, never through a shell; its scheme was checked.
  const char* argv[] = {"xdg-open", url.c_str(), nullptr};
  // Success only means xdg-open started; its exit status is never checked.
  if (g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                    GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, nullptr, nullptr))
    return done({});
  done(fail(text));
#endif
}

}  // namespace

Result<void> LinkOpenerFacility::init(ShellSetup& setup) {
  const AppContext& context = setup.context();
  SecurityState& state = security_state(context);
  // The lambda captures state and context by reference, so both must outlive the IPC registration.
  setup.ipc().add_prefix("facility/opener/", [&state, &context](std::string name, Request request)
                                                 -> asio::awaitable<Response> {
    // The grant is checked before the name, so an ungranted caller is refused even for unsupported
    // names.
    if (auto refused = refuse_unless_granted(state, context, name, request)) co_return *refused;
    if (name != "facility/opener/open_url") co_return ipc_failure(name + " is not supported on this platform");
    // Parsing with exceptions disabled yields a discarded value on bad JSON; a missing, non-string
    // or malformed url becomes an empty string, which then goes through check_link like any other
    // address.
    json args = json::parse(request.body.begin(), request.body.end(), nullptr, false);
    std::string url = args.is_object() && args.contains("url") && args["url"].is_string() ? args["url"].get<std::string>() : "";
    if (auto allowed = security::check_link(url); !allowed) co_return Response::text(403, allowed.error());
    std::function<void(std::function<void(Launched)>)> start = [url](std::function<void(Launched)> done) {
      launch(url, std::move(done));
    };
    // launch's GIO and spawn calls run through on_main_thread, and this coroutine resumes with the
    // Result that launch passes to done.
    auto launching = on_main_thread<Launched>(std::move(start));
    Launched launched = co_await std::move(launching);
    co_return launched ? facility_answer(json(nullptr)) : ipc_failure(launched.error());
  });
  return {};
}

}  // namespace storyreel::shell
