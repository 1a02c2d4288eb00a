#pragma once
// The system-output process tap: one private, global, mono tap that excludes no process,
// one private aggregate device holding only that tap, and one IO procedure on the device
// that mixes each callback's buffers to mono and appends them to the shared sample buffer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/hal.hpp"

namespace capture::process_tap {

// Samples lost on the way into the buffer, in frames at the tap's rate. Counted without
// a lock: the IO thread never waits. Both kinds are made up with silence, so the buffer's
// samples stay in step with the device's time.
struct LossCounters {
  std::atomic<std::uint64_t> dropped{0};    // not appended: the pump held the lock (or no memory)
  std::atomic<std::uint64_t> gaps{0};       // frames the device skipped (time stamp jumps)
  std::atomic<std::uint64_t> overloads{0};  // overload notifications; their size is unknown
};

// The rate a tap that reports no usable rate is taken to run at: sound servers' common rate.
inline constexpr double kFallbackSampleRate = 48000.0;

// Mono float samples at the tap's rate, appended by the IO procedure (try-lock) and
// swapped out by the pump (blocking lock, held only for the swap), with what the IO side
// has to report about them. One buffer serves one tap: a tap started again gets a new one.
struct SharedSampleBuffer {
  std::mutex mutex;
  std::vector<float> samples;

  // The tap's rate; set by RawTap::start before the device starts, constant afterwards.
  double sample_rate = kFallbackSampleRate;
  LossCounters lost;
  std::atomic<bool> device_lost{false};
  // Called once, on the HAL's thread, when the device dies. Set before the tap starts.
  std::move_only_function<void()> on_device_lost;
  // IO thread only (or anyone once the device has stopped): the input sample time the next
  // callback should start at, negative until the first callback with a valid time; and the
  // frames of silence owed for input lost so far, appended before the next samples.
  double next_sample_time = -1.0;
  std::uint64_t owed_frames = 0;
};

// What the tap and its private aggregate device are called where the system lists them: the
// application that captures names them.
struct TapNames {
  std::string tap;            // e.g. "Example Remote Capture"
  std::string aggregate;      // e.g. "Example Remote Aggregate"
  std::string aggregate_uid;  // e.g. "com.example.remote.aggregate"
};

// A fully started tap. It has no teardown of its own: its owner runs teardown() once.
struct RawTap {
  hal::AudioDeviceIOProcID io_proc_id = nullptr;
  std::shared_ptr<SharedSampleBuffer> buffer;  // the IO procedure's client data
  double sample_rate = kFallbackSampleRate;
  hal::ObjectId tap_id = hal::kUnknownObject;
  hal::ObjectId aggregate_id = hal::kUnknownObject;

  // Starts the tap. `target` is not consulted: every tap covers the whole system output.
  // On error everything created so far has been destroyed and `buffer` released.
  static std::expected<RawTap, std::string> start(hal::AudioHal& hal, const TapNames& names,
                                                  std::optional<std::string> target,
                                                  std::shared_ptr<SharedSampleBuffer> buffer);
};

// Stops the device, removes the device's listeners, destroys the IO procedure, the
// aggregate device and the tap, in that order, ignoring their statuses, then releases the
// buffer reference.
void teardown(hal::AudioHal& hal, RawTap tap) noexcept;

// Once the device has stopped: appends the silence still owed for lost input, so that the
// buffer ends where the device's time did. Waits for the buffer's lock.
void pay_owed_silence(SharedSampleBuffer& buffer);

// Success for status 0; otherwise "<what> failed: OSStatus <status> ('<code>')".
std::expected<void, std::string> ck(std::string_view what, hal::Status status);

// The IO procedure registered on the aggregate device; client_data is the SharedSampleBuffer.
hal::Status io_proc(hal::ObjectId device, const hal::AudioTimeStamp* now, const hal::AudioBufferList* input_data,
                    const hal::AudioTimeStamp* input_time, hal::AudioBufferList* output_data,
                    const hal::AudioTimeStamp* output_time, void* client_data);

// The listener registered on the aggregate device for kAudioDevicePropertyDeviceIsAlive
// and kAudioDeviceProcessorOverload; client_data is the SharedSampleBuffer.
hal::Status device_listener(hal::ObjectId device, std::uint32_t number_addresses, const hal::PropertyAddress* addresses,
                            void* client_data);

struct TargetInfo {
  std::string id;
  std::string name;
  bool is_default = false;
};

struct LevelInfo {
  std::string id;
  float peak = 0.0f;
};

std::vector<TargetInfo> list_targets();
std::vector<LevelInfo> probe_levels(std::chrono::nanoseconds window);

}  // namespace capture::process_tap
