#pragma once
// The initialisation data the UI process hands the web-process guard (a{sv}).

namespace shell::web_extension {

// b: whether frames of another origin than the top page's lose the media-capture entry points.
// Absent, or of another type, counts as true: the guard acts unless told otherwise.
inline constexpr char kGuardMedia[] = "guard-media";

}  // namespace shell::web_extension
