// storyreel-sidecar: one request line in, any number of run_command lines,
// one answer line out, then exit.
#include <csignal>
#include <iostream>
#include <string>

#include "sidecar/src/actions.hpp"
#include "sidecar/src/host_channel.hpp"

int main() {
  // A host that goes away must not kill us mid-write with SIGPIPE; the
  // failed write is enough.
  std::signal(SIGPIPE, SIG_IGN);
  std::ios::sync_with_stdio(false);
  using storyreel::sidecar::HostChannel;
  HostChannel host(std::cin, std::cout);
  nlohmann::json response;
  std::string line;
  if (!std::getline(std::cin, line)) {
    response = {{"error", "No request arrived; update the app and try again"}, {"ok", false}};
  } else {
    try {
      response = storyreel::sidecar::handle_request_line(line, host, storyreel::sidecar::process_env());
    } catch (const std::exception& e) {
      std::cerr << "storyreel-sidecar: internal error: " << e.what() << std::endl;
      response = {{"error", "Something went wrong while preparing the video; try again"}, {"ok", false}};
    }
  }
  host.write_line(response);
  return response.value("ok", false) ? 0 : 1;
}
