// The XDG directories. Only absolute values count: the base-directory rules call relative
// ones invalid, and a relative user directory would depend on where the program was started.
#include <array>
#include <fstream>
#include <utility>

#include "paths.hpp"

namespace shell {

namespace {

namespace fs = std::filesystem;

// Unset, empty and relative values all come out as none, so callers have a single case to handle.
std::optional<fs::path> absolute_var(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  if (!value || !fs::path(*value).is_absolute()) return std::nullopt;
  return fs::path(*value);
}

Result<fs::path> home(const EnvLookup& env) {
  if (auto h = absolute_var(env, "HOME")) return *h;
  return std::unexpected(std::string("the home directory is unknown: HOME is not set"));
}

// A base directory: its variable, or its default under the home directory.
Result<fs::path> base(const EnvLookup& env, std::string_view var, std::string_view under_home) {
  // The home directory is asked for only when the variable gives nothing: with
  // XDG_DATA_HOME=/srv/data, an unset HOME does no harm.
  if (auto v = absolute_var(env, var)) return *v;
  auto h = home(env);
  if (!h) return h;
  return *h / under_home;
}

struct UserDir {
  StandardDir dir;
  std::string_view key;  // in user-dirs.dirs
};
// standard_dir_for searches this table for the directories its switch does not handle.
constexpr std::array kUserDirs{
    UserDir{StandardDir::desktop, "XDG_DESKTOP_DIR"},     UserDir{StandardDir::document, "XDG_DOCUMENTS_DIR"},
    UserDir{StandardDir::download, "XDG_DOWNLOAD_DIR"},   UserDir{StandardDir::music, "XDG_MUSIC_DIR"},
    UserDir{StandardDir::picture, "XDG_PICTURES_DIR"},    UserDir{StandardDir::video, "XDG_VIDEOS_DIR"},
    UserDir{StandardDir::public_share, "XDG_PUBLICSHARE_DIR"}, UserDir{StandardDir::templates, "XDG_TEMPLATES_DIR"},
};

// One entry of user-dirs.dirs: KEY="$HOME/rest" or KEY="/absolute".
Result<fs::path> user_dir(const EnvLookup& env, std::string_view key) {
  const auto not_set = [&] { return std::unexpected("the directory " + std::string(key) + " is not set"); };
  auto config = base(env, "XDG_CONFIG_HOME", ".config");
  if (!config) return std::unexpected(config.error());
  // A file that cannot be opened yields no lines and ends in not_set, like a file without the key.
  std::ifstream in(*config / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    // The shortest match is the key, '=' and two quotes, hence the 3. Checking the size first
    // keeps both indexes in range and the closing quote distinct from the opening one.
    if (!line.starts_with(key) || line.size() < key.size() + 3 || line[key.size()] != '=' ||
        line[key.size() + 1] != '"' || !line.ends_with('"'))
      continue;
    std::string value = line.substr(key.size() + 2, line.size() - key.size() - 3);
    if (value.starts_with("$HOME")) {
      auto h = home(env);
      if (!h) return h;
      // Drops the 5 characters of "$HOME": with /home/u the value becomes /home/u/Music.
      value = h->string() + value.substr(5);
    }
    // The first matching line decides; a relative value there ends the search.
    if (!fs::path(value).is_absolute()) return not_set();
    return fs::path(value).lexically_normal();
  }
  return not_set();
}

}  // namespace

Result<fs::path> standard_dir_for(StandardDir dir, const EnvLookup& env) {
  switch (dir) {
    case StandardDir::home: return home(env);
    case StandardDir::config: return base(env, "XDG_CONFIG_HOME", ".config");
    case StandardDir::data: return base(env, "XDG_DATA_HOME", ".local/share");
    case StandardDir::cache: return base(env, "XDG_CACHE_HOME", ".cache");
    case StandardDir::state: return base(env, "XDG_STATE_HOME", ".local/state");
    case StandardDir::font: {
      auto data = base(env, "XDG_DATA_HOME", ".local/share");
      if (!data) return data;
      return *data / "fonts";
    }
    // Has no default under the home directory, unlike the base directories above.
    case StandardDir::runtime:
      if (auto v = absolute_var(env, "XDG_RUNTIME_DIR")) return *v;
      return std::unexpected(std::string("the runtime directory is unknown: XDG_RUNTIME_DIR is not set"));
    case StandardDir::temp:
      // A relative TMPDIR is passed over for /tmp as well.
      return absolute_var(env, "TMPDIR").value_or(fs::path("/tmp"));
    default: break;
  }
  // Reached through the default branch. A value found neither in the switch nor in the table ends
  // in the error below.
  for (const auto& u : kUserDirs)
    if (u.dir == dir) return user_dir(env, u.key);
  return std::unexpected(std::string("unknown directory"));
}

}  // namespace shell
