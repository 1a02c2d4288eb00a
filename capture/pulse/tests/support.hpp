#pragma once
// Real-server helpers for the capture tests: sinks loaded with pactl, a tone player, a
// private server that a test may kill (private_server.hpp), and a little signal analysis.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "capture/process_tap.hpp"
#include "private_server.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace capture::pulse::testing {

// What the engine tests call their taps.
inline const process_tap::TapNames kNames{"Test Remote Capture", "Test Remote Aggregate", "test.remote.aggregate"};

struct CommandResult {
  int status = -1;  // exit status, -1 if it did not exit normally within a minute
  std::string output;  // standard output and error
};
// Runs a program (looked up on PATH) without a shell.
CommandResult run(std::vector<std::string> argv);

// A null sink loaded for the test's lifetime.
class NullSink {
 public:
  NullSink(const std::string& name, unsigned rate, unsigned channels = 2);
  ~NullSink();
  NullSink(const NullSink&) = delete;
  NullSink& operator=(const NullSink&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  std::string module_;
};

// A stand-in microphone made the default source, as on a real machine. Without one the
// server's default source is the default sink's monitor, and the server itself would move
// a monitor capture along when the default sink changes.
class Microphone {
 public:
  Microphone();
  ~Microphone();
  Microphone(const Microphone&) = delete;
  Microphone& operator=(const Microphone&) = delete;

 private:
  std::string module_;
  std::string previous_default_;
};

std::string default_sink();
void set_default_sink(const std::string& name);

// Makes a sink the default and puts the old default back.
class DefaultSink {
 public:
  explicit DefaultSink(const std::string& name);
  ~DefaultSink();
  DefaultSink(const DefaultSink&) = delete;
  DefaultSink& operator=(const DefaultSink&) = delete;

 private:
  std::string previous_;
};

// Plays a sine into a sink in real time (the sink's clock paces the writes) until the
// duration is over or the player is destroyed. Both channels carry the same tone.
class TonePlayer {
 public:
  TonePlayer(std::string sink, double frequency, float amplitude, std::chrono::milliseconds duration,
             unsigned rate = 48000, std::string server = {});
  ~TonePlayer() = default;
  void wait() { thread_.join(); }

 private:
  std::jthread thread_;
};

// The part of a capture where the tone is: from the first to the last sample above half
// the peak, trimmed by `margin` samples each side (onset and fade).
std::span<const float> tone_region(std::span<const float> samples, std::size_t margin);
// Frequency from the count of rising zero crossings.
double frequency(std::span<const float> samples, double rate);
double rms(std::span<const float> samples);
std::vector<float> to_float(std::span<const std::int16_t> samples);

}  // namespace capture::pulse::testing
