#pragma once
// Which pages may call which commands: generated at build time from app/capabilities/*.json,
// app/permissions/halvorine.json, the shell's permission groups and the configuration's domains.

#include <string_view>

#include "shell/grants.hpp"

namespace halvorine {

shell::grants::Table grant_table();

// The hosted page records the room through the microphone; it may do so exactly where it may
// start the system-output capture (shell/media_policy.hpp).
inline constexpr std::string_view kMicrophoneFollows = "start_remote_tap";

}  // namespace halvorine
