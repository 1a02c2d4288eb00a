#pragma once
// What a person is told when a capture cannot start: one plain line chosen by the status
// in the engine's error text. The engine's text itself is shown as well, for support.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "capture/hal.hpp"

namespace capture::tools {

// What the plain lines may mention about the server that was tried.
struct ServerContext {
  std::string address;
  std::chrono::milliseconds timeout{3000};
};

// The status in a text of the form "<call> failed: OSStatus <status> ('<code>')".
std::optional<hal::Status> status_in(std::string_view engine_text);

// The plain line for an engine error text, e.g. "no PulseAudio or PipeWire server at
// unix:/run/user/1000/pulse/native"; texts without a known status get a general line.
std::string plain_line(std::string_view engine_text, const ServerContext& server);

// The address libpulse will try: the --server option, else $PULSE_SERVER, else the
// per-user socket in $XDG_RUNTIME_DIR. Null environment values count as unset.
std::string server_address(const std::string& option, const char* pulse_server, const char* runtime_dir);

}  // namespace capture::tools
