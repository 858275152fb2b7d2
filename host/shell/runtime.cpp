#include "host/shell/runtime.hpp"

#include <algorithm>
#include <thread>

namespace storyreel::shell {

// Commands mostly wait on processes and timers, so a few workers are plenty;
// blocking file work gets its own threads so it cannot hold up a command.
Runtime::Runtime()
    : workers_(std::max(2u, std::thread::hardware_concurrency())), blocking_(4) {}

Runtime::~Runtime() {
  workers_.stop();
  blocking_.stop();
  workers_.join();
  blocking_.join();
}

}  // namespace storyreel::shell
