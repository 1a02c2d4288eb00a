#pragma once
// Where the running application is installed.
//
// On Linux a directory bundle is a directory B holding the executable as B/bin/<name> and a
// marker file B/.bundle; the bundle is found from the executable's own path at start, so a
// program run from anywhere else (a build tree) has no bundle. An update replaces B as a
// whole, and a restart starts B/bin/<name> again: the new file, not the one still running.

#include <filesystem>
#include <optional>
#include <string_view>

namespace shell {

struct Installation {
  std::filesystem::path executable;            // the running program's file, as found at start
  std::optional<std::filesystem::path> bundle;  // the directory bundle holding it, if any
};

inline constexpr std::string_view kBundleMarker = ".bundle";
// What "plugin:app|bundle_type" answers for a directory bundle (null without one).
inline constexpr std::string_view kDirectoryBundle = "directory";

}  // namespace shell
