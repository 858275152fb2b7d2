#pragma once
// Dialog facility (native open and save dialogs, message boxes).
// Placeholder: the shell-facilities work replaces this file and its .cpp
// (same class name, same base class).
#include "host/shell/facility.hpp"

namespace storyreel::shell {

class DialogFacility : public Facility {
 public:
  std::string_view name() const override { return "dialog"; }
};

}  // namespace storyreel::shell
