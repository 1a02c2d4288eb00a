/*
 * Checks the version marker, whose failures are ignored, then builds the tray, whose result
 * becomes the result of start-up.
 */
#include "startup.hpp"

#include <functional>
#include <optional>

#include "halvorine/config.hpp"
#include "tray/tray.hpp"
#include "version_marker.hpp"

namespace halvorine {

shell::Result<void> startup(shell::App& app) {
  constexpr auto kMainWindow = config::window::label;
  auto dir = app.data_dir();
  std::function<void()> clear;
  // Capturing app by reference works because the check calls clear before it returns.
  if (app.has_window(kMainWindow)) clear = [&app] { (void)app.clear_browsing_data(kMainWindow); };
  check_shell_version(dir ? std::optional(*dir) : std::nullopt, app.version(), clear);

  return build_tray(app);
}

}  // namespace halvorine
