#pragma once
// The name an install's staging directory has beside the bundle B: ".<B's name>.update-"
// and a random suffix. Whatever starts so is a leftover of an install that was cut short.

#include <string>
#include <string_view>

namespace shell::updater {

inline std::string staging_prefix(std::string_view bundle_name) {
  // Appended piece by piece: g++ 12 at -O3 warns falsely (-Wrestrict) about "." + string.
  std::string prefix(".");
  prefix += bundle_name;
  prefix += ".update-";
  return prefix;
}

}  // namespace shell::updater
