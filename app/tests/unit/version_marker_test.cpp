// The version marker against a real temporary directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "testing/temp_dir.hpp"
#include "version_marker.hpp"

namespace halvorine {
namespace {

namespace fs = std::filesystem;

class VersionMarker : public ::testing::Test {
 protected:
  testing_support::TempDir temp_{"halvorine-marker"};
  const fs::path root_ = temp_.path();

  // Runs the check and returns how often the browsing data was cleared.
  int check(const std::optional<fs::path>& dir, std::string_view version = "0.1.4") {
    int clears = 0;
    check_shell_version(dir, version, [&] { ++clears; });
    return clears;
  }

  static void write(const fs::path& path, std::string_view text) { std::ofstream(path, std::ios::binary) << text; }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

TEST_F(VersionMarker, ClearsOnlyWhenAnEarlierMarkerNamesAnotherVersion) {
  const struct {
    std::optional<std::string> marker;  // nullopt: no marker file
    int clears;
  } cases[] = {
      {std::nullopt, 0}, {"0.1.4", 0}, {"0.1.4\n", 0}, {" \t0.1.4 \r\n", 0},
      {"0.1.3", 1},      {"", 1},      {"\n", 1},      {"0.1.4-beta", 1}, {"0.1.4\n0.1.4", 1},
  };
  for (const auto& c : cases) {
    const auto dir = root_ / "data";
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (c.marker) write(dir / "shell-version", *c.marker);
    EXPECT_EQ(check(dir), c.clears) << (c.marker ? '"' + *c.marker + '"' : "no marker");
    EXPECT_EQ(read(dir / "shell-version"), "0.1.4");
  }
}

TEST_F(VersionMarker, AnUpgradeClearsOnceAndTheNextStartNothing) {
  const auto dir = root_ / "a" / "b" / "com.halvorine.desktop";
  EXPECT_EQ(check(dir, "0.1.3"), 0);  // first start: the missing directory is created
  EXPECT_EQ(read(dir / "shell-version"), "0.1.3");
  EXPECT_EQ(check(dir, "0.1.4"), 1);
  EXPECT_EQ(check(dir, "0.1.4"), 0);
  EXPECT_EQ(read(dir / "shell-version"), "0.1.4");
}

TEST_F(VersionMarker, WithoutAMainWindowTheMarkerIsStillWritten) {
  write(root_ / "shell-version", "0.1.3");
  check_shell_version(root_, "0.1.4", {});
  EXPECT_EQ(read(root_ / "shell-version"), "0.1.4");
}

TEST_F(VersionMarker, UnusableDirectoriesAreIgnored) {
  // No directory at all: nothing happens.
  EXPECT_EQ(check(std::nullopt), 0);

  // The data directory is a regular file: nothing can be read, created or written.
  write(root_ / "file", "0.1.3");
  EXPECT_EQ(check(root_ / "file"), 0);
  EXPECT_EQ(read(root_ / "file"), "0.1.3");

  // The marker is a directory: unreadable, so nothing is cleared, and it cannot be replaced.
  fs::create_directories(root_ / "d" / "shell-version");
  EXPECT_EQ(check(root_ / "d"), 0);
  EXPECT_TRUE(fs::is_directory(root_ / "d" / "shell-version"));
}

}  // namespace
}  // namespace halvorine
