/*
 * Turns an endpoint template into a URL by replacing its placeholders with percent-encoded values.
 * The values are encoded once, then used for both the encoded and the plain spelling of the
 * placeholders.
 */
#include "updater/endpoint.hpp"

#include <array>
#include <utility>

namespace shell::updater {
namespace {

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text; otherwise a value containing the placeholder
  // itself would be replaced forever.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that bytes from 0x80 up do not give a negative index into kHex.
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first: "+" is 0x2B, giving digits 2 and 11, so "1.0+5" becomes "1.0%2B5".
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string fill_endpoint(std::string_view url_template, const EndpointVars& vars) {
  const std::array<std::pair<std::string_view, std::string>, 4> values{{
      {"current_version", percent_encode(vars.current_version)},
      {"target", percent_encode(vars.target)},
      {"arch", percent_encode(vars.arch)},
      {"bundle_type", percent_encode(vars.bundle_type.value_or(std::string(kUnknownBundleType)))},
  }};
  std::string url(url_template);
  for (const auto& [name, value] : values) replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
  for (const auto& [name, value] : values) replace_all(url, "{{" + std::string(name) + "}}", value);
  return url;
}

}  // namespace shell::updater
