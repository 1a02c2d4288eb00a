#pragma once
// The names this build's releases go by: "<os>-<arch>" is what release platform keys start
// with and what a release's signature names (signed_release.hpp).

#include <string_view>

namespace shell::updater {

inline constexpr std::string_view kOs = "linux";
#if defined(__x86_64__)
inline constexpr std::string_view kArch = "x86_64";
inline constexpr std::string_view kReleasePlatform = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kArch = "aarch64";
inline constexpr std::string_view kReleasePlatform = "linux-aarch64";
#else
#error "name this architecture for the updater's platform keys"
#endif

}  // namespace shell::updater
