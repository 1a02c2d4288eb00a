#pragma once
// The updater's way out to the network: the one seam of the updater engine that a port
// replaces (the libsoup client, soup_http_client.hpp, is this build's; the platform's
// updater code hands one over in UpdaterPlatform). Every request and every redirect must use
// https, with the platform's certificate and host-name checks, unless the request allows
// plain http too (a download whose bytes are checked against their signature).
//
// What the network can make us do is bounded: a body larger than the request's cap or longer
// than its own Content-Length is refused, and a transfer slower than the low-speed limit for
// the whole window is ended.
//
// Threads: a request blocks the calling thread (never the main thread). It can be stopped
// from any other thread through the cancel flag, which is looked at ten times a second.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/ipc.hpp"

namespace shell::updater {

inline constexpr std::string_view kUserAgent = "shell-updater/0.1.0";
inline constexpr std::string_view kCancelled = "the update request was cancelled";

// The largest download an update may be: a bundle is a few MiB.
inline constexpr std::uint64_t kMaxDownloadBytes = std::uint64_t{256} << 20;

struct LowSpeedLimit {
  std::uint64_t bytes_per_second = 1024;
  std::chrono::seconds window{60};
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RequestOptions {
  Headers headers;  // sent in this order; names are tokens, values carry no line breaks
  std::optional<std::chrono::milliseconds> timeout;  // for the whole request
  // URL with scheme http, https, socks, socks4, socks4a or socks5, on any host; all traffic
  // goes through it.
  std::optional<std::string> proxy;
  std::uint64_t max_body = kMaxDownloadBytes;  // a longer body ends the request
  // Plain http for the URL and its redirects as well: only for bytes that are verified
  // after the transfer, which the transport then cannot change unnoticed.
  bool allow_http = false;
  LowSpeedLimit low_speed;
#if SHELL_UPDATER_TEST_HOOKS
  // Test builds only: a CA file to trust instead of the system's, and connect-to entries
  // ("updates.test:443:127.0.0.1:4443") that send a host to a local server.
  std::string test_ca_file;
  std::vector<std::string> test_connect_to;
#endif
};

struct ResponseHead {
  long status = 0;
  // From the status line; HTTP/2 has none, so there (and for a blank one) it is the phrase
  // registered for the code, or empty for an unregistered code.
  std::string reason;
  // The Content-Length header when it is a plain decimal number.
  std::optional<std::uint64_t> content_length;
};

struct ResponseHandler {
  // Once per request, before the first chunk of the final response's body (after the
  // transfer when the body is empty). An error stops the request and is its result.
  std::function<Result<void>(const ResponseHead&)> on_head;
  // Every chunk of the body, in order. An error stops the request and is its result.
  std::function<Result<void>(std::span<const std::uint8_t>)> on_chunk;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // GET the URL. The headers are the options' plus "Accept: <accept>" unless they hold an
  // Accept header already. A transport failure or a cancel is an error (kCancelled, or the
  // transport's own text prefixed "update request failed: "); any status is a head. Headers
  // that are not tokens and field values are refused before anything is sent.
  virtual Result<ResponseHead> get(std::string_view url, const RequestOptions& options, std::string_view accept,
                                   const ResponseHandler& handler, const std::atomic<bool>& cancel) const = 0;
};

// The phrase registered for a status code ("Not Found"), or empty.
std::string_view registered_reason(long status);

// "404 Not Found", or "599" when there is no reason.
std::string status_text(const ResponseHead& head);

}  // namespace shell::updater
