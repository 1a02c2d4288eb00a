#pragma once
// The update check: fill the endpoint template, GET the release JSON, decide.

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "shell/ipc.hpp"
#include "updater/endpoint.hpp"
#include "updater/http_client.hpp"
#include "updater/manifest.hpp"

namespace shell::updater {

inline constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view kNoValidRelease = "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

struct CheckRequest {
  std::vector<std::string> endpoints;  // URL templates, tried in order
  Version current;
  PlatformQuery platform;  // also fills {{target}}, {{arch}} and {{bundle_type}}
  bool allow_downgrades = false;
  RequestOptions options;
};

// Each endpoint in turn until one answers 204 (no update) or 2xx with a release JSON that
// then decides the result. A transport failure or another status moves on to the next; when
// none is left, the last transport failure, else kNoValidRelease.
Result<std::optional<PendingUpdate>> check_for_update(const HttpClient& http, const CheckRequest& request,
                                                      const std::atomic<bool>& cancel);

// For the plug-in's start: kInsecureEndpoint, or the first template that is not a valid URL
// once filled.
Result<void> validate_endpoints(const std::vector<std::string>& endpoints);

}  // namespace shell::updater
