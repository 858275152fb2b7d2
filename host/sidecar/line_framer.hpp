#pragma once
// Cuts a byte stream into lines at line feeds. Bytes are looked at once: a
// line that arrives in many small chunks costs no re-scan of what came before.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace storyreel::sidecar {

class LineFramer {
 public:
  void append(std::string_view bytes) {
    // Drop consumed bytes once they are at least half the buffer, so the
    // buffer stays proportional to what is still pending.
    if (start_ > 0 && start_ * 2 >= buffer_.size()) {
      buffer_.erase(0, start_);
      scanned_ -= start_;
      start_ = 0;
    }
    buffer_.append(bytes);
  }

  // The next complete line without its line feed (a carriage return before it
  // stays). The view is valid until the next append.
  std::optional<std::string_view> next_line() {
    std::size_t lf = buffer_.find('\n', scanned_);
    if (lf == std::string::npos) {
      scanned_ = buffer_.size();
      return std::nullopt;
    }
    std::string_view line(buffer_.data() + start_, lf - start_);
    start_ = scanned_ = lf + 1;
    return line;
  }

  // Bytes received and not yet returned in a line.
  std::size_t pending() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  std::size_t start_ = 0;    // first byte not yet returned
  std::size_t scanned_ = 0;  // bytes before this hold no line feed past start_
};

}  // namespace storyreel::sidecar
