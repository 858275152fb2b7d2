#pragma once
// Dialog facility: native file-open and file-save dialogs and message boxes
// for the page. A picked path widens the file and asset scopes for the run.
// A test build answers every dialog from a file the test names instead.
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/associated_executor.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <memory>

#include "host/shell/app.hpp"
#include "host/shell/facility.hpp"

namespace storyreel::shell {

class DialogFacility : public Facility {
 public:
  std::string_view name() const override { return "dialog"; }
  Result<void> init(ShellSetup& setup) override;
};

// Runs start on the main thread and waits, without holding a worker, until it
// calls its callback; the task then goes on on its own executor. Not itself a
// coroutine: g++ 12 destroys some temporaries of a co_await expression twice,
// so callers keep the start function in a named variable too.
template <class T>
asio::awaitable<T> on_main_thread(std::function<void(std::function<void(T)>)> start) {
  return asio::async_initiate<const asio::use_awaitable_t<>, void(T)>(
      [](auto handler, std::function<void(std::function<void(T)>)> start) {
        auto executor = asio::get_associated_executor(handler);
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        post_to_main([start = std::move(start), shared, executor] {
          start([shared, executor](T value) {
            asio::post(executor, [shared, value = std::move(value)]() mutable { (*shared)(std::move(value)); });
          });
        });
      },
      asio::use_awaitable, std::move(start));
}

}  // namespace storyreel::shell
