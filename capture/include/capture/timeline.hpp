#pragma once
// Keeps the samples a capture hands on in step with the monotonic clock: 16000 of them for
// every second that passes, whatever the sound server delivered. The frames' format has room
// for nothing but samples, so this is how a page keeps the remote track aligned with the
// microphone track it records beside it.
//
//  - Time the server did not deliver becomes silence: at once while the device is dead, and
//    before the first samples of the device that replaced it; when a live device merely goes
//    quiet, only once that lasts longer than any server holds its audio back (a PulseAudio
//    sink that nobody asks for low latency hands its monitor over in blocks of 2 s), and
//    again before its first samples when it sends again.
//  - Audio that arrives after its time was already filled with silence (a frozen server
//    catching up in one burst) is dropped, oldest first, but never more than was filled:
//    in steady state nothing real is ever dropped.
//  - The silence ends, and dropping stops, where the device's samples stood against the clock
//    before the fault (their mean lag over the seconds before it): a server that delivers in
//    fragments keeps the same phase afterwards, so the track does not shift by a fragment or
//    a turn at every fault.
//
// Pure logic, no threads: the pump calls plan() once per turn.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace capture {

class Timeline {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::uint32_t kRate = 16000;
  // Longer than this behind the clock, with a live device, is a stall rather than a server
  // holding audio back: more than PulseAudio's longest sink latency (2 s).
  static constexpr auto kStallAfter = std::chrono::milliseconds(2500);
  // After silence was filled, arrivals more than this ahead of where the device's samples
  // usually stand are late, not jitter.
  static constexpr auto kLateBeyond = std::chrono::milliseconds(50);

  // Where this turn's samples came from.
  enum class Source {
    running,   // the device that has been delivering
    starting,  // a device started after the last one died, nothing from it yet
    resumed,   // the turn's samples include that new device's first ones
    gone,      // the device died and no new one runs yet: nothing more will come for now
  };

  // What to hand on this turn: `silence` zero samples, then the turn's real samples from
  // index `skip` on (the ones before it came too late); or, when `trailing`, the silence after
  // them (a dead device's last samples came before the gap).
  struct Turn {
    std::size_t silence = 0;
    std::size_t skip = 0;
    bool trailing = false;
    bool operator==(const Turn&) const = default;
  };

  // `start` is when the capture started; the clock is anchored at the first real samples
  // (or there, if none come).
  explicit Timeline(Clock::time_point start) : anchor_(start) {}

  // `real` samples arrived this turn, at `now`.
  Turn plan(Clock::time_point now, std::size_t real, Source source = Source::running);

  std::uint64_t delivered() const { return delivered_; }  // samples handed on, silence included
  std::uint64_t filled() const { return filled_; }        // of them, silence for time not delivered
  std::uint64_t discarded() const { return discarded_; }  // real samples dropped as late

 private:
  std::int64_t expected_at(Clock::time_point now) const;
  // The mean lag of the turns that ran normally, leaving out the last kStallAfter (a stall
  // found now began that long ago); 0 (the anchor's phase) when there are none.
  std::int64_t usual_lag(Clock::time_point now) const;

  // Samples behind the clock after a turn that ran normally, and when.
  struct Lag {
    Clock::time_point at;
    std::int64_t behind;
  };

  Clock::time_point anchor_;  // where sample 0 sits on the clock
  bool anchored_ = false;
  bool stalled_ = false;  // a live device's silence was found to be a stall and is being filled
  bool filling_ = false;  // silence was filled and no live device has sent since
  std::uint64_t delivered_ = 0;
  std::uint64_t filled_ = 0;
  std::uint64_t discarded_ = 0;
  std::uint64_t credit_ = 0;  // silence filled that late arrivals may still be dropped against
  std::int64_t target_ = 0;   // samples behind the clock that filling and dropping bring delivery to
  std::array<Lag, 128> lags_{};  // a ring: at a turn every 100 ms, 12.8 s
  std::size_t lags_seen_ = 0;
};

}  // namespace capture
