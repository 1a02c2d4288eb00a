#include "audio/remote_tap.hpp"

#include <utility>

#include "audio/frame_message.hpp"

namespace halvorine::audio {

capture::FrameSink make_frame_sink(shell::Channel channel) {
  return [channel = std::move(channel)](std::span<const std::int16_t> samples) {
    (void)channel.send(encode_frame_message(samples));
  };
}

std::expected<void, std::string> start_remote_tap(CaptureState& state, std::optional<std::string> target_id,
                                                  shell::Channel on_frames) {
  return state.with_slot([&](CaptureState::Slot& slot) -> std::expected<void, std::string> {
    if (slot) return std::unexpected(kAlreadyRunning);
    auto session = capture::start(state.hal(), state.names(), std::move(target_id), make_frame_sink(std::move(on_frames)),
                                  state.clock());
    if (!session) return std::unexpected(std::move(session.error()));
    slot.emplace(std::move(*session));
    return {};
  });
}

std::expected<void, std::string> stop_remote_tap(CaptureState& state) {
  CaptureState::Slot taken;
  auto locked = state.with_slot([&](CaptureState::Slot& slot) -> std::expected<void, std::string> {
    // Swapping with the empty local frees the slot at once, so a new start finds no session here
    // even while the old one is being stopped.
    taken.swap(slot);
    return {};
  });
  if (!locked) return locked;
  // Empty when nothing was running; stopping then succeeds without a log line.
  if (taken) {
    // The page hears nothing of losses; the log keeps them for support.
    const capture::CaptureReport report = std::move(*taken).stop();
    if (!report.clean()) {
      try {
        state.log("remote capture stopped: " + capture::describe_losses(report));
      } catch (...) {
        // Logging is best effort; the stop itself has succeeded.
      }
    }
  }
  return {};
}

}  // namespace halvorine::audio
