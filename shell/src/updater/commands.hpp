#pragma once
// The updater plug-in's command table: the page's arguments decoded and handed to the service.

#include <memory>
#include <string_view>

#include "shell/commands.hpp"
#include "updater/service.hpp"

namespace shell::updater {

// Where the plug-in's commands find the service once the plug-in has started.
struct ServiceSlot {
  std::unique_ptr<UpdaterService> service;
};

inline constexpr std::string_view kNotStarted = "the updater plug-in has not started";

// The four commands, as the page calls them (without the "plugin:updater|" prefix).
CommandTable updater_commands(std::shared_ptr<ServiceSlot> slot);

}  // namespace shell::updater
