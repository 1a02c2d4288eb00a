/*
 * Indexes all commands by name once, then serves each call through a grant check and a lookup. The
 * index points into the router's own command and plug-in lists, so these must not change after
 * construction.
 */
#include "router.hpp"

#include <utility>

namespace shell {

Router::Router(grants::Table grants, std::vector<Plugin> plugins, CommandTable own)
    : grants_(grants), plugins_(std::move(plugins)), own_(std::move(own)) {
  const auto add = [this](std::string name, const Command& command, const std::string* plugin) {
    // The first registration of a name wins, as it would in a lookup walk.
    if (by_name_.try_emplace(name, Entry{&command, plugin}).second) order_.push_back(std::move(name));
  };
  // Own commands go in first, so they win over a plug-in command of the same full name.
  for (const auto& command : own_) add(command.name(), command, nullptr);
  for (const auto& plugin : plugins_)
    for (const auto& command : plugin.commands) add(plugin_command_name(plugin.name, command.name()), command, &plugin.name);
}

void Router::dispatch(const CallEnv& env, Invoke& call) const {
  const auto& name = call.command();
  // Checked before the lookup, so a name not granted gets the same refusal whether or not a
  // command exists.
  if (!grants::allows(grants_, name, env.caller)) {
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

}  // namespace shell
