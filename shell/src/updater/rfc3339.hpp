#pragma once
// RFC 3339 date-time texts ("2024-05-01T12:30:00.5+02:00"), validated by hand: the grammar
// is small and the standard library of this compiler has no parser for it.

#include <string>
#include <string_view>

#include "shell/ipc.hpp"

namespace shell::updater {

// The text in canonical form ('T' and 'Z' upper case) or what is wrong with it.
Result<std::string> parse_rfc3339(std::string_view text);

}  // namespace shell::updater
