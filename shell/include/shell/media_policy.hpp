#pragma once
// Which media and device requests a page gets, decided by policy and never by a prompt.
//
// Only the microphone and the list of input devices with their labels can ever be granted, and
// only to a page, in a window, that the grant table lets call one named command (the
// application names it: Context::microphone_follows). So a page never records the room unless
// it may also call that command, and the table stays the one place that says which pages are
// trusted. Camera, screen capture, geolocation, notifications and every other kind are denied
// to every page. The engine does not say which frame asks, so the request is judged by the top
// page; a frame of another origin never gets to ask for the microphone (the shell's guard in
// the web process takes getUserMedia from such frames before any of their scripts runs).

#include <cstdint>
#include <string_view>

#include "shell/grants.hpp"

namespace shell::grants {

enum class MediaRequest : std::uint8_t {
  microphone,     // getUserMedia for audio input only
  device_labels,  // enumerateDevices with the devices' labels
  camera,         // any getUserMedia that asks for video, with or without audio
  screen,         // getDisplayMedia
  geolocation,
  notifications,
  other,          // pointer lock, clipboard, storage access, DRM, anything new
};

// Allow (true) or deny (false). `microphone_follows` empty: nothing is allowed.
bool allows_media(const Table& table, std::string_view microphone_follows, MediaRequest request, const Caller& caller);

}  // namespace shell::grants
