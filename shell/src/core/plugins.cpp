// The shell's built-in plug-ins: what the application is, and ending or restarting it.
#include "shell/app.hpp"

namespace shell {

std::string_view shell_version() { return "0.1.0"; }

Plugin app_plugin() {
  return Plugin{
      "app",
      {
          command("version", [](App& app) { return Json(app.context().version); }),
          command("name", [](App& app) { return Json(app.context().name); }),
          command("identifier", [](App& app) { return Json(app.context().identifier); }),
          command("bundle_type",
                  [](App& app) {
                    return app.installation().bundle ? Json(std::string(kDirectoryBundle)) : Json(nullptr);
                  }),
          command("shell_version", [] { return Json(std::string(shell_version())); }),
          // The shell can open any number of windows; the configuration decides how many do.
          command("supports_multiple_windows", [] { return Json(true); }),
      },
      nullptr};
}

Plugin process_plugin() {
  return Plugin{"process",
                {
                    command<"code">("exit",
                                           [](App& app, std::int32_t code) {
                                             app.exit(code);
                                           }),
                    command("restart", [](App& app) { app.restart(); }),
                },
                nullptr};
}

}  // namespace shell
