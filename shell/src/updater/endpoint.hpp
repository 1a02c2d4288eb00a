#pragma once
// Filling the update endpoint's URL template.

#include <optional>
#include <string>
#include <string_view>

namespace shell::updater {

struct EndpointVars {
  std::string current_version;             // semantic-version text
  std::string target;                      // the platform's, or the target the page gave
  std::string arch;                        // the platform's
  std::optional<std::string> bundle_type;  // absent for a development run
};

// The text a missing bundle type fills in.
inline constexpr std::string_view kUnknownBundleType = "unknown";

// Replaces "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}": first
// the percent-encoded forms of the four ("%7B%7Bcurrent_version%7D%7D", ...), then the
// plain forms, each in that order. Every value is percent-encoded (all but A-Z a-z 0-9
// "-" "." "_" "~"), so a value fills exactly one path segment.
std::string fill_endpoint(std::string_view url_template, const EndpointVars& vars);

std::string percent_encode(std::string_view text);

}  // namespace shell::updater
