#pragma once
// Link-opener facility (open an address or a file with the system's handler).
// Placeholder: the shell-facilities work replaces this file and its .cpp
// (same class name, same base class).
#include "host/shell/facility.hpp"

namespace storyreel::shell {

class LinkOpenerFacility : public Facility {
 public:
  std::string_view name() const override { return "opener"; }
};

}  // namespace storyreel::shell
