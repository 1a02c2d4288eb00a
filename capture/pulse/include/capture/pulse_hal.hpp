#pragma once
// The PulseAudio backend of the audio HAL.
//
// The "tap" is the monitor source of the server's default sink, read as interleaved
// float32 in the sink's own channel count at the sink's rate; its format reports that rate
// and channel count. The IO procedure runs on libpulse's threaded-mainloop thread. While a
// device runs it follows the default sink (plugging in headphones takes the capture along)
// by recording the new sink's monitor in the format it started with, so the server converts
// a new sink. It never records anything but a sink's monitor: when its sink goes and no
// other takes over, the device dies rather than hear the microphone the server has left.
//
// Each tap owns its own connection to the server. Waits on the server are bounded by
// Options::timeout; nothing blocks longer than that.
//
// A running device reports what the server loses (hal.hpp): holes as jumps of the input
// time stamp, overflows to its kAudioDeviceProcessorOverload listeners, and the server
// going away or ending the stream to its kAudioDevicePropertyDeviceIsAlive listeners,
// the moment libpulse reports it.
//
// Status codes (four-character, big-endian, as ck renders them):
//   'nope'  no server, or the connection was refused
//   'tout'  the server did not answer in time
//   'stop'  the server went away during the operation
//   '!dev'  no default sink, no monitor source, or the stream landed on another source
//   'fmt?'  the sink's sample format cannot be captured
//   '!str'  the server refused the record stream
//   '!obj'  unknown tap, device or IO procedure id
//   '!arg'  a request the backend cannot honour (null output, excluded processes,
//           an aggregate device that is not exactly one known tap)
//   'who?'  unknown property
//   'busy'  the device already has an IO procedure

#include <chrono>
#include <memory>
#include <string>

#include "capture/hal.hpp"

namespace capture::pulse {

inline constexpr hal::Status kNoServer = hal::status_code("nope");
inline constexpr hal::Status kTimedOut = hal::status_code("tout");
inline constexpr hal::Status kServerGone = hal::status_code("stop");
inline constexpr hal::Status kNoDevice = hal::status_code("!dev");
inline constexpr hal::Status kBadFormat = hal::status_code("fmt?");
inline constexpr hal::Status kStreamFailed = hal::status_code("!str");
inline constexpr hal::Status kUnknownObject = hal::status_code("!obj");
inline constexpr hal::Status kBadRequest = hal::status_code("!arg");
inline constexpr hal::Status kUnknownProperty = hal::status_code("who?");
inline constexpr hal::Status kBusy = hal::status_code("busy");

struct Options {
  // How the sound server lists this program among its clients.
  std::string client_name = "capture";
  // Server address in libpulse's syntax ("unix:/path"); empty means libpulse's default
  // (PULSE_SERVER, then the per-user socket). The server is never autospawned.
  std::string server;
  // Upper bound for each wait on the server (connect, query, stream start).
  std::chrono::milliseconds timeout{3000};
  // Size of each read the server delivers (the server's own default is seconds long).
  // Zero takes the built-in size, a trade between latency and wake-ups (pulse_hal.cpp).
  std::chrono::milliseconds fragment{0};
};

std::unique_ptr<hal::AudioHal> make_hal(Options options = {});

}  // namespace capture::pulse
