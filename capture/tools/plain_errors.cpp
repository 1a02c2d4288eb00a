/*
 * Translates an engine error text into one sentence for the person at the terminal. plain_line()
 * has status_in() extract the numeric status, looks it up in a table and fills the placeholders
 * from the ServerContext. A text without a readable status and a status the table lacks both get
 * the same general sentence. server_address() separately works out which address to name.
 */
#include "plain_errors.hpp"

#include <charconv>
#include <cstdio>

#include "capture/pulse_hal.hpp"

namespace capture::tools {
namespace {

// One line per status the PulseAudio backend returns; {address} and {timeout} are filled in.
struct PlainLine {
  hal::Status status;
  const char* line;
};

constexpr const char* kInternal = "the capture engine made a request the sound server backend refused (a bug; please report it)";

constexpr PlainLine kPlainLines[] = {
    {pulse::kNoServer, "no PulseAudio or PipeWire server at {address}"},
    {pulse::kTimedOut, "the sound server did not answer within {timeout}"},
    {pulse::kServerGone, "the sound server went away while the capture was starting"},
    {pulse::kNoDevice, "the sound server has no output to capture (no default output device, or no monitor of it)"},
    {pulse::kBadFormat, "the default output's sample format cannot be captured"},
    {pulse::kStreamFailed, "the sound server refused to record its output"},
    {pulse::kUnknownObject, kInternal},
    {pulse::kBadRequest, kInternal},
    {pulse::kUnknownProperty, kInternal},
    {pulse::kBusy, kInternal},
};

constexpr const char* kUnknown = "the capture could not start";

std::string seconds_text(std::chrono::milliseconds timeout) {
  char text[32];
  // %g drops trailing zeros, so 3000 ms reads "3 s" and 500 ms reads "0.5 s".
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(timeout.count()) / 1000.0);
  return text;
}

// Leaves the line alone when the placeholder is absent, so plain_line() can try both placeholders
// on whichever sentence it picked.
void fill(std::string& line, std::string_view placeholder, const std::string& value) {
  if (const auto at = line.find(placeholder); at != std::string::npos) line.replace(at, placeholder.size(), value);
}

}  // namespace

std::optional<hal::Status> status_in(std::string_view engine_text) {
  constexpr std::string_view kMarker = " failed: OSStatus ";
  const auto at = engine_text.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  const char* first = engine_text.data() + at + kMarker.size();
  const char* last = engine_text.data() + engine_text.size();
  hal::Status status = 0;
  const auto [end, ec] = std::from_chars(first, last, status);
  // The number must be followed by " (", so "12x (" is refused instead of being read as 12. A
  // leading minus is accepted, as in -50.
  if (ec != std::errc{} || end == first || std::string_view(end, last).substr(0, 2) != " (") return std::nullopt;
  return status;
}

std::string plain_line(std::string_view engine_text, const ServerContext& server) {
  const auto status = status_in(engine_text);
  if (!status) return kUnknown;
  for (const PlainLine& p : kPlainLines) {
    if (p.status != *status) continue;
    std::string line = p.line;
    fill(line, "{address}", server.address);
    fill(line, "{timeout}", seconds_text(server.timeout));
    return line;
  }
  return kUnknown;
}

std::string server_address(const std::string& option, const char* pulse_server, const char* runtime_dir) {
  if (!option.empty()) return option;
  // An empty variable falls through to the next source, just like a null one.
  if (pulse_server && *pulse_server) return pulse_server;
  if (runtime_dir && *runtime_dir) return std::string("unix:") + runtime_dir + "/pulse/native";
  // This is wording, not an address: the sentence then ends "server at the default address".
  return "the default address";
}

}  // namespace capture::tools
