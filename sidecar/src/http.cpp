/*
 * Performs one libcurl transfer per call, building a fresh easy handle from an HttpRequest and
 * returning either an HttpResponse or an HttpError whose fault sorts the failure into a few kinds.
 * The body is collected through a Sink that enforces max_bytes. The helper functions shape
 * addresses: checking the scheme, percent-encoding query text, joining a base and a path, and
 * reducing an address to its origin for failure texts.
 */
#include "sidecar/src/http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace storyreel::sidecar {
namespace {

struct Sink {
  std::string* body;
  size_t max;
  bool overflow = false;
};

// libcurl write callback. The size check runs before appending, so the body never grows past max.
size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (sink->body->size() + n > sink->max) {
    sink->overflow = true;
    // A short return makes libcurl stop with a write error. The overflow flag lets http_fetch
    // still report too_big.
    return 0;  // aborts the transfer
  }
  sink->body->append(data, n);
  return n;
}

void global_init() {
  static std::once_flag once;
  // libcurl's global setup must run once per process before handles are made. call_once guarantees
  // that even when fetches start from several threads.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool is_http_url(const std::string& url) {
  auto lower = url.substr(0, 8);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

std::string url_origin(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return "the configured address";
  auto rest = url.substr(scheme + 3);
  auto end = rest.find_first_of("/?#");
  std::string authority = rest.substr(0, end);
  auto at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  return url.substr(0, scheme) + "://" + authority;
}

std::string url_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Letters, digits and "-_.~" pass through unchanged. Every other byte becomes %XX in uppercase
    // hex, so a space gives "%20" (0x20 splits into hex[2] and hex[0]). A multi-byte UTF-8
    // character gives one escape per byte.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string join_url(std::string base, const std::string& path) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Exactly one slash ends up between the two parts: "base//" plus "v1" and "base" plus "/v1" both
  // give "base/v1".
  return base + (path.starts_with("/") ? path : "/" + path);
}

std::expected<HttpResponse, HttpError> http_fetch(const HttpRequest& req) {
  if (!is_http_url(req.url)) return std::unexpected(HttpError{HttpFault::bad_scheme, "only http and https addresses are allowed"});
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(HttpError{HttpFault::other, "cannot start an HTTP client"});
  HttpResponse resp;
  Sink sink{&resp.body, req.max_bytes};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  // Limiting both the first request and any redirect target to http and https stops a redirect
  // from reaching another scheme. curl then fails with an unsupported-protocol code, which is
  // mapped to bad_scheme below.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, req.follow_redirects ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout_s) * 1000L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.total_timeout_s) * 1000L);
  // Without signals, libcurl's timeouts cannot interrupt other threads through signal handling.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // An empty string asks for every encoding this libcurl build can decode; the sink then counts
  // decoded bytes.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Storyreel/0.1 (desktop video maker)");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // This rejects a transfer early when the server announces a size over the cap. When no size is
  // announced, the sink's own check applies.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.max_bytes));
  curl_slist* headers = nullptr;
  for (const auto& h : req.headers) headers = curl_slist_append(headers, h.c_str());
  // The guard frees the header list only when the function returns, so the list stays alive
  // through curl_easy_perform.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_guard(headers, curl_slist_free_all);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  if (req.method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // POSTFIELDS stores a pointer, not a copy, so req.body must stay unchanged until perform
    // returns. It does, because req is held for the whole call.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
  }
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    // Checks run in a fixed order: timeout, then connection or name lookup, then size, then
    // scheme; any other code becomes other. curl's own message is kept as the detail.
    HttpFault fault = HttpFault::other;
    if (rc == CURLE_OPERATION_TIMEDOUT) fault = HttpFault::timeout;
    else if (rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_COULDNT_RESOLVE_PROXY)
      fault = HttpFault::connect;
    else if (sink.overflow || rc == CURLE_FILESIZE_EXCEEDED) fault = HttpFault::too_big;
    else if (rc == CURLE_UNSUPPORTED_PROTOCOL) fault = HttpFault::bad_scheme;
    return std::unexpected(HttpError{fault, curl_easy_strerror(rc)});
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &resp.status);
  char* ct = nullptr;
  // libcurl owns the content-type text, and the text goes away with the handle, so it is copied
  // into resp before curl's cleanup runs at return.
  curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct);
  if (ct) resp.content_type = ct;
  return resp;
}

}  // namespace storyreel::sidecar
