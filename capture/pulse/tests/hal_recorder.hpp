#pragma once
// Drives the backend the way the process tap does, with an IO procedure that records
// what it is given.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/hal.hpp"

namespace capture::pulse::testing {

struct Recorder {
  std::mutex mutex;
  std::vector<float> mono;         // frames mixed to mono, in arrival order
  std::uint32_t channels_seen = 0;  // mNumberChannels of the last buffer
  std::atomic<bool> stopped{false};
  std::atomic<int> calls_after_stop{0};
  std::atomic<int> overlapping_calls{0};
  std::atomic<int> in_call{0};
  std::atomic<int> deaths{0};  // kAudioDevicePropertyDeviceIsAlive notifications

  std::size_t size() {
    std::scoped_lock lock(mutex);
    return mono.size();
  }
};

hal::Status record(hal::ObjectId, const hal::AudioTimeStamp*, const hal::AudioBufferList* input,
                   const hal::AudioTimeStamp*, hal::AudioBufferList*, const hal::AudioTimeStamp*, void* client);

// A started tap, aggregate device and IO procedure on `hal`, torn down in reverse.
class HalCapture {
 public:
  // Returns the first failing status through `status`; on failure nothing is left.
  HalCapture(hal::AudioHal& hal, Recorder& recorder);
  ~HalCapture() { stop(); }
  HalCapture(const HalCapture&) = delete;
  HalCapture& operator=(const HalCapture&) = delete;

  hal::Status status() const { return status_; }
  // Counts the device's death notifications in the recorder; false if the backend refused.
  bool listen_for_death();
  const hal::AudioStreamBasicDescription& format() const { return format_; }
  // Stops and destroys everything; returns the statuses' first failure (0 if none).
  hal::Status stop();

 private:
  hal::AudioHal& hal_;
  Recorder& recorder_;
  hal::Status status_ = hal::kNoError;
  hal::AudioStreamBasicDescription format_{};
  hal::ObjectId tap_ = hal::kUnknownObject;
  hal::ObjectId device_ = hal::kUnknownObject;
  hal::AudioDeviceIOProcID proc_ = nullptr;
  bool started_ = false;
  bool listening_ = false;
};

}  // namespace capture::pulse::testing
