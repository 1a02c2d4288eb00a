// Servers that are missing, silent, empty or dying: every operation comes back promptly
// with a status, and nothing crashes.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "capture/pulse_hal.hpp"
#include "hal_recorder.hpp"
#include "support.hpp"

namespace capture::pulse {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::HalCapture;
using testing::PrivateServer;
using testing::Recorder;

// A socket that accepts connections into its backlog and never says a word.
class SilentServer {
 public:
  // The pid in the name keeps test processes that run at once apart, and a leftover file has to go
  // first because bind fails on a path that exists. Listening without ever calling accept is what
  // makes the server silent: the kernel completes the connection through the backlog, so a client
  // gets connected and then waits for a reply.
  SilentServer() {
    path_ = std::filesystem::temp_directory_path() / ("halvorine-silent-" + std::to_string(::getpid()));
    std::filesystem::remove(path_);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address starts zero-filled, so copying at most one byte less than the field leaves it
    // terminated.
    std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~SilentServer() {
    if (fd_ >= 0) ::close(fd_);
    std::filesystem::remove(path_);
  }
  bool ok() const { return fd_ >= 0; }
  std::string address() const { return "unix:" + path_.string(); }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

// Gives back only the status of the creation. A tap that was made is destroyed at once, so the hal
// can be used again afterwards.
hal::Status create_tap(hal::AudioHal& hal) {
  hal::ObjectId tap = hal::kUnknownObject;
  const hal::Status st = hal.create_process_tap({true, true, {}, true, "Halvorine Remote Capture"}, &tap);
  if (st == hal::kNoError) hal.destroy_process_tap(tap);
  return st;
}

// The three cases fail at different depths: no socket to connect to, a connection without an
// answer, and a server that answers but has nothing to capture. Each must keep its own status.
TEST(PulseFailures, EachUnusableServerFailsTheTapPromptlyWithItsOwnStatus) {
  SilentServer silent;
  ASSERT_TRUE(silent.ok());
  PrivateServer empty(/*with_sink=*/false);
  const struct {
    const char* what;
    std::string server;
    hal::Status want;
  } cases[] = {
      {"no socket", "unix:/nonexistent/halvorine/native", kNoServer},
      {"nothing answers", silent.address(), kTimedOut},
      {"no sink at all", empty.address(), kNoDevice},
  };
  for (const auto& c : cases) {
    const auto begin = Clock::now();
    auto hal = make_hal({.server = c.server, .timeout = 500ms});
    EXPECT_EQ(create_tap(*hal), c.want) << c.what;
    // Bounded by the timeout, not by the server's goodwill.
    EXPECT_LT(Clock::now() - begin, 5s) << c.what;
  }
}

TEST(PulseFailures, ExcludingProcessesIsRefused) {
  auto hal = make_hal();
  // The description itself can be built with a process to leave out; the refusal comes from
  // create_process_tap, so that status is the one to check.
  const std::vector<hal::ProcessId> some{::getpid()};
  auto description = hal->init_mono_global_tap_but_exclude_processes(some);
  ASSERT_TRUE(description);
  hal::ObjectId tap = hal::kUnknownObject;
  EXPECT_EQ(hal->create_process_tap(*description, &tap), kBadRequest);
}

TEST(PulseFailures, ServerDyingDuringCaptureNeitherCrashesNorHangs) {
  PrivateServer server;
  auto hal = make_hal({.server = server.address(), .timeout = 1000ms});
  Recorder recorder;
  HalCapture capture(*hal, recorder);
  ASSERT_EQ(capture.status(), hal::kNoError);
  testing::TonePlayer tone("private_null", 1000, 0.5f, 3000ms, 48000, server.address());
  std::this_thread::sleep_for(300ms);
  // Frames before the kill prove that the capture was live, so the rest really tests a death in
  // mid-stream.
  EXPECT_GT(recorder.size(), 0u);

  server.kill();
  std::this_thread::sleep_for(300ms);
  const auto begin = Clock::now();
  // Stopping against a dead server still counts as success, and has to fit in 2 s, twice the 1000
  // ms timeout given to the hal.
  EXPECT_EQ(capture.stop(), hal::kNoError);
  EXPECT_LT(Clock::now() - begin, 2s);
  EXPECT_EQ(recorder.calls_after_stop, 0);

  // And the next start says the server is gone instead of waiting for it.
  EXPECT_EQ(create_tap(*hal), kNoServer);
}

// HalCapture starts the device in its constructor, so the steps are spelled out here to kill the
// server between creating the IO procedure and starting it.
TEST(PulseFailures, ServerDyingBeforeStartIsReported) {
  PrivateServer server;
  auto hal = make_hal({.server = server.address(), .timeout = 1000ms});
  hal::ObjectId tap = hal::kUnknownObject;
  ASSERT_EQ(hal->create_process_tap({true, true, {}, true, "t"}, &tap), hal::kNoError);
  std::optional<std::string> uid;
  ASSERT_EQ(hal->get_property_string(tap, {hal::kAudioTapPropertyUID, hal::kAudioObjectPropertyScopeGlobal, 0}, &uid),
            hal::kNoError);
  hal::ObjectId device = hal::kUnknownObject;
  ASSERT_EQ(hal->create_aggregate_device({"a", "b", true, true, {{*uid, false}}}, &device), hal::kNoError);
  Recorder recorder;
  hal::AudioDeviceIOProcID proc = nullptr;
  ASSERT_EQ(hal->create_io_proc_id(device, testing::record, &recorder, &proc), hal::kNoError);

  server.kill();
  std::this_thread::sleep_for(200ms);
  // A device whose server died reports kServerGone, unlike a new tap, which gets kNoServer. The
  // teardown calls below must still succeed, in the reverse order of creation.
  EXPECT_EQ(hal->device_start(device, proc), kServerGone);
  EXPECT_EQ(hal->destroy_io_proc_id(device, proc), hal::kNoError);
  EXPECT_EQ(hal->destroy_aggregate_device(device), hal::kNoError);
  EXPECT_EQ(hal->destroy_process_tap(tap), hal::kNoError);
}

}  // namespace
}  // namespace capture::pulse
