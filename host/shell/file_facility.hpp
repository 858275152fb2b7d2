#pragma once
// File facility (file access for the page within the granted scope).
// Placeholder: the shell-facilities work replaces this file and its .cpp
// (same class name, same base class).
#include "host/shell/facility.hpp"

namespace storyreel::shell {

class FileFacility : public Facility {
 public:
  std::string_view name() const override { return "file"; }
};

}  // namespace storyreel::shell
