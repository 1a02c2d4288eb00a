#pragma once
// Routes one page call: the grant table first (a refusal never reaches a command), then the
// command named, own or plug-in; a granted name nobody serves is "not found". Built once at
// start, read-only afterwards.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/commands.hpp"
#include "shell/context.hpp"

namespace shell {

class Router {
 public:
  Router(grants::Table grants, std::vector<Plugin> plugins, CommandTable own);

  // Replies to the call exactly once (or leaves the reply to a body that took the call).
  // The grant check reads env.caller.
  void dispatch(const CallEnv& env, Invoke& call) const;

  std::vector<ServedCommand> served() const;
  const std::vector<Plugin>& plugins() const { return plugins_; }

 private:
  grants::Table grants_;
  std::vector<Plugin> plugins_;
  CommandTable own_;
  struct Entry {
    const Command* command;
    const std::string* plugin;  // null for own commands
  };
  std::unordered_map<std::string, Entry> by_name_;  // by the name the page sends
  std::vector<std::string> order_;
};

}  // namespace shell
