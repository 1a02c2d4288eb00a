/*
 * Finds the directory that holds the web-process extension and hands it to a WebKit context
 * together with its initialisation data. The search comes first and its error is returned before
 * the context is touched, so a failed call leaves the context as it was.
 */
#include "web_guard.hpp"

#include <filesystem>
#include <string>
#include <system_error>

#include "gobject.hpp"
#include "installation.hpp"
#include "web_extension/protocol.hpp"
#ifdef SHELL_TEST_NETWORK
#include "test_network.hpp"
#endif

namespace shell::gtk {

namespace fs = std::filesystem;

namespace {

// The build tree is trusted only for a program inside it: a path compiled in must never be
// where an installed program looks for code.
bool inside(const fs::path& file, const fs::path& dir) {
  // The link read from /proc/self/exe is already resolved, so the directory is canonicalised to
  // compare like with like. Against /b, /b/bin/app gives bin/app and is inside, while /usr/app
  // gives ../usr/app and is not.
  std::error_code ec;
  const auto rel = file.lexically_relative(fs::weakly_canonical(dir, ec));
  return !ec && !rel.empty() && *rel.begin() != "..";
}

Result<fs::path> guard_dir() {
  std::error_code ec;
  const auto executable = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected("the web-process guard cannot be looked for: " + ec.message());
  fs::path dir;
  if (auto bundle = bundle_of(executable)) dir = *bundle / SHELL_WEB_GUARD_BUNDLE_DIR;
  else if (inside(executable, SHELL_BUILD_TREE)) dir = SHELL_WEB_GUARD_BUILD_DIR;
  else return std::unexpected("the web-process guard cannot be found: " + executable.string() + " is in no bundle");
  if (!fs::is_regular_file(dir / SHELL_WEB_GUARD_FILE, ec))
    return std::unexpected("the web-process guard is missing: " + (dir / SHELL_WEB_GUARD_FILE).string());
  return dir;
}

}  // namespace

Result<void> load_web_guard(WebKitWebContext* context) {
  auto dir = guard_dir();
  if (!dir) return std::unexpected(dir.error());
  bool guard_media = true;
#ifdef SHELL_TEST_NETWORK
  guard_media = !test_frame_guard_off();
#endif
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, web_extension::kGuardMedia, "b", guard_media);
  // Ending the dictionary yields a floating variant; sinking it gives this function a reference of
  // its own, dropped on return.
  const GVariantPtr data(g_variant_ref_sink(g_variant_dict_end(&dict)));
  webkit_web_context_set_web_extensions_initialization_user_data(context, data.get());
  webkit_web_context_set_web_extensions_directory(context, dir->c_str());
  return {};
}

}  // namespace shell::gtk
