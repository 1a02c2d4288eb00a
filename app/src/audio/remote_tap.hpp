#pragma once
// The bodies of the page commands that start and stop the remote tap.

#include <expected>
#include <optional>
#include <string>

#include "audio/capture_state.hpp"
#include "shell/ipc.hpp"

namespace halvorine::audio {

inline constexpr const char* kAlreadyRunning = "remote capture already running";

// Starts a capture whose frame messages go to `on_frames`. The lock is held for the whole
// start so a second call waits and then finds the session.
std::expected<void, std::string> start_remote_tap(CaptureState& state, std::optional<std::string> target_id,
                                                  shell::Channel on_frames);

// Takes the session out under the lock and stops it without the lock. Null either way.
// A capture that lost samples or was interrupted (it carries on by itself through the sound
// server restarting, freezing or losing its output) leaves one log line.
std::expected<void, std::string> stop_remote_tap(CaptureState& state);

// The sink that turns each batch into one frame message on `channel`; a failed send is
// dropped and the capture goes on.
capture::FrameSink make_frame_sink(shell::Channel channel);

}  // namespace halvorine::audio
