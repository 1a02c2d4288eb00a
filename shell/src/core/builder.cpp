// Building an application: the plug-ins in the order they serve (the shell's own first, then
// the application's in the order given), the platform of this build, and the runtime.
#include "plugins/builtin.hpp"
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

Json Builder::describe() const {
  auto all = builtin_plugins();
  all.insert(all.end(), plugins_.begin(), plugins_.end());
  return describe_commands(all, commands_);
}

Result<int> Builder::run(Context context) {
  auto native = platform::make_native();
  if (!native->open_display(context.identifier)) return std::unexpected(std::string(kNoDisplay));
  auto all = builtin_plugins();
  for (auto& p : plugins_) all.push_back(std::move(p));
  auto states = std::make_shared<const Runtime::States>(std::move(states_));
  Runtime runtime(std::move(context), std::move(native), std::move(all), std::move(commands_),
                  std::move(states), std::move(setup_));
  return runtime.run();
}

}  // namespace shell
