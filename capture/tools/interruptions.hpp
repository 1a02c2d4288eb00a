#pragma once
// What a person is told while a capture rides through an interruption: one line when the
// sound stops, naming why (a server gone is told apart from a server without an output),
// and one when it is back, with the time lost.

#include <string>

#include "capture/capture.hpp"

namespace capture::tools {

// Why the sound stopped, as a clause: "the sound server went away", "the sound server has
// no output device", "the sound server stopped sending (frozen?)", ...
std::string interruption_cause(const CaptureStatus& status);

// "sound interrupted at 12.3 s: CAUSE; waiting up to 30 s for it to come back"
std::string interrupted_line(const CaptureStatus& status, double at_seconds, double limit_seconds);
// "sound back at 14.6 s after 2.3 s (36800 samples lost, filled with silence)"
std::string back_line(const CaptureStatus& status, double at_seconds);
// "no sound for 30 s (CAUSE); the file keeps what was recorded"
std::string gave_up_line(const CaptureStatus& status, double limit_seconds);

}  // namespace capture::tools
