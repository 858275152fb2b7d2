#pragma once
#include <string>
#include <string_view>

namespace storyreel::shell {

// The script injected at document start into the host's own pages. It
// defines the frozen window.__STORYREEL__ (invoke, post, convertFileSrc) and
// keeps the invoke key in a closure. page_origin is the only origin it arms
// itself in (a second guard next to the web view's allow list).
std::string bridge_script(std::string_view invoke_key, std::string_view page_origin);

}  // namespace storyreel::shell
