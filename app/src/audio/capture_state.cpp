#include "audio/capture_state.hpp"

#include <cstdio>
#include <utility>

namespace halvorine::audio {

CaptureState::CaptureState(std::shared_ptr<capture::hal::AudioHal> hal, capture::process_tap::TapNames names,
                           LogLine log, std::shared_ptr<capture::PumpClock> clock)
    : hal_(std::move(hal)), names_(std::move(names)), log_(std::move(log)), clock_(std::move(clock)) {}

void CaptureState::log_to_stderr(const std::string& line) { std::fprintf(stderr, "halvorine: %s\n", line.c_str()); }

std::expected<void, std::string> CaptureState::with_slot(
    const std::function<std::expected<void, std::string>(Slot&)>& body) {
  // The mutex is not recursive, so a body must not call with_slot on the same state.
  return slot_.with(body);
}

}  // namespace halvorine::audio
