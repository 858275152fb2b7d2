/*
 * Serves HTTP on a loopback port for tests. The constructor binds a kernel-chosen port and starts
 * one thread. That thread accepts connections one at a time, reads one request from each, records
 * it, asks the handler for a response, sends it and closes the connection. requests_ is shared
 * between that thread and the test and is guarded by mutex_. stop_ is the other shared value,
 * polled often enough that the destructor's join returns soon.
 */
#include "fake_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

namespace storyreel::sidecar::testing {

FakeHttpServer::FakeHttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port. getsockname below reads back the chosen one, and
  // base() builds its URL from it.
  addr.sin_port = 0;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_fd_, 16) != 0)
    throw std::runtime_error("fake server cannot listen");
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // The thread starts last, after listen_fd_ and port_ are set, because serve reads both.
  thread_ = std::thread([this] { serve(); });
}

// stop_ is set before join because serve only checks it between polls and during a response delay.
// The listening socket is closed after the thread can no longer use it.
FakeHttpServer::~FakeHttpServer() {
  stop_ = true;
  thread_.join();
  close(listen_fd_);
}

std::vector<FakeRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeHttpServer::serve() {
  while (!stop_) {
    pollfd pfd{listen_fd_, POLLIN, 0};
    // The 50 ms timeout bounds how long a stop request can go unseen while no client connects.
    if (poll(&pfd, 1, 50) <= 0) continue;
    int fd = accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    std::string data;
    char buf[8192];
    size_t header_end = std::string::npos;
    size_t want = 0;
    while (true) {
      pollfd c{fd, POLLIN, 0};
      // A client that stays silent for 2 s ends the read with whatever has arrived.
      if (poll(&c, 1, 2000) <= 0) break;
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      data.append(buf, static_cast<size_t>(n));
      if (header_end == std::string::npos) {
        header_end = data.find("\r\n\r\n");
        if (header_end != std::string::npos) {
          auto pos = data.find("Content-Length:");
          if (pos == std::string::npos) pos = data.find("content-length:");
          // Content-Length is found only in these two spellings, and only if it lies before the
          // blank line. 15 is the length of "Content-Length:", and stoul skips the space after it.
          // For example, "Content-Length: 42" gives want 42, and reading stops once header_end + 4
          // + 42 bytes are in.
          want = pos != std::string::npos && pos < header_end ? std::stoul(data.substr(pos + 15)) : 0;
        }
      }
      if (header_end != std::string::npos && data.size() >= header_end + 4 + want) break;
    }
    FakeRequest req;
    auto line_end = data.find("\r\n");
    auto first = data.substr(0, line_end);
    auto sp1 = first.find(' ');
    auto sp2 = first.find(' ', sp1 + 1);
    req.method = first.substr(0, sp1);
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    if (header_end != std::string::npos) {
      req.headers = data.substr(line_end + 2, header_end - line_end - 2);
      req.body = data.substr(header_end + 4);
    }
    {
      std::lock_guard lock(mutex_);
      // The request is recorded before the handler runs, so a test can see it even while the
      // response is delayed.
      requests_.push_back(req);
    }
    FakeResponse resp = handler_(req);
    // Wait in small steps so a stopping server does not hang its test.
    for (int waited = 0; waited < resp.delay_ms && !stop_; waited += 20)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The reason phrase is always X. Connection: close matches closing the socket after one
    // answer.
    std::string out = "HTTP/1.1 " + std::to_string(resp.status) + " X\r\nContent-Type: " + resp.content_type +
                      "\r\nContent-Length: " + std::to_string(resp.body.size()) + "\r\nConnection: close\r\n";
    for (const auto& h : resp.headers) out += h + "\r\n";
    out += "\r\n" + resp.body;
    size_t sent = 0;
    while (sent < out.size()) {
      // MSG_NOSIGNAL turns a write to a client that hung up into an error, rather than a SIGPIPE
      // that would end the test process.
      ssize_t n = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    close(fd);
  }
}

}  // namespace storyreel::sidecar::testing
