// Finding the directory bundle from the executable's path, and what a restart starts.
#include "linux/installation.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "testing/temp_dir.hpp"

namespace shell::gtk {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  testing_support::TempDir dir{"shell-bundle"};
  const fs::path& path = dir.path();
};

TEST(Bundle, IsTheDirectoryAboveBinThatHoldsTheMarker) {
  TempDir t;
  const auto b = t.path / "App";
  fs::create_directories(b / "bin");
  fs::create_directories(t.path / "Plain/bin");
  fs::create_directories(t.path / "Other/lib");
  std::ofstream(b / kBundleMarker) << "";
  std::ofstream(t.path / "Other" / kBundleMarker) << "";
  fs::create_directories(t.path / "Dir/bin");
  fs::create_directories(t.path / "Dir" / kBundleMarker);  // a directory is not the marker

  EXPECT_EQ(bundle_of(b / "bin/app"), b);
  EXPECT_EQ(bundle_of(t.path / "Plain/bin/app"), std::nullopt);
  EXPECT_EQ(bundle_of(t.path / "Other/lib/app"), std::nullopt);
  EXPECT_EQ(bundle_of(t.path / "Dir/bin/app"), std::nullopt);
  EXPECT_EQ(bundle_of("app"), std::nullopt);
}

TEST(Bundle, RestartStartsTheBundlesExecutableByPath) {
  platform::Launch in_bundle{{"/opt/App/bin/app", fs::path("/opt/App")}, {"app", "--x"}};
  EXPECT_EQ(restart_target(in_bundle), "/opt/App/bin/app");
  // Moved aside by an update: the path of the bundle still names the installed one.
  platform::Launch swapped{{"/opt/.App.old/bin/app", fs::path("/opt/App")}, {"app"}};
  EXPECT_EQ(restart_target(swapped), "/opt/App/bin/app");
  platform::Launch build_tree{{"/src/build/app/app", std::nullopt}, {"app"}};
  EXPECT_EQ(restart_target(build_tree), "/src/build/app/app");
}

}  // namespace
}  // namespace shell::gtk
