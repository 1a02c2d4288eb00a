#include "router.hpp"

#include <utility>

namespace shell {

Router::Router(grants::Table grants, std::vector<Plugin> plugins, CommandTable own)
    : grants_(grants), plugins_(std::move(plugins)), own_(std::move(own)) {
  const auto add = [this](std::string name, const Command& command, const std::string* plugin) {
    // The first registration of a name wins, as it would in a lookup walk.
    if (by_name_.try_emplace(name, Entry{&command, plugin}).second) order_.push_back(std::move(name));
  };
  for (const auto& command : own_) add(command.name(), command, nullptr);
  for (const auto& plugin : plugins_)
    for (const auto& command : plugin.commands) add(plugin_command_name(plugin.name, command.name()), command, &plugin.name);
}

void Router::dispatch(const CallEnv& env, Invoke& call, const CallSite& site) const {
  const auto& name = call.command();
  if (!grants::allows(grants_, name, site)) {
    call.reject(Json(grants::not_allowed(name)));
    return;
  }
  const auto it = by_name_.find(name);
  if (it == by_name_.end()) {
    call.reject(Json("Command " + name + " not found"));
    return;
  }
  it->second.command->serve(env, call);
}

std::vector<ServedCommand> Router::served() const {
  std::vector<ServedCommand> out;
  out.reserve(order_.size());
  for (const auto& name : order_) {
    const auto& entry = by_name_.at(name);
    out.push_back({name, entry.plugin ? *entry.plugin : std::string()});
  }
  return out;
}

std::optional<std::string> origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  const auto authority_end = url.find_first_of("/?#", scheme_end + 3);
  auto origin = std::string(url.substr(0, authority_end));
  if (origin.size() == scheme_end + 3) return std::nullopt;
  return origin;
}

bool is_local_origin(std::string_view origin, const std::optional<std::string>& dev_server_url) {
  if (origin == kAssetOrigin) return true;
  if (!dev_server_url) return false;
  const auto dev = origin_of(*dev_server_url);
  return dev && origin == *dev;
}

}  // namespace shell
