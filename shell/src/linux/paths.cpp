/*
 * Resolves an application's data directory from an environment lookup passed in as a function, so
 * the rules do not depend on the real environment; process_env supplies that one.
 */
#include "paths.hpp"

#include <cstdlib>

namespace shell {

Result<std::filesystem::path> data_dir_for(std::string_view identifier, const EnvLookup& env) {
  const std::filesystem::path id(identifier);
  // The identifier must be a single path component: "a/b" or ".." would lead out of the base
  // directory, and an absolute one would replace it.
  if (identifier.empty() || id.has_parent_path() || identifier == "." || identifier == "..")
    return std::unexpected("invalid application identifier \"" + std::string(identifier) + "\"");
  // Relative values are invalid by the base-directory rules and are ignored.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) return std::filesystem::path(*xdg) / id;
  if (auto home = env("HOME"); home && std::filesystem::path(*home).is_absolute())
    return std::filesystem::path(*home) / ".local" / "share" / id;
  return std::unexpected(std::string("unable to resolve the data directory: HOME is not set"));
}

EnvLookup process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    // A variable set to nothing counts as unset, so callers fall through to their defaults.
    if (!v || !*v) return std::nullopt;
    return std::string(v);
  };
}

}  // namespace shell
