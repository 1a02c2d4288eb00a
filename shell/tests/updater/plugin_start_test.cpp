// Starting the updater plug-in inside a real application: settings it cannot use fail the
// build of the application with the updater's own text, before any window opens.
#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/app.hpp"
#include "shell/updater.hpp"
#include "support.hpp"

namespace shell {
namespace {

TEST(UpdaterStart, BadSettingsFailTheApplicationsStart) {
  ASSERT_TRUE(display_available()) << "needs DISPLAY";
  updater_test::TempDir data;
  setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  const auto key = updater_test::make_minisign_key(data.path(), "k");
  const struct {
    std::vector<std::string> endpoints;
    Result<int> expected;
  } cases[] = {
      {{"https://updates.test/{{target}}/{{arch}}/{{current_version}}"}, 0},
      {{"http://updates.test/{{target}}"},
       std::unexpected(std::string(
           "plugin updater failed to initialise: The configured updater endpoint must use a secure protocol like `https`."))},
      // No endpoint starts; each check then says so.
      {{}, 0},
  };
  for (const auto& c : cases) {
    UpdaterSettings settings;
    settings.endpoints = c.endpoints;
    settings.pubkey = key;
    Builder builder;
    builder.plugin(updater_plugin(settings));
    // No window: a good start ends at once with status 0.
    Context context;
    context.name = "Test";
    context.identifier = "com.example.updater-start";
    context.version = "0.1.4";
    EXPECT_EQ(builder.run(std::move(context)), c.expected) << (c.endpoints.empty() ? "" : c.endpoints[0]);
  }
}

}  // namespace
}  // namespace shell
