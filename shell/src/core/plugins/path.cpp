// The "path" plug-in: the pure path functions of path_ops.hpp, and the standard directories
// by name: the platform's per-user ones, the application's own (those joined with its
// identifier), and where the program is installed.
#include <array>
#include <filesystem>
#include <system_error>

#include "shell/app.hpp"
#include "path_ops.hpp"

namespace shell {

namespace {

namespace fs = std::filesystem;

// Says how directory() turns a row into a path: the platform directory itself, that directory plus
// the identifier, the same plus "logs", or a place taken from the installation.
enum class Under { platform, app, logs, executable, resource };

// One name a page may ask for and how to find it.
struct Directory {
  std::string_view name;
  Under under;
  StandardDir dir;  // the platform directory it is, or sits in; unused for the installation's
};

// The names a page can pass to resolve_directory, also listed in this order in the error for an
// unknown one. "data" and "localData" lead to the same directory, as do "appData" and
// "appLocalData".
constexpr std::array kDirectories{
    Directory{"home", Under::platform, StandardDir::home},
    Directory{"config", Under::platform, StandardDir::config},
    Directory{"data", Under::platform, StandardDir::data},
    Directory{"localData", Under::platform, StandardDir::data},
    Directory{"cache", Under::platform, StandardDir::cache},
    Directory{"runtime", Under::platform, StandardDir::runtime},
    Directory{"temp", Under::platform, StandardDir::temp},
    Directory{"font", Under::platform, StandardDir::font},
    Directory{"desktop", Under::platform, StandardDir::desktop},
    Directory{"document", Under::platform, StandardDir::document},
    Directory{"download", Under::platform, StandardDir::download},
    Directory{"audio", Under::platform, StandardDir::music},
    Directory{"picture", Under::platform, StandardDir::picture},
    Directory{"video", Under::platform, StandardDir::video},
    Directory{"public", Under::platform, StandardDir::public_share},
    Directory{"template", Under::platform, StandardDir::templates},
    Directory{"appConfig", Under::app, StandardDir::config},
    Directory{"appData", Under::app, StandardDir::data},
    Directory{"appLocalData", Under::app, StandardDir::data},
    Directory{"appCache", Under::app, StandardDir::cache},
    Directory{"appLog", Under::logs, StandardDir::state},
    Directory{"executable", Under::executable, StandardDir::home},
    Directory{"resource", Under::resource, StandardDir::home},
};

// Builds the list from the table, so a new row appears in the message by itself. The separator is
// skipped while the list is empty, giving "home, config, data" and so on.
std::string unknown_directory(std::string_view name) {
  std::string known;
  for (const auto& d : kDirectories) known += (known.empty() ? "" : ", ") + std::string(d.name);
  return "unknown directory \"" + std::string(name) + "\"; known: " + known;
}

// Works out the path for a row and creates nothing itself.
Result<fs::path> directory(App& app, const Directory& d) {
  const auto& installation = app.installation();
  switch (d.under) {
    case Under::executable: return installation.executable.parent_path();
    // Without a bundle, resources are looked for beside the executable.
    case Under::resource: return installation.bundle.value_or(installation.executable.parent_path());
    default: break;
  }
  // The installation's two kinds have returned by now, so `dir` is meaningful for the rest.
  auto base = app.standard_dir(d.dir);
  // A failed lookup is passed on unchanged, before `base` is dereferenced below.
  if (!base || d.under == Under::platform) return base;
  // With the state directory /s and the identifier org.example.app, "appLog" gives
  // /s/org.example.app/logs; the app kinds stop at the identifier.
  if (d.under == Under::logs) return *base / app.context().identifier / "logs";
  return *base / app.context().identifier;
}

// The error_code overload reports failure without throwing, for instance when the working
// directory has been deleted. "/" then stands in, so resolve still starts from an absolute path.
std::string current_dir() {
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  return ec ? std::string("/") : cwd.string();
}

}  // namespace

Plugin path_plugin() {
  using namespace path_ops;
  return Plugin{
      "path",
      {
          command<"path">("normalize", [](std::string p) { return normalize(p); }),
          command<"paths">("join", [](std::vector<std::string> parts) { return join(parts); }),
          command<"paths">("resolve",
                           [](std::vector<std::string> parts) { return resolve(parts, current_dir()); }),
          command<"path">("dirname", [](std::string p) { return dirname(p); }),
          command<"path", "ext">("basename", [](std::string p, std::optional<std::string> ext) {
            // An absent `ext` becomes "", which cuts nothing off.
            return basename(p, ext.value_or(""));
          }),
          command<"path">("extname", [](std::string p) { return extname(p); }),
          command<"path">("is_absolute", [](std::string p) { return is_absolute(p); }),
          command<"directory", "path">(
              "resolve_directory",
              [](App& app, std::string name, std::optional<std::string> path) -> Result<std::string> {
                // The name must match a row exactly, case included.
                const auto* d = std::ranges::find(kDirectories, name, &Directory::name);
                if (d == kDirectories.end()) return std::unexpected(unknown_directory(name));
                auto dir = directory(app, *d);
                if (!dir) return std::unexpected(dir.error());
                // Without `path` the directory is returned as it stands; with it, the two go
                // through join and follow its rules.
                return path ? join({dir->string(), *path}) : dir->string();
              }),
      },
      nullptr};
}

}  // namespace shell
