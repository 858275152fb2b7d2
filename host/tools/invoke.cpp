// storyreel-invoke NAME 'JSON-ARGS': runs one host command through the real
// dispatcher, without a window. The JSON result goes to stdout (exit 0), the
// failure text to stderr (exit 1).
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <iostream>
#include <memory>

#include "host/config.hpp"
#include "host/dispatcher.hpp"
#include "host/shell/app.hpp"
#include "host/shell/linux/process.hpp"

int main(int argc, char** argv) {
  using namespace storyreel;
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: storyreel-invoke NAME ['JSON-ARGS']\n";
    return 2;
  }
  std::string name = argv[1];
  auto args = parse_arguments(name, argc == 3 ? argv[2] : "");
  if (!args) {
    std::cerr << args.error() << "\n";
    return 1;
  }
  auto key = shell::InvokeKey::generate();
  if (!key) {
    std::cerr << key.error() << "\n";
    return 1;
  }
  // Only the child-process facility: the others serve the page, which this
  // tool does not have.
  shell::AppBuilder builder(std::move(*key));
  builder.facility(std::make_unique<shell::ProcessFacility>());
  shell::AppContext context;
  context.product_name = config::kProductName;
  context.identifier = config::kIdentifier;
  context.page_origin = shell::kAppOrigin;
  auto app = builder.build(std::move(context));
  if (!app) {
    std::cerr << app.error() << "\n";
    return 1;
  }
  AppHandle& handle = (*app)->handle();
  auto result = asio::co_spawn(handle.workers, dispatch(handle, name, std::move(*args)), asio::use_future).get();
  if (!result) {
    std::cerr << result.error() << "\n";
    return 1;
  }
  std::cout << result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  return 0;
}
