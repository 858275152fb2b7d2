#include "host/encoder/encoder_facility.hpp"

#include "host/shell/runtime.hpp"

namespace storyreel::encoder {

Result<void> EncoderFacility::init(shell::ShellSetup& setup) {
  asio::any_io_executor blocking = setup.app().blocking;
  setup.ipc().add_prefix(
      std::string(kEndpointPrefix),
      [this, blocking](std::string name, shell::Request request) -> asio::awaitable<shell::Response> {
        QueryParams query;
        for (const char* key : {"session", "index"})
          if (auto value = request.query_param(key)) query.emplace(key, std::move(*value));
        // Frames wait for room and finish waits for the encoder: that waiting
        // belongs on the blocking pool, not on the command workers.
        // Named, not a temporary inside co_await: g++ 12 destroys such temporaries twice.
        auto call = [this, &name, &query, &request]() -> Result<EndpointAnswer> {
          return endpoints_.handle(name, query, request.body);
        };
        auto answer = co_await shell::run_blocking(blocking, std::move(call));
        if (!answer) co_return shell::ipc_failure(answer.error());
        co_return shell::Response::bytes(answer->status, std::move(answer->content_type), std::move(answer->body));
      });
  return {};
}

}  // namespace storyreel::encoder
