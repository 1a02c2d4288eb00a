#include "meeting_sound.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <pulse/simple.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

namespace capture::pulse::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr unsigned kRate = 48000;

}  // namespace

MeetingTone::MeetingTone(std::string server, double frequency, float amplitude)
    : thread_([server = std::move(server), frequency, amplitude](std::stop_token stop) {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
        // 40 ms queued, as a call's stream asks: a move to another sink costs that much at most.
        pa_buffer_attr attr{};
        attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(40'000, &spec));
        constexpr std::size_t kChunk = kRate / 100;
        std::vector<float> frames(kChunk * 2);
        std::uint64_t frame = 0;
        while (!stop.stop_requested()) {
          int error = 0;
          std::unique_ptr<pa_simple, void (*)(pa_simple*)> out(
              pa_simple_new(server.c_str(), "halvorine-tests", PA_STREAM_PLAYBACK, nullptr, "meeting", &spec, nullptr,
                            &attr, &error),
              pa_simple_free);
          if (!out) {
            std::this_thread::sleep_for(50ms);
            continue;
          }
          while (!stop.stop_requested()) {
            for (std::size_t i = 0; i < kChunk; ++i, ++frame) {
              frames[2 * i] = frames[2 * i + 1] = amplitude * static_cast<float>(std::sin(
                                                                 2 * std::numbers::pi * frequency * frame / kRate));
            }
            // Blocks at the server's pace; fails once the server is gone.
            if (pa_simple_write(out.get(), frames.data(), frames.size() * sizeof(float), &error) < 0) break;
          }
        }
      }) {}

ToneMicrophone::ToneMicrophone(PrivateServer& server, double frequency, float amplitude) {
  const std::string fifo = server.directory() + "/microphone.fifo";
  // The server makes the pipe, and refuses one that a killed server left behind.
  server.setup({"load-module", "module-pipe-source", "source_name=room_microphone", "file=" + fifo, "format=s16le",
                "rate=48000", "channels=1"},
               [fifo] { ::unlink(fifo.c_str()); });
  server.setup({"set-default-source", "room_microphone"});
  feed_ = std::jthread([fifo, frequency, amplitude](std::stop_token stop) {
    // A server that goes away closes the pipe: that must come back as an error, not a signal.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    constexpr std::size_t kChunk = kRate / 100;
    std::vector<std::int16_t> samples(kChunk);
    std::uint64_t frame = 0;
    int fd = -1;
    for (auto next = Clock::now(); !stop.stop_requested(); next += 10ms) {
      std::this_thread::sleep_until(next);
      if (fd < 0) fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);  // fails until the server reads
      for (std::size_t i = 0; i < kChunk; ++i, ++frame) {
        samples[i] = static_cast<std::int16_t>(
            32767.0 * amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(frame) / kRate));
      }
      if (fd < 0) continue;
      // Real time or nothing: a full pipe (a frozen server) loses this chunk, as a microphone would.
      if (::write(fd, samples.data(), samples.size() * sizeof(std::int16_t)) < 0 && errno != EAGAIN) {
        ::close(fd);
        fd = -1;
      }
    }
    if (fd >= 0) ::close(fd);
  });
}

double tone_level(std::span<const float> samples, double frequency, double rate) {
  const std::size_t n = samples.size();
  if (n < 2) return 0.0;
  const double w = 2 * std::numbers::pi * frequency / rate;
  const double coefficient = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1));
    const double s0 = samples[i] * hann + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  // The window halves a sine's sum, and a real sine's amplitude is twice its one bin's.
  return 4.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(n);
}

}  // namespace capture::pulse::testing
