/*
 * Picks what serves a page's call and tells the application's own URLs from others. A Dispatcher
 * checks access first, follows one route chosen by the command's name, and rejects the call if
 * that route does not take it.
 */
#include "dispatch.hpp"

#include <string_view>

namespace shell {

namespace {

// "plugin:<name>|<command>" -> <name>; empty for other commands.
std::string_view plugin_name(std::string_view command) {
  constexpr std::string_view prefix = "plugin:";
  if (!command.starts_with(prefix)) return {};
  command.remove_prefix(prefix.size());
  auto bar = command.find('|');
  return bar == std::string_view::npos ? std::string_view{} : command.substr(0, bar);
}

}  // namespace

void Dispatcher::dispatch(Invoke& call, const CallSite& site) const {
  const auto& command = call.command();
  if (!access || !access(site)) {
    call.reject(Json("Command " + command + " not allowed by ACL"));
    return;
  }
  bool handled = false;
  // A prefix without a bar, or with an empty name, goes to the application's handler; an unknown
  // plug-in name does not.
  if (auto name = plugin_name(command); !name.empty()) {
    for (const auto& [plugin, serve] : plugins)
      if (plugin == name && serve) {
        handled = serve(call);
        break;
      }
  } else if (handler) {
    handled = handler(call);
  }
  if (!handled) call.reject(Json("Command " + command + " not found"));
}

bool is_local_page(std::string_view url, const std::optional<std::string>& dev_server_url) {
  const auto under = [url](std::string_view origin) {
    while (origin.ends_with('/')) origin.remove_suffix(1);
    // The slash must follow at once: an origin ending in "host:300" does not match "host:3000/",
    // where the next character is "0".
    return url.starts_with(origin) && url.size() > origin.size() && url[origin.size()] == '/';
  };
  return under(kAssetOrigin) || (dev_server_url && !dev_server_url->empty() && under(*dev_server_url));
}

}  // namespace shell
