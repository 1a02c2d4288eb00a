#pragma once
// Which pages may call which commands, until the full grant table replaces it: only the
// window "main"; the local page may call everything; https pages on a subdomain of either
// web domain may call the remote commands below; every other page nothing.

#include <array>
#include <string_view>

#include "shell/context.hpp"

namespace halvorine {

inline constexpr std::array<std::string_view, 8> kRemoteCommands{
    "list_tap_targets",   "probe_tap_levels",    "start_remote_tap",      "stop_remote_tap",
    "set_tray_state",     "plugin:app|version",  "plugin:process|exit",   "plugin:process|restart",
};

inline constexpr std::string_view kMainWindow = "main";

// Allows or refuses one call; `product_domain` and `sister_domain` are bare domains.
bool interim_access(const shell::CallSite& site, std::string_view product_domain, std::string_view sister_domain);

}  // namespace halvorine
