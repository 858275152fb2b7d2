#pragma once
// File facility: the page's file operations within the file scope, and the
// asset protocol (local files within the asset scope). It also keeps the
// run's security state that the dialog and link-opener facilities share:
// the two scopes, which dialogs grow, and the permission grant.
#include <memory>
#include <optional>
#include <string_view>

#include "host/shell/facility.hpp"
#include "host/shell/security/file_ops.hpp"
#include "host/shell/security/grant.hpp"
#include "host/shell/security/path_scope.hpp"

namespace storyreel::shell {

struct SecurityState {
  security::AppFolders folders;
  security::Scopes scopes;
  security::Grant grant;
  explicit SecurityState(const AppContext& context);
};

// The run's one security state, made on first use from the context.
SecurityState& security_state(const AppContext& context);

// The grant check every facility operation passes before it runs: a refusal
// to send back, or nothing when the call may go on. The shell has one web
// view, the `main` window's, so every request comes from that window; the
// calling page's origin comes from headers the web view sets itself.
std::optional<Response> refuse_unless_granted(const SecurityState& state, const AppContext& context,
                                              std::string_view name, const Request& request);

// A facility's JSON answer, or its failure text as the bridge expects it.
Response facility_answer(const Result<nlohmann::json>& result);

class FileFacility : public Facility {
 public:
  std::string_view name() const override { return "file"; }
  Result<void> init(ShellSetup& setup) override;

 private:
  std::unique_ptr<security::FileFacility> files_;
};

}  // namespace storyreel::shell
