// halvorine-capture as a user runs it: against the shared test server, and against private
// servers that are missing, frozen, without an output, or killed mid-capture.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <thread>

#include "support.hpp"
#include "testing/process.hpp"
#include "testing/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace t = capture::pulse::testing;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class Cli : public ::testing::Test {
 protected:
  // Starts the tool with its output and error captured; `env` entries are added.
  static std::unique_ptr<testing_support::Process> spawn(std::vector<std::string> args,
                                                         const std::map<std::string, std::string>& env = {}) {
    args.insert(args.begin(), HALVORINE_CAPTURE_EXE);
    return std::make_unique<testing_support::Process>(std::move(args), env);
  }

  // Checks a WAV file written by the tool field by field and returns its samples.
  static std::vector<std::int16_t> read_wav(const fs::path& path) {
    const std::string bytes = slurp(path);
    EXPECT_GE(bytes.size(), 44u);
    if (bytes.size() < 44) return {};
    const auto u32 = [&](std::size_t at) {
      std::uint32_t v = 0;
      for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
      return v;
    };
    const auto u16 = [&](std::size_t at) {
      return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                        static_cast<std::uint8_t>(bytes[at + 1]) << 8);
    };
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(u32(4), bytes.size() - 8);
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(16), 16u);
    EXPECT_EQ(u16(20), 1);  // PCM
    EXPECT_EQ(u16(22), 1);  // mono
    EXPECT_EQ(u32(24), 16000u);
    EXPECT_EQ(u32(28), 32000u);
    EXPECT_EQ(u16(32), 2);
    EXPECT_EQ(u16(34), 16);
    EXPECT_EQ(bytes.substr(36, 4), "data");
    EXPECT_EQ(u32(40), bytes.size() - 44);
    std::vector<std::int16_t> samples((bytes.size() - 44) / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(u16(44 + 2 * i));
    return samples;
  }

  testing_support::TempDir dir_{"halvorine-cli"};
};

TEST_F(Cli, WritesTheAskedDurationOfWhatIsPlayedToAWav) {
  const fs::path out = dir_ / "out.wav";
  auto tool = spawn({"--seconds", "1.5", out.string()});
  ASSERT_TRUE(tool->started());
  t::TonePlayer tone(t::default_sink(), 1000, 0.5f, 2500ms);
  const auto done = tool->wait(30s);
  ASSERT_EQ(done.status, 0) << done.err;

  const auto samples = read_wav(out);
  EXPECT_EQ(samples.size(), 24000u);  // 1.5 s at 16 kHz, exactly
  const auto mono = t::to_float(samples);
  const auto region = t::tone_region(mono, 800);
  EXPECT_GT(region.size(), 8000u);
  EXPECT_NEAR(t::frequency(region, 16000), 1000.0, 5.0);
  EXPECT_NEAR(t::rms(region), 0.5 / std::sqrt(2.0), 0.02);
  EXPECT_NE(done.err.find("1.50 s of audio (24000 samples at 16000 Hz mono), 0 samples lost,"),
            std::string::npos)
      << done.err;
}

TEST_F(Cli, InterruptStopsCleanlyAndFinishesTheFile) {
  const fs::path out = dir_ / "cut.wav";
  auto tool = spawn({"--seconds", "60", out.string()});
  ASSERT_TRUE(tool->started());
  std::this_thread::sleep_for(1500ms);
  ::kill(tool->pid(), SIGINT);
  const auto done = tool->wait(10s);
  ASSERT_EQ(done.status, 0) << done.err;
  const auto samples = read_wav(out);
  // About the 1.5 s that ran (the tool needs a moment to start).
  EXPECT_GT(samples.size(), 16000u * 8 / 10);
  EXPECT_LT(samples.size(), 16000u * 3);
}

TEST_F(Cli, RawWritesExactlyTheSamplesToStandardOutput) {
  auto tool = spawn({"--raw", "--seconds", "0.5"});
  ASSERT_TRUE(tool->started());
  const auto done = tool->wait(30s);
  ASSERT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.out.size(), 16000u);
}

// A server that cannot be used is one plain line a user can act on, then the engine's
// exact text for support; no file is left behind.
TEST_F(Cli, ServersThatCannotCaptureGetAPlainLineAndNoFile) {
  t::PrivateServer frozen;
  frozen.freeze();
  t::PrivateServer no_output(/*with_sink=*/false);
  const struct {
    const char* what;
    std::string server;
    std::string plain, support;
  } cases[] = {
      {"no server", "unix:/nonexistent/halvorine/native",
       "no PulseAudio or PipeWire server at unix:/nonexistent/halvorine/native",
       "AudioHardwareCreateProcessTap failed: OSStatus 1852797029 ('nope')"},
      {"frozen server", frozen.address(), "the sound server did not answer within 3 s",
       "AudioHardwareCreateProcessTap failed: OSStatus 1953461620 ('tout')"},
      {"no output, so no monitor", no_output.address(),
       "the sound server has no output to capture (no default output device, or no monitor of it)",
       "AudioHardwareCreateProcessTap failed: OSStatus 560227702 ('!dev')"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path out = dir_ / "none.wav";
    auto tool = spawn({out.string()}, {{"PULSE_SERVER", c.server}});
    ASSERT_TRUE(tool->started());
    const auto done = tool->wait(30s);
    EXPECT_EQ(done.status, 1);
    EXPECT_EQ(done.err,
              "halvorine-capture: " + c.plain + "\nhalvorine-capture: for support: " + c.support + "\n");
    EXPECT_FALSE(fs::exists(out));
  }
  frozen.thaw();
}

// A sound server that goes away for good: the tool says so at once, waits as long as it was
// told, filling the time with silence, then gives up with a line naming why, and keeps a
// valid file of everything up to then.
TEST_F(Cli, ServerGoneForLongerThanTheLimitEndsWithACleanLineAndAValidWav) {
  t::PrivateServer server;
  const fs::path out = dir_ / "cut.wav";
  auto tool = spawn({"--server", server.address(), "--seconds", "30", "--max-outage", "1.5", out.string()});
  ASSERT_TRUE(tool->started());
  t::TonePlayer tone("private_null", 1000, 0.5f, 3000ms, 48000, server.address());
  std::this_thread::sleep_for(1500ms);
  server.kill();
  const auto killed = std::chrono::steady_clock::now();
  const auto done = tool->wait(10s);
  EXPECT_EQ(done.status, 1);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
  EXPECT_GT(waited, 1.4);
  EXPECT_LT(waited, 2.5);

  const std::string error = done.err;
  EXPECT_NE(error.find(": the sound server went away; waiting up to 1.5 s for it to come back\n"), std::string::npos)
      << error;
  EXPECT_NE(error.find("; the capture device was lost 1 time, cpu "), std::string::npos) << error;
  EXPECT_TRUE(error.ends_with(
      "halvorine-capture: no sound for 1.5 s (the sound server went away); the file keeps what was recorded\n"))
      << error;
  // What was heard, then the wait as silence: about the 3 s the tool ran.
  const auto samples = read_wav(out);
  EXPECT_NEAR(static_cast<double>(samples.size()), 16000.0 * (1.5 + waited), 16000.0 * 0.5);
}

TEST_F(Cli, UsageErrorsExitWithTwo) {
  auto tool = spawn({"--seconds", "0", "x.wav"});
  ASSERT_TRUE(tool->started());
  const auto done = tool->wait(30s);
  EXPECT_EQ(done.status, 2);
  const std::string error = done.err;
  EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
}

}  // namespace
