// plugin:resources: a page lets go of one of its handles before it navigates away.
#include "builtin.hpp"
#include "shell/resources.hpp"

namespace shell::plugins {

Plugin resources_plugin() {
  return Plugin{"resources",
                {
                    command<"rid">("close", [](std::uint64_t rid, Resources& page) { return page.close(rid); }),
                },
                nullptr};
}

}  // namespace shell::plugins
