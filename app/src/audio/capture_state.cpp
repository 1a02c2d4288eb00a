#include "audio/capture_state.hpp"

#include <utility>

namespace halvorine::audio {

CaptureState::CaptureState(std::shared_ptr<capture::hal::AudioHal> hal) : hal_(std::move(hal)) {}

std::expected<void, std::string> CaptureState::with_slot(
    const std::function<std::expected<void, std::string>(Slot&)>& body) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return std::unexpected(kPoisoned);
  try {
    return body(slot_);
  } catch (...) {
    // The slot may be half-changed; nothing may trust it again.
    poisoned_ = true;
    return std::unexpected(kPoisoned);
  }
}

}  // namespace halvorine::audio
