#pragma once
// The per-run invoke key: 32 bytes from the OS's cryptographic generator,
// kept as hex text. It lives in host memory and the injected bridge script
// only; never log or store it.
#include <string>
#include <string_view>

#include "host/core/result.hpp"

namespace storyreel::shell {

class InvokeKey {
 public:
  static Result<InvokeKey> generate();  // platform code: host/shell/linux/random.cpp
  explicit InvokeKey(std::string hex) : hex_(std::move(hex)) {}
  const std::string& text() const { return hex_; }
  // Constant-time comparison, so the key cannot be guessed byte by byte.
  bool matches(std::string_view candidate) const;

 private:
  std::string hex_;
};

// Fills out with size bytes from the OS's cryptographic generator.
Result<void> secure_random_bytes(unsigned char* out, std::size_t size);

}  // namespace storyreel::shell
