/*
 * Performs one blocking GET through libsoup and streams the body to the caller's handler. The
 * request's headers, proxy and URL are checked before anything is sent; then each hop gets its own
 * session and message, and a redirect leads to another hop while any other response is read to its
 * end. One cancellable serves all hops, and the watch holding it can end the transfer from
 * outside. Failures become message texts, with the watch's reason ranking above certificate
 * trouble, and that above the transport's own error.
 */
#include "updater/soup_http_client.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "shell/owned.hpp"
#include "updater/transfer_watch.hpp"
#include "updater/url.hpp"

namespace shell::updater {
namespace {

using Object = Owned<void, g_object_unref>;
using Error = Owned<GError, g_error_free>;
using UriPtr = Owned<GUri, g_uri_unref>;
// An unchecked cast: the caller must know which GObject type the pointer really has.
template <class T>
T* as(const Object& o) {
  return static_cast<T*>(o.get());
}

constexpr auto kUriFlags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);
// Hops count from 0 and a redirect is refused once hop + 1 reaches this, so at most ten requests
// go out and a redirect answering the tenth ends the transfer.
constexpr int kMaxRedirects = 10;
// Size of the read buffer, and so the largest piece on_chunk gets in one call.
constexpr std::size_t kChunk = 64 * 1024;

bool iequals(std::string_view a, std::string_view b) {
  // The casts matter: std::tolower is undefined for a negative char, which a byte above 127 may
  // be.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  const auto ws = " \t\r\n";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return {};
  // At least one character is not blank here, so find_last_not_of cannot return npos. For "
  // 42\r\n" first is 1 and the last is 2, which gives a length of 2.
  return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

// RFC 9110 token characters.
bool is_token(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// A CR or LF would end the header line early, and a NUL would cut the value when it is passed on
// through c_str(). An empty value is accepted.
bool is_field_value(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Stops at the first bad header. The error quotes its name but not its value.
Result<void> check_headers(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (!is_token(name)) return std::unexpected("invalid header name `" + name + "`");
    if (!is_field_value(value)) return std::unexpected("invalid header value for `" + name + "`");
  }
  return {};
}

// Gives a number only when the whole trimmed text is digits that fit 64 bits: " 120 " gives 120,
// while "12a", "10, 10", an empty text and 18446744073709551616 (one too many) give none.
std::optional<std::uint64_t> plain_decimal(std::string_view value) {
  value = trim(value);
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  const bool plain = !value.empty() && ec == std::errc{} && end == value.data() + value.size() &&
                     std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
  return plain ? std::optional(n) : std::nullopt;
}

#if SHELL_UPDATER_TEST_HOOKS
// A host name whose socket goes to a fixed local address: TLS still checks the name.
struct MappedAddress {
  // The parent instance must stay the first member, since GObject treats a pointer to this struct
  // as a pointer to its parent.
  GNetworkAddress parent;
  // An owned reference, dropped in mapped_address_finalize.
  GSocketAddress* target;
};
struct MappedAddressClass {
  GNetworkAddressClass parent_class;
};
GType mapped_address_get_type();
void mapped_address_connectable_init(GSocketConnectableIface* iface);
// Declares the interface again on the subclass so that its enumerate can be replaced, while the
// object stays a GNetworkAddress with the original host name and port.
G_DEFINE_TYPE_WITH_CODE(MappedAddress, mapped_address, G_TYPE_NETWORK_ADDRESS,
                        G_IMPLEMENT_INTERFACE(G_TYPE_SOCKET_CONNECTABLE, mapped_address_connectable_init))

void mapped_address_init(MappedAddress*) {}
void mapped_address_finalize(GObject* object) {
  g_clear_object(&reinterpret_cast<MappedAddress*>(object)->target);
  // Chaining up is required: the parent class frees its own fields here.
  G_OBJECT_CLASS(mapped_address_parent_class)->finalize(object);
}
void mapped_address_class_init(MappedAddressClass* klass) { G_OBJECT_CLASS(klass)->finalize = mapped_address_finalize; }
// Yields the fixed target in place of the addresses a lookup of the host name would give.
GSocketAddressEnumerator* mapped_address_enumerate(GSocketConnectable* self) {
  return g_socket_connectable_enumerate(G_SOCKET_CONNECTABLE(reinterpret_cast<MappedAddress*>(self)->target));
}
// Only enumerate changes; the interface's other methods stay as inherited from GNetworkAddress.
void mapped_address_connectable_init(GSocketConnectableIface* iface) { iface->enumerate = mapped_address_enumerate; }

// The connect-to entry ("host:port:address:port") for this host and port, as a connectable.
Object mapped_connectable(const std::vector<std::string>& entries, std::string_view host, int port) {
  for (const auto& entry : entries) {
    const auto prefix = std::string(host) + ":" + std::to_string(port) + ":";
    if (!entry.starts_with(prefix)) continue;
    const auto rest = std::string_view(entry).substr(prefix.size());
    // Splits at the last colon, so an IPv6 address keeps its own colons and only the port is cut
    // off.
    const auto colon = rest.rfind(':');
    if (colon == std::string_view::npos) continue;
    const auto target_port = plain_decimal(rest.substr(colon + 1));
    // The 0 merely stands in for an unreadable port; the check below then skips the entry, and a
    // later matching one may still be used.
    Object target(g_inet_socket_address_new_from_string(std::string(rest.substr(0, colon)).c_str(),
                                                        static_cast<guint>(target_port.value_or(0))));
    if (!target || !target_port) continue;
    auto* mapped = static_cast<MappedAddress*>(
        g_object_new(mapped_address_get_type(), "hostname", std::string(host).c_str(), "port", port, "scheme", "https", nullptr));
    // release() hands the reference over to mapped, whose finalize drops it.
    mapped->target = G_SOCKET_ADDRESS(target.release());
    return Object(mapped);
  }
  return nullptr;
}
#endif

// One session per hop: the test hooks' host mapping belongs to the hop's host.
Result<Object> make_session(const RequestOptions& options, [[maybe_unused]] GUri* uri) {
  Object session;
#if SHELL_UPDATER_TEST_HOOKS
  if (auto mapped = mapped_connectable(options.test_connect_to, g_uri_get_host(uri), g_uri_get_port(uri)))
    session.reset(soup_session_new_with_options("remote-connectable", mapped.get(), nullptr));
#endif
  if (!session) session.reset(soup_session_new());
  auto* s = as<SoupSession>(session);
  soup_session_set_user_agent(s, std::string(kUserAgent).c_str());
  // The archive's bytes are what was signed: no content decoding, no Accept-Encoding.
  soup_session_remove_feature_by_type(s, SOUP_TYPE_CONTENT_DECODER);
  // With no bypass list, every host goes through the given proxy. Without one the session keeps
  // libsoup's default, the system's proxy settings. The session takes its own reference to the
  // resolver.
  if (options.proxy) {
    Object resolver(g_simple_proxy_resolver_new(options.proxy->c_str(), nullptr));
    soup_session_set_proxy_resolver(s, G_PROXY_RESOLVER(resolver.get()));
  }
#if SHELL_UPDATER_TEST_HOOKS
  if (!options.test_ca_file.empty()) {
    GError* raw = nullptr;
    Object database(g_tls_file_database_new(options.test_ca_file.c_str(), &raw));
    Error error(raw);
    if (!database) return std::unexpected("update request failed: " + std::string(error->message));
    soup_session_set_tls_database(s, G_TLS_DATABASE(database.get()));
  }
#endif
  return session;
}

Object make_message(GUri* uri, const RequestOptions& options, std::string_view accept) {
  Object message(soup_message_new_from_uri("GET", uri));
  auto* m = as<SoupMessage>(message);
  // Redirects are followed here, where their scheme is checked.
  soup_message_add_flags(m, SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* headers = soup_message_get_request_headers(m);
  // The caller's own Accept header, in whatever letter case, replaces the default. Headers are
  // appended, so a repeated name is sent as repeated lines.
  bool has_accept = false;
  for (const auto& [name, value] : options.headers) {
    has_accept = has_accept || iequals(name, "accept");
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  if (!has_accept) soup_message_headers_append(headers, "Accept", std::string(accept).c_str());
  return message;
}

// https, or http too when the request allows it; otherwise why not.
std::optional<std::string> refused_scheme(GUri* uri, const RequestOptions& options) {
  const char* scheme = g_uri_get_scheme(uri);
  if (g_ascii_strcasecmp(scheme, "https") == 0) return std::nullopt;
  if (options.allow_http && g_ascii_strcasecmp(scheme, "http") == 0) return std::nullopt;
  return options.allow_http ? "not http or https" : "not https";
}

// The next hop of a redirect response, or null when the response is not one.
Result<UriPtr> redirect_target(SoupMessage* m, const RequestOptions& options) {
  // A 304 lies in the 3xx range but points nowhere. It and a redirect without a Location come back
  // as null, and get then treats them as ordinary final responses.
  if (!SOUP_STATUS_IS_REDIRECTION(soup_message_get_status(m)) || soup_message_get_status(m) == SOUP_STATUS_NOT_MODIFIED)
    return nullptr;
  const char* location = soup_message_headers_get_one(soup_message_get_response_headers(m), "Location");
  if (!location) return nullptr;
  // The raw pointer is wrapped only after the call has filled it; an Error built earlier would
  // hold null and the GError would leak.
  GError* raw = nullptr;
  // Location may be relative and is resolved against the URL just requested: "v2" after
  // /releases/latest leads to /releases/v2.
  UriPtr next(g_uri_parse_relative(soup_message_get_uri(m), location, kUriFlags, &raw));
  Error error(raw);
  if (!next) return std::unexpected("update request failed: invalid redirect location: " + std::string(error->message));
  if (auto why = refused_scheme(next.get(), options))
    return std::unexpected("update request failed: refused a redirect to a URL that is " + *why + ": " + location);
  return next;
}

// Why the server's certificate was refused, most telling first.
constexpr std::pair<GTlsCertificateFlags, std::string_view> kCertificateProblems[] = {
    {G_TLS_CERTIFICATE_UNKNOWN_CA, "it is not signed by a trusted authority"},
    {G_TLS_CERTIFICATE_BAD_IDENTITY, "it does not match the host name"},
    {G_TLS_CERTIFICATE_EXPIRED, "it has expired"},
    {G_TLS_CERTIFICATE_NOT_ACTIVATED, "it is not valid yet"},
    {G_TLS_CERTIFICATE_REVOKED, "it has been revoked"},
    {G_TLS_CERTIFICATE_INSECURE, "it uses an insecure algorithm"},
};

// Records the certificate errors of a refused handshake; the certificate stays refused.
gboolean on_accept_certificate(SoupMessage*, GTlsCertificate*, GTlsCertificateFlags errors, gpointer seen) {
  *static_cast<GTlsCertificateFlags*>(seen) = errors;
  // FALSE leaves the refusal in place, so soup_session_send fails and the recorded flags explain
  // why.
  return FALSE;
}

// Several flags may be set at once and the table's order picks one: an expired certificate from an
// unknown authority is reported as the latter. Flags missing from the table get the general text.
std::string certificate_problem(GTlsCertificateFlags errors) {
  for (const auto& [flag, text] : kCertificateProblems)
    if (errors & flag) return "certificate problem: the server's certificate is refused: " + std::string(text);
  return "certificate problem: the server's certificate is refused";
}

// What one transfer has seen so far.
struct Transfer {
  // A reference, so the handler must outlive the transfer.
  const ResponseHandler& handler;
  ResponseHead head;
  bool head_delivered = false;

  // Called before every chunk and once more after the body, yet on_head runs at most once. The
  // flag is set before the call, so a failing on_head is not retried.
  Result<void> deliver_head() {
    if (head_delivered) return {};
    head_delivered = true;
    return handler.on_head ? handler.on_head(head) : Result<void>{};
  }
};

class SoupHttpClient final : public HttpClient {
 public:
  Result<ResponseHead> get(std::string_view url, const RequestOptions& options, std::string_view accept,
                           const ResponseHandler& handler, const std::atomic<bool>& cancel) const override;
};

}  // namespace

std::shared_ptr<const HttpClient> soup_http_client() {
  // The client has no data members; all state of a transfer lives in get's locals, so one instance
  // can serve several workers at once.
  static const auto client = std::make_shared<const SoupHttpClient>();
  return client;
}

// Returns the head once the whole body has been handed over. An HTTP error status such as 404 is
// not a failure here; the caller must look at head.status. Chunks arrive before the outcome is
// known, so they count for nothing until get succeeds.
Result<ResponseHead> SoupHttpClient::get(std::string_view url, const RequestOptions& options, std::string_view accept,
                                         const ResponseHandler& handler, const std::atomic<bool>& cancel) const {
  if (auto ok = check_headers(options.headers); !ok) return std::unexpected(ok.error());
  if (options.proxy) {
    if (auto ok = check_proxy(*options.proxy); !ok) return std::unexpected(ok.error());
  }
  GError* raw = nullptr;
  UriPtr uri(g_uri_parse(std::string(url).c_str(), kUriFlags, &raw));
  Error parse_error(raw);
  if (!uri) return std::unexpected("update request failed: " + std::string(parse_error->message));

  Object cancellable(g_cancellable_new());
  // Declared after cancellable, so it is destroyed first and never outlives the object it may
  // cancel. It sits outside the loop, so following a redirect does not start a new watch.
  TransferWatch watch(G_CANCELLABLE(cancellable.get()), cancel, options.timeout, options.low_speed);
  // An error of the transport, or the watch's reason when it cancelled the transfer.
  auto certificate_errors = static_cast<GTlsCertificateFlags>(0);
  // The watch's reason comes first because a cancelled transfer otherwise shows up as a plain
  // transport error. kCancelled is returned without the prefix, so it can be told apart by its
  // exact text.
  const auto failed = [&](const GError* error) -> std::string {
    if (auto why = watch.reason()) return *why == kCancelled ? *why : "update request failed: " + *why;
    if (certificate_errors) return "update request failed: " + certificate_problem(certificate_errors);
    return "update request failed: " + std::string(error ? error->message : "unknown error");
  };

  Transfer t{handler, {}, false};
  for (int hop = 0;; ++hop) {
    // Only the first URL needs checking here; redirect_target has already checked the scheme of
    // later ones.
    if (hop == 0 && refused_scheme(uri.get(), options))
      return std::unexpected(std::string("update request failed: only ") + (options.allow_http ? "http and https" : "https") +
                             " URLs are allowed, not " + std::string(url));
    auto session = make_session(options, uri.get());
    if (!session) return std::unexpected(session.error());
    auto message = make_message(uri.get(), options, accept);
    auto* m = as<SoupMessage>(message);
    // The handler writes through this pointer. certificate_errors is declared before the loop and
    // so outlives each hop's message.
    g_signal_connect(m, "accept-certificate", G_CALLBACK(on_accept_certificate), &certificate_errors);
    GError* send_raw = nullptr;
    Object stream(soup_session_send(as<SoupSession>(*session), m, G_CANCELLABLE(cancellable.get()), &send_raw));
    Error send_error(send_raw);
    if (!stream) return std::unexpected(failed(send_error.get()));

    auto next = redirect_target(m, options);
    if (!next) return std::unexpected(next.error());
    if (*next) {
      if (hop + 1 >= kMaxRedirects) return std::unexpected(std::string("update request failed: too many redirects"));
      // The redirect's own body is not read, and an error on closing it is of no interest.
      g_input_stream_close(G_INPUT_STREAM(stream.get()), nullptr, nullptr);
      uri = std::move(*next);
      continue;
    }

    t.head.status = soup_message_get_status(m);
    const char* reason = soup_message_get_reason_phrase(m);
    // HTTP/2 responses carry no reason phrase, so the registered one for the status fills in.
    t.head.reason = reason && *reason ? reason : std::string(registered_reason(t.head.status));
    // A Content-Length that is not a plain number counts as unknown; the max_body limit still
    // holds while reading.
    if (const char* length = soup_message_headers_get_one(soup_message_get_response_headers(m), "Content-Length"))
      t.head.content_length = plain_decimal(length);
    // Refuses an announced oversize before any of the body is read or the handler called.
    if (t.head.content_length && *t.head.content_length > options.max_body)
      return std::unexpected("update request failed: the response is larger than " + std::to_string(options.max_body) +
                             " bytes");

    std::array<std::uint8_t, kChunk> buffer;
    std::uint64_t total = 0;
    for (;;) {
      GError* read_raw = nullptr;
      const gssize n = g_input_stream_read(G_INPUT_STREAM(stream.get()), buffer.data(), buffer.size(),
                                           G_CANCELLABLE(cancellable.get()), &read_raw);
      Error read_error(read_raw);
      if (n < 0) return std::unexpected(failed(read_error.get()));
      if (n == 0) break;
      watch.received(static_cast<std::size_t>(n));
      total += static_cast<std::uint64_t>(n);
      // Both limits are tested before the chunk is passed on. With a Content-Length of 100, reads
      // of 60 and 50 bytes make 110, so the second chunk never reaches the handler.
      if (t.head.content_length && total > *t.head.content_length)
        return std::unexpected(std::string("update request failed: the response is longer than its Content-Length"));
      if (total > options.max_body)
        return std::unexpected("update request failed: the response is larger than " + std::to_string(options.max_body) +
                               " bytes");
      // The head waits for the first bytes of the body, so a transfer that fails before them
      // leaves the handler uncalled.
      if (auto r = t.deliver_head(); !r) return std::unexpected(r.error());
      if (handler.on_chunk) {
        if (auto r = handler.on_chunk({buffer.data(), static_cast<std::size_t>(n)}); !r) return std::unexpected(r.error());
      }
    }
    // The stream can end normally although the watch has already fired; such a body must not pass
    // as complete.
    if (auto why = watch.reason()) return std::unexpected(failed(nullptr));
    // For an empty body the loop never delivered the head, so it happens here.
    if (auto r = t.deliver_head(); !r) return std::unexpected(r.error());
    return t.head;
  }
}

}  // namespace shell::updater
