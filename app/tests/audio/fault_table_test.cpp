// What a laptop does to the sound server during a meeting, as one table: the server killed and
// started again on the same socket, frozen for a minute, left without its only output while a
// microphone remains, and switched to another output and back. Every row runs on a private
// server of its own (PulseAudio, and PipeWire's PulseAudio server), through the page's remote
// tap and through halvorine-capture, all rows at once. The call plays 1000 Hz into the default
// output; the room's microphone hears 300 Hz. Each row asserts that:
//  - the call is heard again within 2 s of the server's recovery (frames of silence alone would
//    not do: the tone must be back);
//  - nothing of the microphone's tone ever reaches the capture;
//  - the samples delivered stay within 100 ms of wall time, across the fault;
//  - what is told (the tool's lines, the app's one loss line) names the right cause.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio/remote_tap.hpp"
#include "capture/pulse_hal.hpp"
#include "meeting_sound.hpp"
#include "private_server.hpp"
#include "testing/process.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using capture::pulse::testing::PrivateServer;
using capture::pulse::testing::ServerKind;

constexpr double kCallTone = 1000.0, kMicrophoneTone = 300.0;

// What reached the page, or the tool's output, and when.
class Recording {
 public:
  void add(std::span<const std::int16_t> samples) {
    const auto now = Clock::now();
    const std::lock_guard lock(mutex_);
    for (const auto s : samples) samples_.push_back(static_cast<float>(s) / 32768.0f);
    arrivals_.push_back({now, samples_.size()});
  }

  struct Arrival {
    Clock::time_point at;
    std::size_t total;  // samples received up to then
  };
  std::vector<float> samples() const {
    const std::lock_guard lock(mutex_);
    return samples_;
  }
  std::vector<Arrival> arrivals() const {
    const std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<float> samples_;
  std::vector<Arrival> arrivals_;
};

// The page's channel: each frame message decoded back into samples as it is sent.
class PageChannel final : public shell::Channel::Transport {
 public:
  explicit PageChannel(Recording& heard) : heard_(heard) {}
  bool post(std::uint64_t, std::string json) override {
    std::vector<int> bytes;
    int value = -1;
    for (const char c : json) {
      if (c >= '0' && c <= '9') {
        value = (value < 0 ? 0 : value * 10) + (c - '0');
      } else if (value >= 0) {
        bytes.push_back(value);
        value = -1;
      }
    }
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t k = 0; k < samples.size(); ++k)
      samples[k] = static_cast<std::int16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
    heard_.add(samples);
    return true;
  }

 private:
  Recording& heard_;
};

// A capture under test, started on `address`, stopped by stop(), after which `told` holds what
// it said: the tool's standard error, or the app's log lines.
class Capture {
 public:
  virtual ~Capture() = default;
  virtual void stop() = 0;
  Recording heard;
  std::string told;
  int status = 0;  // the tool's exit status
};

class PageTap final : public Capture {
 public:
  explicit PageTap(const std::string& address)
      : state_(capture::pulse::make_hal({.client_name = "fault table", .server = address}),
               {"Test Remote Capture", "Test Remote Aggregate", "test.remote.aggregate"},
               [this](const std::string& line) { told += line + "\n"; }) {
    auto started = halvorine::audio::start_remote_tap(state_, std::nullopt,
                                                      shell::Channel(std::make_shared<PageChannel>(heard), 1));
    if (!started) throw std::runtime_error("start_remote_tap: " + started.error());
  }
  void stop() override {
    if (!halvorine::audio::stop_remote_tap(state_)) throw std::runtime_error("stop_remote_tap failed");
  }

 private:
  halvorine::audio::CaptureState state_;
};

// halvorine-capture writing raw samples, unbuffered, into a pipe the test reads as they come.
class ToolRun final : public Capture {
 public:
  ToolRun(const std::string& address, const std::string& directory) : fifo_(directory + "/tool.raw") {
    if (::mkfifo(fifo_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + fifo_);
    // Opened before the tool, without waiting for a writer: neither the tool's redirection nor
    // this reader then waits on the other, whether or not the tool ever gets as far as the pipe.
    pipe_.fd = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (pipe_.fd < 0) throw std::runtime_error("open " + fifo_);
    tool_ = std::make_unique<testing_support::Process>(std::vector<std::string>{
        "sh", "-c", "out=$1; shift; exec \"$@\" >\"$out\"", "sh", fifo_, "stdbuf", "-o0", HALVORINE_CAPTURE_EXE,
        "--server", address, "--raw", "--seconds", "600", "--max-outage", "90"});
    if (!tool_->started()) throw std::runtime_error("cannot start halvorine-capture");
    reader_ = std::jthread([this](std::stop_token stop) {
      // Reads as the samples come until the tool closes the pipe; once asked to stop (the tool
      // is gone by then), only what is still in the pipe.
      std::vector<unsigned char> pending;
      unsigned char buffer[8192];
      for (;;) {
        const bool last = stop.stop_requested();
        pollfd ready{pipe_.fd, POLLIN, 0};
        if (!last && ::poll(&ready, 1, 100) <= 0) continue;
        const ssize_t n = ::read(pipe_.fd, buffer, sizeof buffer);
        if (n <= 0) {
          if (n == 0 || last || errno != EAGAIN) return;
          continue;
        }
        pending.insert(pending.end(), buffer, buffer + n);
        std::vector<std::int16_t> samples(pending.size() / 2);
        for (std::size_t k = 0; k < samples.size(); ++k)
          samples[k] = static_cast<std::int16_t>(pending[2 * k] | (pending[2 * k + 1] << 8));
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(2 * samples.size()));
        heard.add(samples);
      }
    });
  }
  // A row that failed midway: the tool goes, and the reader with it.
  ~ToolRun() override { tool_->kill_now(); }

  void stop() override {
    ::kill(tool_->pid(), SIGINT);  // Ctrl-C: the tool finishes its output and ends
    const auto done = tool_->wait(20s);
    reader_.request_stop();
    reader_.join();
    told = done.err;
    status = done.status;
  }

 private:
  struct Fd {
    int fd = -1;
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  };
  std::string fifo_;
  Fd pipe_;  // outlives the reader
  std::unique_ptr<testing_support::Process> tool_;
  std::jthread reader_;
};

enum class Fault { restarted, frozen, only_output_removed, output_switched };
enum class Path { page_tap, tool };

struct Row {
  ServerKind server;
  Fault fault;
  Path path;
};

const char* name_of(Fault f) {
  constexpr const char* kNames[] = {"killed, back on the same socket 2 s later", "frozen 60 s",
                                    "only output removed for 3 s, microphone left", "default output switched and back"};
  return kNames[static_cast<int>(f)];
}
const char* name_of(Path p) { return p == Path::page_tap ? "page's tap" : "capture tool"; }

struct Outcome {
  std::string error;  // the row could not be run at all
  Clock::time_point fault;  // when it was done
  std::vector<Clock::time_point> recoveries;
  std::vector<float> samples;
  std::vector<Recording::Arrival> arrivals;
  std::string told;
  int status = 0;
};

// Plays the row's fault against a capture on a server of its own.
Outcome run(const Row& row) {
  Outcome out;
  try {
    const bool pulseaudio = row.server == ServerKind::pulseaudio;
    PrivateServer server(row.server);
    if (row.fault == Fault::output_switched) {
      std::vector<std::string> headset{"load-module", "module-null-sink", "sink_name=headset", "rate=44100"};
      if (pulseaudio) headset.push_back("norewinds=1");
      server.setup(headset);
    }
    capture::pulse::testing::ToneMicrophone microphone(server, kMicrophoneTone);
    capture::pulse::testing::MeetingTone call(server.address(), kCallTone);
    std::this_thread::sleep_for(500ms);
    std::unique_ptr<Capture> capture;
    if (row.path == Path::page_tap) {
      capture = std::make_unique<PageTap>(server.address());
    } else {
      capture = std::make_unique<ToolRun>(server.address(), server.directory());
    }
    std::this_thread::sleep_for(2s);

    const auto pactl = [&](std::vector<std::string> args) {
      const auto done = server.pactl(args);
      if (done.status != 0) throw std::runtime_error("pactl " + args.front() + ": " + done.output);
    };
    out.fault = Clock::now();
    switch (row.fault) {
      case Fault::restarted:
        server.kill();
        std::this_thread::sleep_for(2s);
        server.restart();
        out.recoveries.push_back(Clock::now());
        std::this_thread::sleep_for(4s);
        break;
      case Fault::frozen:
        server.freeze();
        std::this_thread::sleep_for(60s);
        server.thaw();
        out.recoveries.push_back(Clock::now());
        std::this_thread::sleep_for(4s);
        break;
      case Fault::only_output_removed:
        pactl({"unload-module", "module-null-sink"});
        std::this_thread::sleep_for(3s);
        {
          std::vector<std::string> speaker{"load-module", "module-null-sink", "sink_name=private_null", "rate=48000"};
          if (pulseaudio) speaker.push_back("norewinds=1");
          pactl(speaker);
        }
        pactl({"set-default-sink", "private_null"});
        out.recoveries.push_back(Clock::now());
        std::this_thread::sleep_for(4s);
        break;
      case Fault::output_switched:
        pactl({"set-default-sink", "headset"});
        out.recoveries.push_back(Clock::now());
        std::this_thread::sleep_for(3s);
        pactl({"set-default-sink", "private_null"});
        out.recoveries.push_back(Clock::now());
        std::this_thread::sleep_for(3s);
        break;
    }
    if (const auto ended = server.ended_on_its_own(); !ended.empty()) throw std::runtime_error(ended);
    capture->stop();
    out.samples = capture->heard.samples();
    out.arrivals = capture->heard.arrivals();
    out.told = capture->told;
    out.status = capture->status;
  } catch (const std::exception& e) {
    out.error = e.what();
  }
  return out;
}

// What the capture did with the row, measured.
struct Verdict {
  double resumed = std::numeric_limits<double>::infinity();  // s from the latest recovery to the call heard again
  double drift = 0;       // s: how far samples delivered ever got from wall time, against before the fault
  double drift_at = 0;    // s into the capture where it was
  double microphone = 0;  // the loudest the microphone's tone ever was in a 100 ms stretch
  bool heard_before = false;  // the call, before the fault (else the row shows nothing)
};

Verdict judge(const Outcome& out) {
  constexpr std::size_t kWindow = 1600, kHop = 400;
  constexpr double kHeard = 0.2;  // the call plays at 0.5
  Verdict v;
  const auto& s = out.samples;
  const auto heard_at = [&](std::size_t from) {
    for (std::size_t at = from; at + kWindow <= s.size(); at += kHop) {
      if (capture::pulse::testing::tone_level(std::span(s).subspan(at, kWindow), kCallTone, 16000) > kHeard) return at;
    }
    return s.size();
  };
  for (std::size_t at = 0; at + kWindow <= s.size(); at += kHop) {
    v.microphone = std::max(
        v.microphone, capture::pulse::testing::tone_level(std::span(s).subspan(at, kWindow), kMicrophoneTone, 16000));
  }
  if (out.arrivals.empty()) return v;
  // Samples delivered less wall time, at each batch once it has all come (a batch may come in
  // several reads of the tool's pipe). Servers deliver with a jitter of their own (PipeWire's
  // pulse server sends two fragments at once now and then), so what counts is how far that gets
  // from where it stood before the fault.
  const auto first = out.arrivals.front();
  std::vector<std::pair<Clock::time_point, double>> offsets;
  for (std::size_t i = 0; i < out.arrivals.size(); ++i) {
    const auto& a = out.arrivals[i];
    if (i + 1 < out.arrivals.size() && out.arrivals[i + 1].at - a.at < 20ms) continue;
    offsets.emplace_back(a.at, static_cast<double>(a.total - first.total) / 16000.0 -
                                   std::chrono::duration<double>(a.at - first.at).count());
  }
  std::vector<double> before;
  for (const auto& [at, offset] : offsets)
    if (at < out.fault) before.push_back(offset);
  std::ranges::sort(before);
  const double baseline = before.empty() ? 0.0 : before[before.size() / 2];
  for (const auto& [at, offset] : offsets) {
    if (std::abs(offset - baseline) > v.drift) {
      v.drift = std::abs(offset - baseline);
      v.drift_at = std::chrono::duration<double>(at - first.at).count();
    }
  }
  v.heard_before = !out.recoveries.empty() && heard_at(0) < s.size();
  double worst = 0;
  for (const auto recovered : out.recoveries) {
    // The first samples that arrived after the recovery, and the first stretch of the call in them.
    const auto after = std::ranges::find_if(out.arrivals, [&](const auto& a) { return a.at > recovered; });
    if (after == out.arrivals.end()) return v;
    const std::size_t from = after == out.arrivals.begin() ? 0 : std::prev(after)->total;
    const std::size_t tone = heard_at(from);
    const auto delivered = std::ranges::find_if(out.arrivals, [&](const auto& a) { return a.total >= tone + kWindow; });
    if (tone == s.size() || delivered == out.arrivals.end()) return v;
    worst = std::max(worst, std::chrono::duration<double>(delivered->at - recovered).count());
  }
  v.resumed = worst;
  return v;
}

// What a row must have been told: the tool's interruption lines, or the app's loss line.
struct Told {
  int interruptions;          // "sound interrupted" lines of the tool
  const char* tool_cause;     // in each of them
  const char* app_line_part;  // in the app's line at stop; null: no line at all
};

Told expected_told(Fault f) {
  switch (f) {
    case Fault::restarted:
      return {1, ": the sound server went away;", "; the capture device was lost 1 time"};
    case Fault::frozen:
      return {1, ": the sound server stopped sending (frozen?);", " not sent by the sound server; "};
    case Fault::only_output_removed:
      return {1, ": the sound server has no output device;", "; the capture device was lost 1 time"};
    case Fault::output_switched:
      break;
  }
  return {0, "", nullptr};
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(FaultTable, TheCaptureRidesThroughWhatALaptopDoesDuringAMeeting) {
  std::vector<Row> rows;
  std::vector<std::string> skipped;
  for (const auto server : {ServerKind::pulseaudio, ServerKind::pipewire}) {
    if (!capture::pulse::testing::installed(server)) {
      skipped.push_back(capture::pulse::testing::name_of(server));
      continue;
    }
    for (const auto fault : {Fault::restarted, Fault::frozen, Fault::only_output_removed, Fault::output_switched})
      for (const auto path : {Path::page_tap, Path::tool})
        rows.push_back({server, fault, path});
  }
  // Every row has a server of its own, so they all run at once: the frozen minute is paid once.
  std::vector<std::future<Outcome>> running;
  for (const auto& row : rows) running.push_back(std::async(std::launch::async, run, row));

  std::printf("%-10s | %-46s | %-12s | %-9s | %-17s | %-10s\n", "server", "fault", "path", "back in",
              "drift (where)", "microphone");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const Outcome out = running[i].get();
    SCOPED_TRACE(std::string(capture::pulse::testing::name_of(row.server)) + ", " + name_of(row.fault) + ", " +
                 name_of(row.path));
    if (!out.error.empty()) {
      ADD_FAILURE() << "the row could not run: " << out.error;
      continue;
    }
    const Verdict v = judge(out);
    std::printf("%-10s | %-46s | %-12s | %7.2f s | %5.0f ms (%5.1f s) | %10.3f\n",
                capture::pulse::testing::name_of(row.server), name_of(row.fault), name_of(row.path), v.resumed,
                1000 * v.drift, v.drift_at, v.microphone);
    std::istringstream lines(out.told);
    for (std::string line; std::getline(lines, line);) std::printf("    %s\n", line.c_str());
    std::fflush(stdout);  // a run that is killed still shows the rows that were done

    EXPECT_TRUE(v.heard_before) << "the call was never heard";
    EXPECT_LE(v.resumed, 2.0) << "the call was not heard again within 2 s of the recovery";
    EXPECT_LT(v.microphone, 0.05) << "the room's microphone reached the capture";
    EXPECT_LT(v.drift, 0.1) << "the samples delivered left the wall clock";
    const Told told = expected_told(row.fault);
    if (row.path == Path::tool) {
      EXPECT_EQ(out.status, 0) << out.told;
      EXPECT_EQ(count(out.told, "sound interrupted at "), told.interruptions) << out.told;
      if (told.interruptions > 0) {
        EXPECT_EQ(count(out.told, told.tool_cause), told.interruptions) << out.told;
      }
      EXPECT_EQ(count(out.told, "sound back at "), told.interruptions) << out.told;
    } else if (told.app_line_part) {
      EXPECT_EQ(count(out.told, "remote capture stopped: "), 1) << out.told;
      EXPECT_NE(out.told.find(told.app_line_part), std::string::npos) << out.told;
    } else {
      EXPECT_EQ(out.told.find("interrupted"), std::string::npos) << out.told;
      EXPECT_EQ(out.told.find("device was lost"), std::string::npos) << out.told;
    }
  }
  for (const auto& name : skipped) std::printf("%s rows skipped: its server is not installed here\n", name.c_str());
}

}  // namespace
