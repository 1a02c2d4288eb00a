#pragma once
// Routes one page call: access check, then the plug-in named by "plugin:<name>|...", then
// the application's handler; a call nobody serves is rejected as not found.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app.hpp"

namespace shell {

struct Dispatcher {
  AccessCheck access;
  std::vector<std::pair<std::string, CommandHandler>> plugins;  // by plug-in name
  CommandHandler handler;

  void dispatch(Invoke& call, const CallSite& site) const;
};

// Whether a committed page URL is the application's own page: served on the asset scheme, or
// by the development server when one is configured.
bool is_local_page(std::string_view url, const std::optional<std::string>& dev_server_url);

}  // namespace shell
