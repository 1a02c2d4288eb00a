#pragma once
// A sound server of the test's own, on its own socket: a PulseAudio daemon, or PipeWire with
// its PulseAudio server, its session manager and the session bus those need. Clients reach
// either at address(). It can be killed, started again on the same socket, frozen and thawed;
// what setup() added comes back with every start. Everything is killed on destruction.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace capture::pulse::testing {

enum class ServerKind { pulseaudio, pipewire };
const char* name_of(ServerKind kind);
// Whether that server's programs are installed here.
bool installed(ServerKind kind);

class PrivateServer {
 public:
  // With a 48 kHz null sink "private_null" as the default output unless `with_sink` is false.
  explicit PrivateServer(bool with_sink = true) : PrivateServer(ServerKind::pulseaudio, with_sink) {}
  PrivateServer(ServerKind kind, bool with_sink = true);
  ~PrivateServer();
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  ServerKind kind() const { return kind_; }
  const std::string& address() const { return address_; }
  const std::string& directory() const { return directory_; }

  // Runs `pactl ARGS` on this server now and again after every restart; throws on failure.
  // `before` runs before it each time (to clear what a killed server left behind).
  void setup(std::vector<std::string> args, std::function<void()> before = nullptr);
  // Runs `pactl ARGS` on this server once; returns its exit status and output.
  struct Result {
    int status = -1;
    std::string output;
  };
  Result pactl(std::vector<std::string> args) const;

  void kill();     // SIGKILL to the server's processes, as a crash would (the bus stays)
  void restart();  // after kill(): the same server again on the same socket, set up as before
  void freeze();   // SIGSTOP: connections queue up and nothing answers
  void thaw();
  // Empty while every process started last is running (or was ended by kill()); otherwise
  // which server ended by itself, and how: a row whose server crashed did not play its fault.
  std::string ended_on_its_own() const;

 private:
  void start();
  struct Step {
    std::vector<std::string> args;
    std::function<void()> before;
  };
  void run_setup(const Step& step) const;  // throws, with the server's log
  std::map<std::string, std::string> environment() const;  // what its programs run with
  std::unique_ptr<testing_support::Process> spawn(std::vector<std::string> argv, const std::string& log) const;

  ServerKind kind_;
  bool with_sink_;
  testing_support::TempDir dir_{"halvorine-sound-server"};
  std::string directory_;
  std::string address_;
  std::vector<Step> setup_;
  std::unique_ptr<testing_support::Process> bus_;                // PipeWire's session bus
  std::vector<std::unique_ptr<testing_support::Process>> server_;  // what kill() kills
};

}  // namespace capture::pulse::testing
