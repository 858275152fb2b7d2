#pragma once
// Puts the encoder endpoints under /__ipc/encoder/ for the host's own page.
// The shell checks the invoke key; the encoder operations are internal and
// not part of the permission grant.
#include <string_view>

#include "host/encoder/encoder_endpoints.hpp"
#include "host/shell/facility.hpp"

namespace storyreel::encoder {

class EncoderFacility : public shell::Facility {
 public:
  std::string_view name() const override { return "encoder"; }
  Result<void> init(shell::ShellSetup& setup) override;
  // A page that loads is a new page: whatever session the old one left is dropped.
  void page_loaded() { endpoints_.drop_session(); }

 private:
  EncoderEndpoints endpoints_;
};

}  // namespace storyreel::encoder
