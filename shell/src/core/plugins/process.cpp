// The "process" plug-in: ending the application with a status, or restarting it.
#include "shell/app.hpp"

namespace shell {

Plugin process_plugin() {
  return Plugin{"process",
                {
                    command<"code">("exit", [](App& app, std::int32_t code) { app.exit(code); }),
                    command("restart", [](App& app) { app.restart(); }),
                },
                nullptr};
}

}  // namespace shell
