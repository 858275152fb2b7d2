#pragma once
// One HTTP exchange over libcurl with connect and total time limits, a size
// cap, and only http/https allowed (also across redirects).
#include <string>
#include <vector>

#include "host/core/result.hpp"

namespace storyreel::sidecar {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  int connect_timeout_s = 10;
  int total_timeout_s = 30;
  size_t max_bytes = 8 * 1024 * 1024;
  bool follow_redirects = true;
};

struct HttpResponse {
  long status = 0;
  std::string body;
  std::string content_type;
};

enum class HttpFault { none, timeout, connect, too_big, bad_scheme, other };

struct HttpError {
  HttpFault fault = HttpFault::other;
  std::string detail;
};

std::expected<HttpResponse, HttpError> http_fetch(const HttpRequest& request);

// scheme://host[:port] of a URL, without user name, password, path or query,
// so that failure texts never carry a secret.
std::string url_origin(const std::string& url);
bool is_http_url(const std::string& url);
std::string url_encode(const std::string& text);
std::string join_url(std::string base, const std::string& path);

}  // namespace storyreel::sidecar
