#include "support.hpp"

#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>

namespace capture::pulse::testing {
namespace {

// pactl ends its output with a newline, which must go before a module index or a sink name is
// passed on as an argument.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

CommandResult run(std::vector<std::string> argv) {
  auto done = testing_support::run(std::move(argv), std::chrono::minutes(1));
  // Standard output comes first and the error output after it, whatever order they were written
  // in.
  return {done.status, done.out + done.err};
}

static std::string checked(std::vector<std::string> argv) {
  std::string shown;
  // The command line is put together before argv is moved away, so that the exception can show it.
  for (const auto& a : argv) shown += (shown.empty() ? "" : " ") + a;
  CommandResult r = run(std::move(argv));
  if (r.status != 0) throw std::runtime_error(shown + ": " + r.output);
  return trim(r.output);
}

NullSink::NullSink(const std::string& name, unsigned rate, unsigned channels) : name_(name) {
  std::vector<std::string> argv{"pactl", "load-module", "module-null-sink", "sink_name=" + name,
                                "rate=" + std::to_string(rate), "channels=" + std::to_string(channels), "norewinds=1"};
  if (channels == 1) argv.push_back("channel_map=mono");
  // load-module prints the index of the new module, which the destructor needs to unload exactly
  // this one.
  module_ = checked(std::move(argv));
}

// Uses run and not checked: an exception leaving a destructor would end the test program.
NullSink::~NullSink() { run({"pactl", "unload-module", module_}); }

// The old default is read in the initializer, before the body replaces it.
Microphone::Microphone() : previous_default_(checked({"pactl", "get-default-source"})) {
  module_ = checked({"pactl", "load-module", "module-null-source", "source_name=halvorine_test_mic", "rate=48000"});
  checked({"pactl", "set-default-source", "halvorine_test_mic"});
}

Microphone::~Microphone() {
  // The default moves back first, so the source is no longer in use as the default when it is
  // unloaded.
  run({"pactl", "set-default-source", previous_default_});
  run({"pactl", "unload-module", module_});
}

std::string default_sink() { return checked({"pactl", "get-default-sink"}); }
void set_default_sink(const std::string& name) { checked({"pactl", "set-default-sink", name}); }

// Remembers the default before changing it, so nested instances restore one another's value in
// reverse order.
DefaultSink::DefaultSink(const std::string& name) : previous_(default_sink()) { set_default_sink(name); }
DefaultSink::~DefaultSink() { run({"pactl", "set-default-sink", previous_}); }

// Plays on its own thread with copies of the arguments, so the constructor returns at once. A
// failure to connect or write just ends the thread; the test notices it by the missing tone.
// Without a server address, libpulse picks its default server.
TonePlayer::TonePlayer(std::string sink, double frequency, float amplitude, std::chrono::milliseconds duration,
                       unsigned rate, std::string server)
    : thread_([=](std::stop_token stop) {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 2};
        int error = 0;
        std::unique_ptr<pa_simple, void (*)(pa_simple*)> out(
            pa_simple_new(server.empty() ? nullptr : server.c_str(), "halvorine-tests", PA_STREAM_PLAYBACK,
                          sink.c_str(), "tone", &spec, nullptr, nullptr, &error),
            pa_simple_free);
        if (!out) return;
        const std::size_t total = static_cast<std::size_t>(duration.count()) * rate / 1000;
        // Chunks of 10 ms, 441 frames at 44100, set how often a stop request is looked at. The
        // last chunk is written whole, so a duration is rounded up to the next 10 ms.
        const std::size_t chunk = rate / 100;
        std::vector<float> frames(chunk * 2);
        for (std::size_t done = 0; done < total && !stop.stop_requested(); done += chunk) {
          for (std::size_t i = 0; i < chunk; ++i) {
            // Time counts from the start of the tone, not of the chunk, which keeps the sine
            // continuous: at 440 Hz a chunk holds 4.4 periods, and restarting each time would add
            // a jump.
            const double t = static_cast<double>(done + i) / rate;
            frames[2 * i] = frames[2 * i + 1] =
                amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * t));
          }
          if (pa_simple_write(out.get(), frames.data(), frames.size() * sizeof(float), &error) < 0) return;
        }
        // Waits until the server has played what it buffered; closing the stream earlier could cut
        // off the end of the tone.
        pa_simple_drain(out.get(), &error);
      }) {}

// Finds the first and last sample above half the peak and cuts the margin off both ends, dropping
// the onset and the fade. With a peak of 0.5 the threshold is 0.25. Silence, or a stretch no
// longer than two margins, gives an empty span. The result points into the caller's samples, which
// must outlive it.
std::span<const float> tone_region(std::span<const float> samples, std::size_t margin) {
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  if (peak == 0) return {};
  auto loud = [&](float s) { return std::fabs(s) > peak / 2; };
  const auto first = std::find_if(samples.begin(), samples.end(), loud);
  // base() of the reverse iterator is one past the last loud sample, so first and last form a
  // half-open range.
  const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
  if (last - first <= static_cast<std::ptrdiff_t>(2 * margin)) return {};
  return {first + margin, last - margin};
}

// Counts upward zero crossings and divides the periods between the first and the last by the time
// they span. With 101 crossings over 4800 samples at 48000 that is 100 * 48000 / 4800 = 1000 Hz.
// Fewer than two crossings give 0.
double frequency(std::span<const float> samples, double rate) {
  if (samples.size() < 2) return 0;
  std::size_t rising = 0;
  std::ptrdiff_t first = -1, last = -1;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      ++rising;
      if (first < 0) first = static_cast<std::ptrdiff_t>(i);
      last = static_cast<std::ptrdiff_t>(i);
    }
  }
  if (rising < 2) return 0;
  return static_cast<double>(rising - 1) * rate / static_cast<double>(last - first);
}

double rms(std::span<const float> samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  // Summed in double, because adding many small squares to a large float total would lose
  // precision.
  for (float s : samples) sum += double(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

std::vector<float> to_float(std::span<const std::int16_t> samples) {
  std::vector<float> out;
  out.reserve(samples.size());
  // Dividing by 32768 maps -32768 to exactly -1 and 32767 to just under 1, so levels compare
  // directly with the amplitude played.
  for (std::int16_t s : samples) out.push_back(static_cast<float>(s) / 32768.0f);
  return out;
}

}  // namespace capture::pulse::testing
