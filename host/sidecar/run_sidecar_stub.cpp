#include "host/sidecar/run_sidecar.hpp"

namespace storyreel::sidecar {

// Temporary until the bridge lands.
asio::awaitable<Result<nlohmann::json>> run_sidecar(AppHandle&, nlohmann::json, std::chrono::milliseconds) {
  co_return fail("Sidecar is not available yet");
}

}  // namespace storyreel::sidecar
