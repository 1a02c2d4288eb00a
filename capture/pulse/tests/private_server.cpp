#include "private_server.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

namespace capture::pulse::testing {
namespace {

using namespace std::chrono_literals;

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

// Up to 30 s: a loaded machine starts a PipeWire slowly. Each probe has a deadline of its own.
void wait_for(const std::function<bool()>& ready, const std::string& what) {
  for (const auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
    if (ready()) return;
    std::this_thread::sleep_for(100ms);
  }
  throw std::runtime_error(what + " did not come up");
}

bool on_path(const char* program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= dirs.size();) {
    const auto end = std::min(dirs.find(':', at), dirs.size());
    if (::access((dirs.substr(at, end - at) + "/" + program).c_str(), X_OK) == 0) return true;
    at = end + 1;
  }
  return false;
}

// The end of a log file, for a failure's message.
std::string tail_of(const std::string& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

}  // namespace

const char* name_of(ServerKind kind) { return kind == ServerKind::pulseaudio ? "PulseAudio" : "PipeWire"; }

bool installed(ServerKind kind) {
  if (kind == ServerKind::pulseaudio) return on_path("pulseaudio");
  return on_path("pipewire") && on_path("pipewire-pulse") && on_path("wireplumber") && on_path("pw-metadata") &&
         on_path("dbus-daemon");
}

PrivateServer::PrivateServer(ServerKind kind, bool with_sink) : kind_(kind), with_sink_(with_sink) {
  directory_ = dir_.path().string();
  for (const char* sub : {"run", "home", "config", "state"}) std::filesystem::create_directories(directory_ + "/" + sub);
  std::filesystem::permissions(directory_ + "/run", std::filesystem::perms::owner_all);
  if (kind_ == ServerKind::pulseaudio) {
    const std::string socket = directory_ + "/native";
    address_ = "unix:" + socket;
    std::ofstream pa(directory_ + "/server.pa");
    pa << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket << "\n";
    if (with_sink) pa << "load-module module-null-sink sink_name=private_null rate=48000 norewinds=1\n"
                      << "set-default-sink private_null\n";
  } else {
    address_ = "unix:" + directory_ + "/run/pulse/native";
    bus_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + directory_ + "/run/bus"},
                 "bus.log");
    wait_for([&] { return socket_answers(directory_ + "/run/bus"); }, "the private session bus");
    // Its stand-in output when there is none would be an output too: "no sink" must mean none.
    // It is loaded after the server answers, so it is left out of the configuration rather
    // than unloaded.
    std::ifstream system_conf("/usr/share/pipewire/pipewire-pulse.conf");
    std::string conf((std::istreambuf_iterator<char>(system_conf)), {});
    const std::string always = "{ cmd = \"load-module\" args = \"module-always-sink\"";
    if (const auto at = conf.find(always); at != std::string::npos) {
      conf.insert(at, "#");
      std::filesystem::create_directories(directory_ + "/config/pipewire");
      std::ofstream(directory_ + "/config/pipewire/pipewire-pulse.conf") << conf;
    } else {
      setup_.push_back({{"unload-module", "module-always-sink"}, nullptr});
    }
    if (with_sink) {
      setup_.push_back({{"load-module", "module-null-sink", "sink_name=private_null", "rate=48000"}, nullptr});
      setup_.push_back({{"set-default-sink", "private_null"}, nullptr});
    }
  }
  start();
}

PrivateServer::~PrivateServer() {
  kill();
  bus_.reset();
}

std::map<std::string, std::string> PrivateServer::environment() const {
  // Its own runtime directory, home and configuration, and no display: otherwise it meets the
  // shared server's files and bus names (and waits on a frozen sibling).
  return {
      {"XDG_RUNTIME_DIR", directory_ + "/run"},
      {"HOME", directory_ + "/home"},
      {"XDG_CONFIG_HOME", directory_ + "/config"},
      {"XDG_STATE_HOME", directory_ + "/state"},
      {"DBUS_SESSION_BUS_ADDRESS", kind_ == ServerKind::pipewire ? "unix:path=" + directory_ + "/run/bus" : ""},
      {"PULSE_SERVER", ""},
      {"PULSE_RUNTIME_PATH", ""},
      {"PULSE_STATE_PATH", ""},
      {"PIPEWIRE_REMOTE", ""},
      {"PIPEWIRE_RUNTIME_DIR", ""},
      {"DISPLAY", ""},
      {"WAYLAND_DISPLAY", ""}};
}

std::unique_ptr<testing_support::Process> PrivateServer::spawn(std::vector<std::string> argv,
                                                               const std::string& log) const {
  // Its output goes to a file: a pipe nobody reads would fill up and stop it.
  argv.insert(argv.begin(), {"sh", "-c", "log=$1; shift; exec \"$@\" >>\"$log\" 2>&1", "sh", directory_ + "/" + log});
  auto process = std::make_unique<testing_support::Process>(std::move(argv), environment());
  if (!process->started()) throw std::runtime_error("cannot start " + std::string(name_of(kind_)));
  return process;
}

void PrivateServer::start() {
  if (kind_ == ServerKind::pulseaudio) {
    // Not real-time: the kernel kills a real-time thread that runs RLIMIT_RTTIME (PulseAudio
    // sets 200 ms) without sleeping, and a server thawed after a frozen minute renders that
    // minute in one go; on a slow machine that is enough.
    server_.push_back(spawn({"pulseaudio", "-n", "-F", directory_ + "/server.pa", "--daemonize=no",
                             "--exit-idle-time=-1", "--use-pid-file=no", "--realtime=no", "--log-target=stderr"},
                            "server.log"));
  } else {
    server_.push_back(spawn({"pipewire"}, "pipewire.log"));
    wait_for([&] { return socket_answers(directory_ + "/run/pipewire-0"); }, "PipeWire");
    server_.push_back(spawn({"wireplumber"}, "wireplumber.log"));
    // Its PulseAudio server only once the session manager runs the graph. A client that comes
    // before (the call's player, the capture, reconnecting the moment the socket is there) has
    // its stream left unlinked, and until that stream times out, 30 s later, the pulse server
    // lets no new client finish connecting: pactl, the capture and the player all wait.
    wait_for(
        [&] {
          return testing_support::run({"pw-metadata", "-n", "default"}, 5s, environment())
                     .out.find("Found \"default\" metadata") != std::string::npos;
        },
        "WirePlumber");
    server_.push_back(spawn({"pipewire-pulse"}, "pipewire-pulse.log"));
  }
  wait_for([&] { return testing_support::run({"pactl", "-s", address_, "info"}, 5s).status == 0; },
           std::string("the private ") + name_of(kind_));
  for (const auto& step : setup_) run_setup(step);
}

void PrivateServer::run_setup(const Step& step) const {
  if (step.before) step.before();
  auto done = pactl(step.args);
  // A server just started may still be too busy to take pactl's connection in time.
  for (int again = 0; again < 3 && done.status != 0 && done.output.starts_with("Connection failure"); ++again)
    done = pactl(step.args);
  if (done.status == 0) return;
  std::string shown;
  for (const auto& a : step.args) shown += " " + a;
  const char* log = kind_ == ServerKind::pulseaudio ? "/server.log" : "/pipewire-pulse.log";
  throw std::runtime_error("pactl" + shown + ": " + done.output + tail_of(directory_ + log));
}

void PrivateServer::setup(std::vector<std::string> args, std::function<void()> before) {
  Step step{std::move(args), std::move(before)};
  run_setup(step);
  setup_.push_back(std::move(step));
}

PrivateServer::Result PrivateServer::pactl(std::vector<std::string> args) const {
  args.insert(args.begin(), {"pactl", "-s", address_});
  const auto done = testing_support::run(std::move(args), 30s);
  return {done.status, done.out + done.err};
}

void PrivateServer::kill() {
  for (auto& process : server_) process->kill_now();
  server_.clear();
}

std::string PrivateServer::ended_on_its_own() const {
  for (const auto& process : server_) {
    siginfo_t info{};
    // WNOWAIT: it stays a zombie, so its pid cannot be reused before kill() reaps it.
    if (::waitid(P_PID, static_cast<id_t>(process->pid()), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
      continue;
    return std::string(name_of(kind_)) + " ended on its own (" +
           (info.si_code == CLD_EXITED ? "exit status " : "signal ") + std::to_string(info.si_status) + ")";
  }
  return {};
}

void PrivateServer::restart() {
  kill();
  start();
}

void PrivateServer::freeze() {
  for (auto& process : server_) ::kill(process->pid(), SIGSTOP);
}

void PrivateServer::thaw() {
  for (auto& process : server_) ::kill(process->pid(), SIGCONT);
}

}  // namespace capture::pulse::testing
