/*
 * Runs one blocking HTTPS GET through libcurl and hands the response to the caller's handler as it
 * arrives. http_get builds the header list, puts a Transfer on its own stack and gives libcurl a
 * pointer to it. on_header then keeps the head of the latest response, on_body delivers that head
 * before the first chunk, and on_progress watches the cancel flag between chunks. A callback can
 * only tell libcurl to stop, so the handler's own error waits in the Transfer until
 * curl_easy_perform returns and http_get picks the result.
 */
#include "updater/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <unordered_map>

namespace shell::updater {
namespace {

struct EasyFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using List = std::unique_ptr<curl_slist, ListFree>;

// The casts to unsigned char matter: std::tolower is undefined for a negative char, which a byte
// above 0x7F may be.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// For "  42 \r\n" the first kept index is 2 and the last is 3, so the view is "42". Text of
// nothing but whitespace gives an empty view, and the result points into the argument's storage.
std::string_view trim(std::string_view s) {
  const auto ws = " \t\r\n";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

// RFC 9110 token characters.
bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// A line break inside a value would end the header early and let the rest pass as another header.
// NUL is refused because the line goes to libcurl as a C string, which would be cut there.
bool is_field_value(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Checks and formats the headers in one pass, so a bad name or value fails before http_get creates
// a handle. The default Accept goes last, and only if the caller gave none in any letter case.
Result<List> header_list(const Headers& headers, std::string_view accept) {
  List list;
  const auto add = [&](const std::string& line) -> bool {
    // Appending to a non-empty list returns the same first node. The old pointer must therefore be
    // released before the reset, or the reset would free the list that has just grown. On failure
    // the list keeps its nodes and its owner frees them.
    auto* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown) return false;
    static_cast<void>(list.release());
    list.reset(grown);
    return true;
  };
  bool has_accept = false;
  for (const auto& [name, value] : headers) {
    if (!is_token(name)) return std::unexpected("invalid header name `" + name + "`");
    if (!is_field_value(value)) return std::unexpected("invalid header value for `" + name + "`");
    has_accept = has_accept || iequals(name, "accept");
    // "Name;" is libcurl's spelling of a header with an empty value ("Name:" would remove it).
    if (!add(value.empty() ? name + ";" : name + ": " + value)) return std::unexpected(std::string("out of memory"));
  }
  if (!has_accept && !add("Accept: " + std::string(accept))) return std::unexpected(std::string("out of memory"));
  return list;
}

// What one transfer has seen so far; the callbacks get a pointer to it.
struct Transfer {
  Transfer(CURL* e, const ResponseHandler& h, const std::atomic<bool>& c) : easy(e), handler(&h), cancel(&c) {}
  // The three pointers are borrowed from http_get's frame and arguments, so a Transfer must not
  // outlive that call.
  CURL* easy;
  const ResponseHandler* handler;
  const std::atomic<bool>* cancel;
  ResponseHead head;
  bool head_delivered = false;
  std::optional<std::string> stopped_by;  // the handler's error

  // Runs from on_body for the first chunk, and again from http_get after the transfer, which
  // covers a response without a body. The flag is set before the handler runs, so on_head is
  // called at most once even when it fails. False means that stopped_by holds the handler's error.
  bool deliver_head() {
    if (head_delivered) return true;
    head_delivered = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &head.status);
    // A status line such as "HTTP/2 200" carries no phrase, so 200 becomes "OK" here. An
    // unregistered code leaves the reason empty.
    if (head.reason.empty()) head.reason = registered_reason(head.status);
    if (!handler->on_head) return true;
    if (auto r = handler->on_head(head); !r) {
      stopped_by = r.error();
      return false;
    }
    return true;
  }
};

// Every header line of every response (redirects too); a status line starts a new response.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // Dropping the previous head keeps a redirect's reason or Content-Length from being reported
    // as the final response's.
    t.head = {};
    // "HTTP/1.1 404 Not Found": the reason is everything after the second space.
    const auto code_at = line.find(' ');
    const auto reason_at = code_at == std::string_view::npos ? code_at : line.find(' ', code_at + 1);
    if (reason_at != std::string_view::npos) t.head.reason = trim(line.substr(reason_at + 1));
  } else if (auto colon = line.find(':'); colon != std::string_view::npos && iequals(line.substr(0, colon), "content-length")) {
    const auto value = trim(line.substr(colon + 1));
    std::uint64_t n = 0;
    // The number counts only if parsing consumed the whole value. "120" gives 120, while "12a",
    // "-5" and 18446744073709551616 (2^64, out of range) leave the length absent.
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
    const bool plain = !value.empty() && ec == std::errc{} && end == value.data() + value.size() &&
                       std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    t.head.content_length = plain ? std::optional(n) : std::nullopt;
  }
  // libcurl takes any other count as a failed write, so lines of no interest are also reported as
  // consumed.
  return size * count;
}

// Returning 0 for a non-empty chunk makes libcurl end the transfer with a write error. http_get
// looks at stopped_by and the cancel flag first, so the caller gets the real cause and not that
// error.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.cancel->load(std::memory_order_relaxed)) return 0;
  if (!t.deliver_head()) return 0;
  if (t.handler->on_chunk) {
    if (auto r = t.handler->on_chunk({reinterpret_cast<const std::uint8_t*>(data), size * count}); !r) {
      t.stopped_by = r.error();
      return 0;
    }
  }
  return size * count;
}

// libcurl also calls this while no data arrives, so a stalled transfer can be cancelled. A
// non-zero result aborts it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->cancel->load(std::memory_order_relaxed) ? 1 : 0;
}

}  // namespace

// The views refer to string literals and stay valid for the whole run. The table is built on first
// use, which the language makes thread-safe for a static local.
std::string_view registered_reason(long status) {
  static const std::unordered_map<long, std::string_view> kReasons{
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
      {203, "Non-Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
      {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
      {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
      {412, "Precondition Failed"}, {413, "Content Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {421, "Misdirected Request"}, {422, "Unprocessable Content"}, {425, "Too Early"}, {426, "Upgrade Required"},
      {428, "Precondition Required"}, {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {511, "Network Authentication Required"},
  };
  auto it = kReasons.find(status);
  return it == kReasons.end() ? std::string_view{} : it->second;
}

std::string status_text(const ResponseHead& head) {
  return std::to_string(head.status) + (head.reason.empty() ? "" : " " + head.reason);
}

// Any status is a success here: a 404 comes back as a head, and its body goes to on_chunk like any
// other. Errors are left for bad headers, failed set-up, a handler's refusal, a cancel and
// transport failures.
Result<ResponseHead> http_get(std::string_view url, const RequestOptions& options, std::string_view accept,
                              const ResponseHandler& handler, const std::atomic<bool>& cancel) {
  auto headers = header_list(options.headers, accept);
  if (!headers) return std::unexpected(headers.error());
  Easy easy(curl_easy_init());
  if (!easy) return std::unexpected(std::string("the HTTP client could not be created"));
  Transfer t(easy.get(), handler, cancel);
  char error[CURL_ERROR_SIZE] = {};
  const std::string url_text(url);
  const std::string user_agent(kUserAgent);

  CURL* e = easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects have a protocol list of their own, so a Location that points to plain http fails
  // instead of being followed.
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, user_agent.c_str());
  // libcurl keeps the pointer and does not copy the list, so headers must live until the transfer
  // is over.
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers->get());
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM tricks in a threaded program
  // Without this, a proxy's answer to CONNECT would reach on_header as if it were a response from
  // the server.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  // Progress calls are off by default. Without this line on_progress would not run, and a cancel
  // would wait for the next body chunk.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  // The limit spans the whole transfer, redirects included. libcurl reads 0 as no limit, so a
  // timeout of zero does not expire at once.
  if (options.timeout) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout->count()));
  if (options.proxy) curl_easy_setopt(e, CURLOPT_PROXY, options.proxy->c_str());
#if HALVORINE_UPDATER_TEST_HOOKS
  List connect_to;
  for (const auto& entry : options.test_connect_to) {
    auto* grown = curl_slist_append(connect_to.get(), entry.c_str());
    if (!grown) return std::unexpected(std::string("out of memory"));
    static_cast<void>(connect_to.release());
    connect_to.reset(grown);
  }
  if (connect_to) curl_easy_setopt(e, CURLOPT_CONNECT_TO, connect_to.get());
  if (!options.test_ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, options.test_ca_file.c_str());
#endif

  const CURLcode rc = curl_easy_perform(e);
  // The order decides which cause is reported: the handler's error, then a cancel, then libcurl's
  // code, since the first two also show up as a failed rc. A cancel set just as the transfer
  // completes still gives kCancelled.
  if (t.stopped_by) return std::unexpected(*t.stopped_by);
  if (cancel.load()) return std::unexpected(std::string(kCancelled));
  // The buffer holds the more detailed text when libcurl wrote one; otherwise the generic text for
  // the code is used.
  if (rc != CURLE_OK) return std::unexpected("update request failed: " + std::string(error[0] ? error : curl_easy_strerror(rc)));
  if (!t.deliver_head()) return std::unexpected(*t.stopped_by);
  return t.head;
}

}  // namespace shell::updater
