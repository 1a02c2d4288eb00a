#pragma once
// A running capture of the whole system output: the process tap plus a pump thread that
// every 100 ms drains what the tap collected, converts it to 16 kHz mono 16-bit samples
// and hands it to a sink.
//
// The capture heals itself. When the tap's device dies (its sound server went away, or the
// output it listened to), a keeper thread tears it down and starts a new tap, with back-off,
// until one starts or the session stops. Meanwhile, and whenever the server simply stops
// sending, the pump keeps the sink's stream in step with the clock (timeline.hpp): 16000
// samples are one second, the time not delivered being silence.
//
// Threads: start() and stop() on the caller's thread; the HAL's IO thread; the pump, which
// alone calls the sink; the keeper, which alone calls the HAL between start and stop.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "capture/hal.hpp"
#include "capture/process_tap.hpp"
#include "capture/pump_clock.hpp"

namespace capture {

template <class T>
using Result = std::expected<T, std::string>;

// Called on the pump thread only, never concurrently with itself, at most once per turn
// and only with at least one sample (mono, 16000 Hz). The samples are valid during the
// call only. It reports nothing: a failed delivery is the sink's own business, and the
// pump goes on. It should return promptly; the next turn's sleep starts after it.
using FrameSink = std::move_only_function<void(std::span<const std::int16_t>)>;

// How a capture went, as stop() found it. Counts are samples as handed to the sink (16 kHz);
// every lost one was handed on as silence in its place.
struct CaptureReport {
  std::uint64_t delivered = 0;    // samples handed to the sink, silence included
  std::uint64_t dropped = 0;      // not taken into the buffer: the pump was swapping it out
  std::uint64_t gaps = 0;         // skipped by the sound server (holes in its stream)
  std::uint64_t undelivered = 0;  // time the server sent nothing for: stalls, restarts, device changes
  std::uint64_t late = 0;         // real samples dropped because silence had already taken their time
  std::uint64_t overloads = 0;    // overflows the server reported without saying how much
  std::uint32_t interruptions = 0;  // times the sound stopped
  std::uint32_t devices_lost = 0;   // times the tap's device died and a new tap was started

  std::uint64_t lost_samples() const { return dropped + gaps + undelivered; }
  bool clean() const { return lost_samples() == 0 && late == 0 && overloads == 0 && interruptions == 0 && devices_lost == 0; }
};

// "0 samples lost", or e.g. "36800 samples lost (2300.0 ms), filled with silence: 0 dropped
// while the buffer was busy, 0 skipped by the sound server, 36800 not sent by the sound
// server; 1 interruption, the capture device lost 1 time".
std::string describe_losses(const CaptureReport& report);

// What a running capture is going through, for a caller that tells a person about it.
struct CaptureStatus {
  enum class Sound {
    flowing,      // samples arrive
    stalled,      // the device lives but the server sends nothing (frozen, overloaded)
    device_lost,  // the device died; new taps are being tried
  };
  Sound sound = Sound::flowing;
  // While the device is lost: the error text of the last try at a new tap, as start() words
  // its failures; empty before a try has failed.
  std::string reason;
  std::uint32_t interruptions = 0;  // begun so far, the current one included
  // The latest interruption (the current one, unless the sound flows): when the sound was
  // last heard before it, when it came back, and the silence handed on in its place.
  std::chrono::steady_clock::time_point since{};
  std::chrono::steady_clock::time_point until{};
  std::uint64_t lost = 0;
};

class CaptureSession;

namespace detail {
class StatusBoard;
class TapKeeper;
class TapHandoff;

// What the pump thread works with; it owns all of it.
struct PumpInputs {
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::shared_ptr<process_tap::SharedSampleBuffer> buffer;  // the first tap's
  std::shared_ptr<TapHandoff> handoff;                      // the buffers of taps started later
  std::shared_ptr<StatusBoard> board;
  std::shared_ptr<PumpClock> clock;  // when turns come, and the time each one is at
  std::chrono::steady_clock::time_point started;
  FrameSink sink;
};

// Starts the pump thread and returns it.
std::thread spawn_pump(PumpInputs inputs);

// How start() makes the pump thread; tests pass one that fails the way std::thread can.
using PumpSpawner = std::thread (*)(PumpInputs);
Result<CaptureSession> start_with(hal::AudioHal& hal, const process_tap::TapNames& names,
                                  std::optional<std::string> target, FrameSink sink, PumpSpawner spawn,
                                  std::shared_ptr<PumpClock> clock = nullptr);
}  // namespace detail

class CaptureSession {
 public:
  CaptureSession(CaptureSession&&) noexcept;
  CaptureSession& operator=(CaptureSession&&) noexcept;
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;
  // Discarding a running session stops it, exactly as stop() does.
  ~CaptureSession();

  // Returns once the keeper and the pump (after delivering its last turn) have exited and
  // the tap is gone, with what the capture lost. While the device is lost this is at once,
  // unless a try at a new tap is under way, which takes at most the HAL's own time limit.
  // A session stopped before (or moved from) reports nothing.
  CaptureReport stop() &&;

  // Any thread. A moved-from or stopped session reads as flowing.
  CaptureStatus status() const;

 private:
  friend Result<CaptureSession> detail::start_with(hal::AudioHal&, const process_tap::TapNames&,
                                                  std::optional<std::string>, FrameSink, detail::PumpSpawner,
                                                  std::shared_ptr<PumpClock>);
  CaptureSession(std::shared_ptr<detail::TapKeeper> keeper, std::shared_ptr<detail::StatusBoard> board,
                 std::shared_ptr<std::atomic<bool>> stop_flag, std::shared_ptr<PumpClock> clock, std::thread pump,
                 std::thread keeper_thread);
  CaptureReport stop_now() noexcept;

  std::shared_ptr<detail::TapKeeper> keeper_;
  std::shared_ptr<detail::StatusBoard> board_;
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  std::shared_ptr<PumpClock> clock_;
  std::optional<std::thread> pump_;
  std::optional<std::thread> keeper_thread_;
};

// Starts the tap on `hal`, named by `names`, and the pump. `target` is passed to the tap, which captures the
// whole system output whatever it says. Blocks until the device runs and the pump exists.
// On failure nothing is left running and the sink has been released; that includes a
// thread the system refuses to create ("could not start the pump thread: ..."). The pump's
// turns come by `clock`; none: the steady clock, a turn every 100 ms.
Result<CaptureSession> start(hal::AudioHal& hal, const process_tap::TapNames& names,
                             std::optional<std::string> target, FrameSink sink,
                             std::shared_ptr<PumpClock> clock = nullptr);

}  // namespace capture
