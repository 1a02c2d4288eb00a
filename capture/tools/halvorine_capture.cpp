// halvorine-capture: records what the computer plays, the way the application captures
// it (the engine on the PulseAudio backend), to a 16 kHz mono 16-bit WAV file or raw to
// standard output, with a live level meter. How a user or support engineer checks that
// capture works on a machine.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/capture.hpp"
#include "capture/pulse_hal.hpp"
#include "interruptions.hpp"
#include "level_meter.hpp"
#include "options.hpp"
#include "pcm_writer.hpp"
#include "plain_errors.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
// The same names the application gives its tap, so a support engineer sees the same objects.
const capture::process_tap::TapNames kNames{"Halvorine Remote Capture", "Halvorine Remote Aggregate",
                                            "com.halvorine.remote.aggregate"};
using capture::tools::PcmWriter;

// Written by the sink on the pump thread, read by the main thread for the meter.
struct Progress {
  std::atomic<std::uint64_t> samples{0};
  std::atomic<int> peak{0};
  std::atomic<bool> write_failed{false};
};

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

void say(const std::string& message) { std::fprintf(stderr, "halvorine-capture: %s\n", message.c_str()); }

int fail(const std::string& message, int status = 1) {
  say(message);
  return status;
}

// Tells of each interruption as the session reports it: once when it is known why the sound
// stopped, once when it is back. Main thread only.
class InterruptionNotes {
 public:
  explicit InterruptionNotes(double limit_seconds) : limit_(limit_seconds) {}

  // Returns false once the sound has stayed away longer than the limit.
  bool update(const capture::CaptureStatus& status, double at_seconds, bool meter) {
    using Sound = capture::CaptureStatus::Sound;
    const bool away = status.sound != Sound::flowing;
    // A lost device is told once a try at a new one has said why it failed, or once it is back.
    const bool cause_known = status.sound != Sound::device_lost || !status.reason.empty();
    if (status.interruptions > told_ && (!away || cause_known)) {
      if (meter) std::fputc('\n', stderr);
      // Told where in the recording the sound stopped: a stall is known only some time later,
      // when that time has already been filled.
      const double stopped_at = at_seconds - std::chrono::duration<double>(Clock::now() - status.since).count();
      say(capture::tools::interrupted_line(status, std::max(stopped_at, 0.0), limit_));
      told_ = status.interruptions;
      open_ = true;
    }
    if (open_ && !away) {
      if (meter) std::fputc('\n', stderr);
      say(capture::tools::back_line(status, at_seconds));
      open_ = false;
    }
    last_ = status;
    return !away || Clock::now() - status.since <= std::chrono::duration<double>(limit_);
  }

  std::string gave_up() const { return capture::tools::gave_up_line(last_, limit_); }

 private:
  double limit_;
  std::uint32_t told_ = 0;
  bool open_ = false;  // an interruption was told and its end not yet
  capture::CaptureStatus last_;
};

// The plain line first, then the engine's own text for whoever helps the user.
int fail_to_start(const std::string& engine_text, const capture::tools::ServerContext& server) {
  fail(capture::tools::plain_line(engine_text, server));
  return fail("for support: " + engine_text);
}

}  // namespace

int main(int argc, char** argv) {
  auto options = capture::tools::parse_options(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) return fail(options.error() + " (see --help)", 2);
  if (options->help) {
    std::fputs(capture::tools::kUsage, stdout);
    return 0;
  }

  // Signals are taken synchronously by the main loop; every thread started from here on
  // inherits the mask. A closed pipe shows up as a write error instead of killing us.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGPIPE}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto writer = options->raw ? std::expected<PcmWriter, std::string>(PcmWriter::raw_stdout())
                             : PcmWriter::create_wav(options->output);
  if (!writer) return fail(writer.error());

  const std::uint64_t target = static_cast<std::uint64_t>(options->seconds * capture::tools::kWavRate + 0.5);
  Progress progress;
  auto sink = [&progress, &writer, target](std::span<const std::int16_t> batch) {
    const std::uint64_t have = progress.samples.load();
    if (have >= target || progress.write_failed) return;
    // The last batch is cut so the file holds exactly the asked-for duration.
    const auto take = batch.first(static_cast<std::size_t>(std::min<std::uint64_t>(batch.size(), target - have)));
    if (!writer->write(take)) progress.write_failed = true;
    progress.peak = capture::tools::peak_of(take);
    progress.samples = have + take.size();
  };

  capture::pulse::Options pulse;
  pulse.client_name = "Halvorine capture check";
  pulse.server = options->server;
  const capture::tools::ServerContext server{
      capture::tools::server_address(options->server, std::getenv("PULSE_SERVER"), std::getenv("XDG_RUNTIME_DIR")),
      pulse.timeout};
  auto hal = capture::pulse::make_hal(pulse);
  const double cpu_before = cpu_seconds();
  const auto began = Clock::now();
  auto session = capture::start(*hal, kNames, std::nullopt, std::move(sink));
  if (!session) {
    if (!options->raw) std::filesystem::remove(options->output);
    return fail_to_start(session.error(), server);
  }

  const bool meter = isatty(STDERR_FILENO);
  InterruptionNotes notes(options->max_outage);
  std::string ending;  // why the capture ended early, if it did
  bool interrupted = false;
  while (progress.samples < target && !progress.write_failed) {
    const timespec tick{0, 100'000'000};
    const int sig = sigtimedwait(&signals, nullptr, &tick);
    if (sig == SIGINT || sig == SIGTERM) {
      interrupted = true;
      break;
    }
    const double done = static_cast<double>(progress.samples) / capture::tools::kWavRate;
    if (!notes.update(session->status(), done, meter)) {
      ending = notes.gave_up();
      break;
    }
    if (meter) std::fprintf(stderr, "\r%s", capture::tools::meter_line(done, options->seconds, progress.peak).c_str());
  }
  const capture::CaptureReport report = std::move(*session).stop();
  const double wall = std::chrono::duration<double>(Clock::now() - began).count();
  const double cpu = cpu_seconds() - cpu_before;
  if (meter) std::fputc('\n', stderr);
  if (interrupted) std::fputs("interrupted; finishing the file\n", stderr);

  const auto finished = writer->finish();
  const double seconds = static_cast<double>(writer->samples_written()) / capture::tools::kWavRate;
  std::fprintf(stderr, "%s: %.2f s of audio (%llu samples at 16000 Hz mono), %s, cpu %.2f%% of one core\n",
               options->raw ? "stdout" : options->output.c_str(), seconds,
               static_cast<unsigned long long>(writer->samples_written()), capture::describe_losses(report).c_str(),
               wall > 0 ? 100.0 * cpu / wall : 0.0);
  if (!finished) return fail(finished.error());
  if (!ending.empty()) return fail(ending);
  return 0;
}
