#pragma once
// A job's overall time budget, so that a chain of network calls always ends
// well before the host gives up on us.
#include <algorithm>
#include <chrono>

namespace storyreel::sidecar {

class Deadline {
 public:
  explicit Deadline(std::chrono::seconds budget) : end_(std::chrono::steady_clock::now() + budget) {}
  bool passed() const { return std::chrono::steady_clock::now() >= end_; }
  // Whole seconds left, at least 1, at most `cap`.
  int seconds_left(int cap) const {
    auto left = std::chrono::duration_cast<std::chrono::seconds>(end_ - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 1, cap));
  }

 private:
  std::chrono::steady_clock::time_point end_;
};

}  // namespace storyreel::sidecar
