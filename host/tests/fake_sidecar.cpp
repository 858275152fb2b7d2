// Stands in for the sidecar bridge in command tests: answers with the request
// and the time limit it was given, so tests see exactly what was forwarded.
// A prompt of "slow" waits until the test sets release_slow_sidecar.
#include <asio/steady_timer.hpp>
#include <atomic>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "host/sidecar/run_sidecar.hpp"

namespace storyreel::test {
std::atomic<bool> release_slow_sidecar{false};
}

namespace storyreel::sidecar {

asio::awaitable<Result<nlohmann::json>> run_sidecar(AppHandle&, nlohmann::json request,
                                                    std::chrono::milliseconds limit) {
  if (request.value("prompt", "") == "slow") {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (int i = 0; i < 1000 && !test::release_slow_sidecar; ++i) {
      timer.expires_after(std::chrono::milliseconds(10));
      co_await timer.async_wait(asio::use_awaitable);
    }
  }
  co_return nlohmann::json{{"limitMs", limit.count()}, {"request", std::move(request)}};
}

}  // namespace storyreel::sidecar
