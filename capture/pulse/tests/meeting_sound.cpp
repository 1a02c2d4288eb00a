#include "meeting_sound.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <pulse/pulseaudio.h>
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
        // The asynchronous API on a loop of this thread's own, which looks at `stop` every turn:
        // a blocking write would wait for as long as the server does not ask for more.
        struct Player {
          double frequency;
          float amplitude;
          std::uint64_t frame = 0;
          std::vector<float> frames;
          bool failed = false;
        } player{frequency, amplitude, 0, {}, false};
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 2};
        // 40 ms queued, as a call's stream asks: a move to another sink costs that much at most.
        pa_buffer_attr attr{};
        attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(40'000, &spec));
        const auto on_write = [](pa_stream* s, size_t bytes, void* userdata) {
          auto& p = *static_cast<Player*>(userdata);
          p.frames.resize(bytes / sizeof(float) / 2 * 2);
          for (std::size_t i = 0; i < p.frames.size(); i += 2, ++p.frame) {
            p.frames[i] = p.frames[i + 1] =
                p.amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * p.frequency * p.frame / kRate));
          }
          pa_stream_write(s, p.frames.data(), p.frames.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
        };
        const auto on_context = [](pa_context* c, void* userdata) {
          if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) static_cast<Player*>(userdata)->failed = true;
        };
        const auto on_stream = [](pa_stream* s, void* userdata) {
          if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) static_cast<Player*>(userdata)->failed = true;
        };
        // The same flags a simple-API player connects with.
        constexpr auto kFlags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_ADJUST_LATENCY |
                                                               PA_STREAM_AUTO_TIMING_UPDATE);
        while (!stop.stop_requested()) {
          player.failed = false;
          const std::unique_ptr<pa_mainloop, void (*)(pa_mainloop*)> loop(pa_mainloop_new(), pa_mainloop_free);
          const std::unique_ptr<pa_context, void (*)(pa_context*)> context(
              pa_context_new(pa_mainloop_get_api(loop.get()), "halvorine-tests"), pa_context_unref);
          pa_context_set_state_callback(context.get(), on_context, &player);
          std::unique_ptr<pa_stream, void (*)(pa_stream*)> stream(nullptr, pa_stream_unref);
          if (pa_context_connect(context.get(), server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) player.failed = true;
          while (!stop.stop_requested() && !player.failed) {
            if (!stream && pa_context_get_state(context.get()) == PA_CONTEXT_READY) {
              stream.reset(pa_stream_new(context.get(), "meeting", &spec, nullptr));
              if (!stream) break;
              pa_stream_set_state_callback(stream.get(), on_stream, &player);
              pa_stream_set_write_callback(stream.get(), on_write, &player);
              if (pa_stream_connect_playback(stream.get(), nullptr, &attr, kFlags, nullptr, nullptr) < 0) break;
            }
            // Up to 20 ms at a time, so that a stop is seen within that.
            if (pa_mainloop_prepare(loop.get(), 20'000) < 0 || pa_mainloop_poll(loop.get()) < 0 ||
                pa_mainloop_dispatch(loop.get()) < 0)
              break;
          }
          if (stream) {
            pa_stream_set_write_callback(stream.get(), nullptr, nullptr);
            pa_stream_set_state_callback(stream.get(), nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream.get()))) pa_stream_disconnect(stream.get());
          }
          stream.reset();
          pa_context_set_state_callback(context.get(), nullptr, nullptr);
          pa_context_disconnect(context.get());
          if (!stop.stop_requested()) std::this_thread::sleep_for(50ms);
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
