#pragma once
// The permission grant: which facility operations the page may call, from
// which window and which origin. Everything not listed is refused, every
// child-process operation among them.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace storyreel::security {

// The page names an operation `facility/<facility>/<op>`; the grant lists it
// as `<facility>:<op>`. Nothing for a name of any other shape.
std::optional<std::string> grant_operation(std::string_view ipc_name);

// The 107 allowed operations, in the grant's own order.
std::span<const std::string_view> granted_operations();

// The origin of the page that made a call: the Origin header where the web
// view sends one, else the origin part of the Referer (the web view leaves
// Origin out of same-origin requests to a custom scheme). Both are set by
// the web view, never by the page. Empty when neither tells.
std::string calling_origin(std::optional<std::string_view> origin, std::optional<std::string_view> referer);

class Grant {
 public:
  // `origins`: the host's own page origins (the compiled-in page, and the
  // development server in development builds). Remote pages get nothing.
  Grant(std::string window_label, std::vector<std::string> origins);

  bool allows(std::string_view window_label, std::string_view origin, std::string_view ipc_name) const;

  // The shell's refusal, shown in the page unchanged.
  static std::string refusal(std::string_view ipc_name);

 private:
  std::string window_;
  std::vector<std::string> origins_;
};

}  // namespace storyreel::security
