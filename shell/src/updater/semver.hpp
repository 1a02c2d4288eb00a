#pragma once
// Semantic versions (semver.org 2.0.0): parsing, precedence and text form.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/ipc.hpp"

namespace shell::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers, empty for a release
  std::vector<std::string> build;  // build metadata identifiers

  // Equal in every part, build metadata included.
  friend bool operator==(const Version&, const Version&) = default;
};

// Strict 2.0.0 syntax: no leading zeros in numeric identifiers, no empty identifiers.
Result<Version> parse_version(std::string_view text);

// A release manifest's "version": any number of leading 'v' characters are dropped first.
Result<Version> parse_release_version(std::string_view text);

// Two version texts name the same version (leading "v"s aside, build metadata included).
// A text that is not a version matches nothing.
bool same_version(std::string_view a, std::string_view b);

// Precedence: major, minor and patch numerically, a pre-release below its release, then the
// pre-release identifiers pairwise (numeric ones numerically and below alphanumeric ones,
// alphanumeric ones in ASCII order, a shorter list below a longer one). Build metadata is
// ignored, so two versions may be "equivalent" here and still differ.
std::strong_ordering precedence(const Version& a, const Version& b);

// The order in which releases are offered: precedence, then the build metadata compared the
// same way, identifier by identifier (none below any, so "0.1.4+2" follows "0.1.4"; "0.1.4+10"
// follows "0.1.4+9"; a number equal in value but with more leading zeros, "007" after "7").
// Equal exactly when the versions are.
std::strong_ordering release_order(const Version& a, const Version& b);

// "1.2.3-rc.1+build.5", never with a leading 'v'.
std::string to_string(const Version& v);

}  // namespace shell::updater
