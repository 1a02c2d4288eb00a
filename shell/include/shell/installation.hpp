#pragma once
// Where the running application is installed.
//
// On Linux a directory bundle is a directory B holding the executable as B/bin/<name> and a
// marker file B/.bundle ("<id> <version> [<kind>]"); the bundle is found from the executable's
// own path at start, so a program run from anywhere else (a build tree) has no bundle. The
// kind says how B was installed: "deb" when a Debian package put it there (updates then go
// through the package manager), "directory" (also when the marker names none) otherwise. A
// restart starts B/bin/<name> again: the new file, not the one still running.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

struct Installation {
  std::filesystem::path executable;            // the running program's file, as found at start
  std::optional<std::filesystem::path> bundle;  // the directory bundle holding it, if any
  std::string kind;                             // how the bundle was installed; empty without one
};

inline constexpr std::string_view kBundleMarker = ".bundle";
// The install kinds, as the marker names them and "plugin:app|bundle_type" answers them (null
// without a bundle).
inline constexpr std::string_view kDirectoryBundle = "directory";
inline constexpr std::string_view kDebPackage = "deb";

// What a bundle's marker says: its words, separated by white space.
struct BundleMarker {
  std::string id;
  std::string version;
  std::string kind;  // kDirectoryBundle when the marker names none
};
// None when the text names no id and version.
std::optional<BundleMarker> parse_bundle_marker(std::string_view text);
// The marker of the bundle `bundle`; none when it cannot be read or names no version.
std::optional<BundleMarker> read_bundle_marker(const std::filesystem::path& bundle);

}  // namespace shell
