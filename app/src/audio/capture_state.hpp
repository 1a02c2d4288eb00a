#pragma once
// The one running remote capture, held for the whole process. One poisoning lock guards the
// slot: a body that fails abnormally (throws) while holding it marks the state poisoned for
// good, and every later use answers "capture state poisoned".

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "capture/capture.hpp"
#include "poisoning_lock.hpp"

namespace halvorine::audio {

inline constexpr const char* kPoisoned = "capture state poisoned";

class CaptureState {
 public:
  using Slot = std::optional<capture::CaptureSession>;

  // Where the application's log lines go (standard error unless a test listens).
  using LogLine = std::function<void(const std::string& line)>;
  static void log_to_stderr(const std::string& line);

  // `hal` is the audio backend captures are started on; `names` what the tap is called there;
  // `clock` when their pumps turn (none: every 100 ms of the steady clock; tests step it).
  CaptureState(std::shared_ptr<capture::hal::AudioHal> hal, capture::process_tap::TapNames names,
               LogLine log = log_to_stderr, std::shared_ptr<capture::PumpClock> clock = nullptr);
  CaptureState(const CaptureState&) = delete;
  CaptureState& operator=(const CaptureState&) = delete;

  capture::hal::AudioHal& hal() const { return *hal_; }
  const capture::process_tap::TapNames& names() const { return names_; }
  const std::shared_ptr<capture::PumpClock>& clock() const { return clock_; }
  void log(const std::string& line) const { log_(line); }

  // Runs `body` with the slot locked. Returns kPoisoned without running it when the state
  // is poisoned; a body that throws poisons the state and also answers kPoisoned.
  std::expected<void, std::string> with_slot(const std::function<std::expected<void, std::string>(Slot&)>& body);

 private:
  std::shared_ptr<capture::hal::AudioHal> hal_;
  capture::process_tap::TapNames names_;
  LogLine log_;
  std::shared_ptr<capture::PumpClock> clock_;
  PoisoningLock<Slot> slot_{kPoisoned};
};

}  // namespace halvorine::audio
