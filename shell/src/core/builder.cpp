// Building an application: the plug-ins in the order they serve (the shell's own first,
// "app", "event", "window", "webview", "path", then the application's in the order given), the platform of this build, and the runtime.
#include "runtime.hpp"

namespace shell {

bool display_available() { return platform::display_available(); }

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::commands(CommandTable table) {
  for (auto& c : table) commands_.push_back(std::move(c));
  return *this;
}

Result<int> Builder::run(Context context) {
  if (!platform::display_available()) return std::unexpected(std::string(kNoDisplay));
  std::vector<Plugin> plugins{app_plugin()};
  plugins.push_back(event_plugin());
  plugins.push_back(window_plugin());
  plugins.push_back(webview_plugin());
  plugins.push_back(path_plugin());
  for (auto& p : plugins_) plugins.push_back(std::move(p));
  auto states = std::make_shared<const Runtime::States>(std::move(states_));
  Runtime runtime(std::move(context), platform::make_native(), std::move(plugins), std::move(commands_),
                  std::move(states), std::move(setup_));
  return runtime.run();
}

}  // namespace shell
