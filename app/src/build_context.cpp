#include "build_context.hpp"

#include <cstdlib>
#include <string>

#include "grants/grant_table.hpp"
#include "halvorine/config.hpp"
#include "window_icon.hpp"

namespace halvorine {

shell::Context make_context() {
  namespace cfg = halvorine::config;
  shell::Context c;
  c.name = cfg::identity::product_name;
  c.identifier = cfg::identity::identifier;
  c.version = cfg::identity::version;
  c.windows.push_back(shell::WindowSettings{
      .label = std::string(cfg::window::label),
      .title = std::string(cfg::window::title),
      .start_page = std::string(cfg::window::url),
      .width = cfg::window::width,
      .height = cfg::window::height,
      .min_width = cfg::window::min_width,
      .min_height = cfg::window::min_height,
      .resizable = cfg::window::resizable,
      .decorations = cfg::window::decorations,
  });
  const auto icon = window_icon_rgba();
  c.default_window_icon = shell::RgbaImage{32, 32, {icon.begin(), icon.end()}};
  // As a macOS application bundle is: opening the app again brings the running one forward.
  c.single_instance = true;
  const auto assets = launcher_assets();
  c.assets.assign(assets.begin(), assets.end());
#ifdef HALVORINE_DEV_SERVER
  // Development and test builds only: another development server may be named at run time
  // (tests serve on a free port); a release build never reads it.
  const char* dev_url = std::getenv("HALVORINE_DEV_URL");
  c.dev_server_url = dev_url && *dev_url ? std::string(dev_url) : std::string(cfg::build::dev_url);
  c.devtools = true;
#endif
  c.grants = grant_table();
  c.microphone_follows = kMicrophoneFollows;
  return c;
}

}  // namespace halvorine
