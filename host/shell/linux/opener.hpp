#pragma once
// Link-opener facility: hands http, https, mailto and tel addresses to the
// desktop's default handler. A test build records them instead.
#include "host/shell/facility.hpp"

namespace storyreel::shell {

class LinkOpenerFacility : public Facility {
 public:
  std::string_view name() const override { return "opener"; }
  Result<void> init(ShellSetup& setup) override;
};

}  // namespace storyreel::shell
