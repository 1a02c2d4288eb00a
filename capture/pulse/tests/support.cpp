#include "support.hpp"

#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <stdexcept>

extern char** environ;

namespace capture::pulse::testing {
namespace {

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

bool socket_answers(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

CommandResult run(const std::string& command) {
  CommandResult result;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
  if (!pipe) return result;
  char chunk[4096];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe.get())) result.output.append(chunk, n);
  const int status = ::pclose(pipe.release());
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

static std::string checked(const std::string& command) {
  CommandResult r = run(command);
  if (r.status != 0) throw std::runtime_error(command + ": " + r.output);
  return trim(r.output);
}

NullSink::NullSink(const std::string& name, unsigned rate, unsigned channels) : name_(name) {
  module_ = checked("pactl load-module module-null-sink sink_name=" + name + " rate=" + std::to_string(rate) +
                    " channels=" + std::to_string(channels) + (channels == 1 ? " channel_map=mono" : "") +
                    " norewinds=1");
}

NullSink::~NullSink() { run("pactl unload-module " + module_); }

Microphone::Microphone() : previous_default_(checked("pactl get-default-source")) {
  module_ = checked("pactl load-module module-null-source source_name=halvorine_test_mic rate=48000");
  checked("pactl set-default-source halvorine_test_mic");
}

Microphone::~Microphone() {
  run("pactl set-default-source " + previous_default_);
  run("pactl unload-module " + module_);
}

std::string default_sink() { return checked("pactl get-default-sink"); }
void set_default_sink(const std::string& name) { checked("pactl set-default-sink " + name); }

DefaultSink::DefaultSink(const std::string& name) : previous_(default_sink()) { set_default_sink(name); }
DefaultSink::~DefaultSink() { run("pactl set-default-sink " + previous_); }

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
        const std::size_t chunk = rate / 100;
        std::vector<float> frames(chunk * 2);
        for (std::size_t done = 0; done < total && !stop.stop_requested(); done += chunk) {
          for (std::size_t i = 0; i < chunk; ++i) {
            const double t = static_cast<double>(done + i) / rate;
            frames[2 * i] = frames[2 * i + 1] =
                amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * frequency * t));
          }
          if (pa_simple_write(out.get(), frames.data(), frames.size() * sizeof(float), &error) < 0) return;
        }
        pa_simple_drain(out.get(), &error);
      }) {}

PrivateServer::PrivateServer(bool with_sink) {
  char tmpl[] = "/tmp/halvorine-pulse-test.XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  dir_ = tmpl;
  const std::string socket = dir_ + "/native";
  address_ = "unix:" + socket;
  {
    std::ofstream pa(dir_ + "/server.pa");
    pa << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket << "\n";
    if (with_sink) pa << "load-module module-null-sink sink_name=private_null rate=48000 norewinds=1\n"
                      << "set-default-sink private_null\n";
  }
  // Its own runtime directory and home, so it does not meet the shared server's files.
  std::vector<std::string> env_text{"XDG_RUNTIME_DIR=" + dir_, "HOME=" + dir_, "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{"pulseaudio",         "-n",
                                "-F",                 dir_ + "/server.pa",
                                "--daemonize=no",     "--exit-idle-time=-1",
                                "--use-pid-file=no",  "--log-target=file:" + dir_ + "/log"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (::posix_spawnp(&pid_, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start pulseaudio");
  }
  for (int i = 0; i < 100 && !socket_answers(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (!socket_answers(socket)) throw std::runtime_error("private pulseaudio did not come up");
}

void PrivateServer::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void PrivateServer::freeze() {
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void PrivateServer::thaw() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

PrivateServer::~PrivateServer() {
  kill();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::span<const float> tone_region(std::span<const float> samples, std::size_t margin) {
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  if (peak == 0) return {};
  auto loud = [&](float s) { return std::fabs(s) > peak / 2; };
  const auto first = std::find_if(samples.begin(), samples.end(), loud);
  const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
  if (last - first <= static_cast<std::ptrdiff_t>(2 * margin)) return {};
  return {first + margin, last - margin};
}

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
  for (float s : samples) sum += double(s) * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

std::vector<float> to_float(std::span<const std::int16_t> samples) {
  std::vector<float> out;
  out.reserve(samples.size());
  for (std::int16_t s : samples) out.push_back(static_cast<float>(s) / 32768.0f);
  return out;
}

}  // namespace capture::pulse::testing
