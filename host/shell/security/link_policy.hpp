#pragma once
// Which addresses the page may hand to the system's default handler.
#include <string_view>

#include "host/core/result.hpp"

namespace storyreel::security {

// Only http, https, mailto and tel: a file: or custom-scheme address would let
// the page start local programs through their handlers.
Result<void> check_link(std::string_view url);

}  // namespace storyreel::security
