/*
 * Turns a list of endpoint templates into one update decision. Each template is filled from the
 * request, parsed as a URL and fetched, and the first 2xx body goes through the JSON parser to
 * evaluate_release. Start-up validation runs the same fill and parse with sample values, so a
 * malformed template is reported before a check runs.
 */
#include "updater/check.hpp"

#include "updater/url.hpp"

namespace shell::updater {
namespace {

// A release manifest is a few hundred bytes; more than this is not one.
constexpr std::uint64_t kMaxManifestBytes = 1 << 20;

EndpointVars vars_for(const CheckRequest& r) {
  return {to_string(r.current), r.platform.target, r.platform.arch, r.platform.bundle_type};
}

}  // namespace

Result<void> validate_endpoints(const std::vector<std::string>& endpoints) {
  // No endpoint is not refused here: each check answers kNoEndpoints instead.
  for (const auto& t : endpoints) {
    auto url = parse_url(fill_endpoint(t, {"0.0.0", "os", "arch", "bundle"}));
    if (!url) return std::unexpected(url.error());
    if (url_scheme(*url) != "https") return std::unexpected(std::string(kInsecureEndpoint));
  }
  return {};
}

Result<std::optional<PendingUpdate>> check_for_update(const HttpClient& http, const CheckRequest& request,
                                                      const std::atomic<bool>& cancel) {
  if (request.endpoints.empty()) return std::unexpected(std::string(kNoEndpoints));
  std::optional<std::string> transport_error;
  RequestOptions options = request.options;
  options.max_body = kMaxManifestBytes;
  for (const auto& url_template : request.endpoints) {
    // A template that does not parse ends the check here; the endpoints after it are not tried.
    auto url = parse_url(fill_endpoint(url_template, vars_for(request)));
    if (!url) return std::unexpected(url.error());
    // Declared inside the loop so that bytes from a failed endpoint cannot mix with the next one's
    // JSON.
    std::string body;
    ResponseHandler handler{
        nullptr, [&](std::span<const std::uint8_t> chunk) -> Result<void> {
          body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
          return {};
        }};
    auto head = http.get(*url, options, "application/json", handler, cancel);
    if (!head) {
      // Cancelling ends the whole check; treated as a transport error, it would only move on to
      // the next endpoint.
      if (head.error() == kCancelled) return std::unexpected(head.error());
      transport_error = head.error();
      continue;
    }
    if (head->status == 204) return std::nullopt;
    if (head->status < 200 || head->status > 299) continue;
    Json json;
    try {
      json = Json::parse(body);
    } catch (const Json::exception& e) {
      return std::unexpected("the release JSON could not be parsed: " + std::string(e.what()));
    }
    return evaluate_release(std::move(json), request.current, request.platform, request.allow_downgrades);
  }
  // If the first endpoint cannot be reached and the second answers 404, the first one's transport
  // error is returned.
  return std::unexpected(transport_error.value_or(std::string(kNoValidRelease)));
}

}  // namespace shell::updater
