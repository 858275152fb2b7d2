#pragma once
// The shell's asynchronous run time: a worker pool for command tasks and a
// separate pool for blocking file work, so a slow copy never starves tasks.
#include <asio/any_io_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <exception>
#include <type_traits>

#include "host/core/result.hpp"

namespace storyreel::shell {

class Runtime {
 public:
  Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  asio::any_io_executor workers() { return workers_.get_executor(); }
  asio::any_io_executor blocking() { return blocking_.get_executor(); }

 private:
  asio::thread_pool workers_;
  asio::thread_pool blocking_;
};

// Runs fn (returning Result<T>) on the blocking pool while the calling task
// waits. A worker that ends without a result (it threw) yields
// "background task failed".
//
// Pass fn as a named local (std::move(local)), never as a lambda written in
// the co_await expression: g++ 12 destroys such temporaries twice.
template <class F>
auto run_blocking(asio::any_io_executor blocking, F fn) -> asio::awaitable<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto task = [fn = std::move(fn)]() mutable -> asio::awaitable<R> { co_return fn(); };
  try {
    co_return co_await asio::co_spawn(blocking, std::move(task), asio::use_awaitable);
  } catch (...) {
    co_return R(fail("background task failed"));
  }
}

}  // namespace storyreel::shell
