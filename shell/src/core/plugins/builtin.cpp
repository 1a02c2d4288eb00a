/*
 * Collects the plug-ins by calling one factory after another; the vector keeps that order, so
 * moving a push_back changes which one serves first.
 */
#include "builtin.hpp"

#include "shell/app.hpp"

namespace shell {

std::vector<Plugin> builtin_plugins() {
  std::vector<Plugin> all;
  all.push_back(app_plugin());
  all.push_back(event_plugin());
  all.push_back(window_plugin());
  all.push_back(webview_plugin());
  all.push_back(path_plugin());
  all.push_back(plugins::resources_plugin());
  all.push_back(plugins::image_plugin());
  all.push_back(plugins::menu_plugin());
  all.push_back(plugins::tray_plugin());
  return all;
}

}  // namespace shell
