#pragma once
// The sound of a meeting on a private server: what the call plays, the room's microphone,
// and a way to tell them apart in a capture.

#include <span>
#include <string>
#include <thread>

#include "private_server.hpp"

namespace capture::pulse::testing {

// What a call plays: a sine into the server's default output (so a change of default takes it
// along, as it does a call's stream), in small buffers as a call keeps them, connecting again
// whenever the server goes away. Stopped on destruction, within a turn of its loop, whatever
// the server is doing (frozen, or holding a stream it never links).
class MeetingTone {
 public:
  MeetingTone(std::string server, double frequency, float amplitude = 0.5f);

 private:
  std::jthread thread_;
};

// The room's microphone: a pipe source made the default source, fed in real time with a sine
// of its own, so that any of it in a capture shows. It comes back with the server after a
// restart, and its feed carries on.
class ToneMicrophone {
 public:
  ToneMicrophone(PrivateServer& server, double frequency, float amplitude = 0.5f);

 private:
  std::jthread feed_;
};

// The amplitude of one frequency in a stretch of samples (a Hann-windowed Goertzel filter):
// about A for a sine of amplitude A, next to nothing for a tone more than a few bins away.
double tone_level(std::span<const float> samples, double frequency, double rate);

}  // namespace capture::pulse::testing
