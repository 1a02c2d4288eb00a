// The generated grant table: exactly which commands it names, and which calls it allows from
// which page and window, hostile page URLs included.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "grants/grant_table.hpp"

namespace halvorine {
namespace {

using shell::Caller;

constexpr std::string_view kLauncher = "app://localhost/index.html";
// The path, query and fragment are there on purpose: none of them may affect whether the host is
// accepted.
constexpr std::string_view kWorkspace = "https://acme.halvorine.app/room/42?join=1#top";

// The twelve commands remote pages may call.
const std::vector<std::string_view> kRemoteCommands{
    "list_tap_targets",       "probe_tap_levels",     "start_remote_tap",        "stop_remote_tap",
    "set_tray_state",         "plugin:app|version",   "plugin:process|exit",     "plugin:process|restart",
    "plugin:updater|check",   "plugin:updater|download", "plugin:updater|install", "plugin:updater|download_and_install",
};

// The local flag is passed separately from the URL, so a test can present the launcher's address
// without the shell vouching for it.
bool allows(std::string_view command, std::string_view label, std::string_view url, bool local) {
  return shell::grants::allows(grant_table(), command, Caller{.window_label = std::string(label), .url = std::string(url), .local = local});
}

TEST(GrantTable, NamesExactlyTheCommandsOfEachGroup) {
  // Maps a plug-in to its commands, with the application's own under the empty key. The comparison
  // is exact both ways, so an added command fails as surely as a missing one. The lists also
  // compare in order, so each must follow the order in which command_names gives that group's
  // commands.
  const std::map<std::string, std::vector<std::string>> expected{
      {"", {"list_tap_targets", "probe_tap_levels", "set_tray_state", "start_remote_tap", "stop_remote_tap"}},
      {"app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version",
               "supports_multiple_windows", "version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu", {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup",
                "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
                "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon",
                "set_text", "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"exit", "restart"}},
      {"resources", {"close"}},
      {"tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
                "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
                  "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
                  "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
                  "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point",
                  "outer_position", "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "theme",
                  "title"}},
  };
  std::map<std::string, std::vector<std::string>> found;
  for (std::string_view name : shell::grants::command_names(grant_table())) {
    // Stays empty for a name without the plugin prefix, which files it under the application's own
    // commands.
    std::string group;
    if (name.starts_with("plugin:")) {
      const auto bar = name.find('|');
      // The prefix "plugin:" is 7 characters long. In "plugin:tray|set_menu" the bar is at 11, so
      // the group is the 4 characters from 7, "tray", and the rest after position 11 is
      // "set_menu". The group has to be copied out before the next line, which cuts the front off
      // the view.
      group = name.substr(7, bar - 7);
      name.remove_prefix(bar + 1);
    }
    // Creates the list when a group is first met, so a group that nobody expected also appears in
    // the comparison.
    found[group].emplace_back(name);
  }
  EXPECT_EQ(found, expected);
}

TEST(GrantTable, RemotePagesMayCallTheTwelveAndLocalPagesEverything) {
  // Goes through the table itself rather than a written list, so a newly granted command is
  // checked here at once: it must be refused to remote pages unless it is also added to
  // kRemoteCommands.
  for (const auto& c : grant_table().commands) {
    const bool remote = std::ranges::find(kRemoteCommands, c.command) != kRemoteCommands.end();
    EXPECT_TRUE(allows(c.command, "main", kLauncher, true)) << c.command;
    EXPECT_EQ(allows(c.command, "main", kWorkspace, false), remote) << c.command;
    // The second product domain must give the same answer as the first for each command.
    EXPECT_EQ(allows(c.command, "main", "https://team.pellwick.app/", false), remote) << c.command;
    // A remote page outside the product domains gets nothing, not even the commands that remote
    // pages may otherwise call.
    EXPECT_FALSE(allows(c.command, "main", "https://example.com/", false)) << c.command;
    // The window label is a condition of its own: in another window even the local launcher page
    // is refused.
    EXPECT_FALSE(allows(c.command, "settings", kLauncher, true)) << c.command;
    EXPECT_FALSE(allows(c.command, "settings", kWorkspace, false)) << c.command;
  }
}

TEST(GrantTable, CallsFromEachPageAndWindow) {
  // Several refused rows differ from an allowed one in a single field, which shows that the field
  // matters by itself: plugin:app|version from the launcher is allowed in "main" but refused in
  // "Main", in "main2", or when the page is not marked local. Command names match exactly too, so
  // upper case or a trailing space is enough for a refusal.
  const struct {
    std::string_view command, label, url;
    bool local, allowed;
  } cases[] = {
      // The launcher page.
      {"plugin:app|version", "main", kLauncher, true, true},
      {"plugin:app|name", "main", kLauncher, true, true},
      {"plugin:window|title", "main", kLauncher, true, true},
      {"start_remote_tap", "main", kLauncher, true, true},
      {"plugin:updater|download_and_install", "main", kLauncher, true, true},
      // Commands in no list, or of a plug-in the application does not register.
      {"plugin:window|set_title", "main", kLauncher, true, false},
      {"plugin:window|set_title", "main", kWorkspace, false, false},
      {"plugin:window|close", "main", kLauncher, true, false},
      {"plugin:fs|read_file", "main", kLauncher, true, false},
      {"not_a_command", "main", kLauncher, true, false},
      {"", "main", kLauncher, true, false},
      {"LIST_TAP_TARGETS", "main", kWorkspace, false, false},
      {"list_tap_targets ", "main", kWorkspace, false, false},
      // A workspace page: the twelve only.
      {"list_tap_targets", "main", kWorkspace, false, true},
      {"plugin:app|version", "main", kWorkspace, false, true},
      {"plugin:process|restart", "main", kWorkspace, false, true},
      {"plugin:app|name", "main", kWorkspace, false, false},
      {"plugin:app|shell_version", "main", kWorkspace, false, false},
      {"plugin:event|listen", "main", kWorkspace, false, false},
      // Window labels: "main" exactly.
      {"plugin:app|version", "Main", kLauncher, true, false},
      {"plugin:app|version", "main2", kLauncher, true, false},
      {"plugin:app|version", "", kLauncher, true, false},
      {"list_tap_targets", "other", kWorkspace, false, false},
      // A page that is neither local nor below a product domain: the same URL as the launcher is
      // not enough, the shell must say it serves the page.
      {"plugin:app|version", "main", kLauncher, false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(allows(c.command, c.label, c.url, c.local), c.allowed) << c.command << " / " << c.label << " / " << c.url;
}

// `count` labels of 63 letters, each followed by a dot.
std::string label_run(int count) {
  std::string out;
  // Each round adds 64 characters, and 63 is the longest label DNS permits. With the 13 characters
  // of "halvorine.app", three rounds make 192 + 13 = 205, within the limit of 253 for a whole
  // name, and four make 256 + 13 = 269, beyond it.
  for (int i = 0; i < count; ++i) out += std::string(63, 'a') + ".";
  return out;
}

TEST(GrantTable, HostileAndOddPageUrls) {
  const struct {
    // An owning string, because some rows are put together at run time and a view would outlive
    // the temporary.
    std::string url;
    bool allowed;
  } cases[] = {
      {"https://acme.halvorine.app", true},
      {"https://acme.halvorine.app/", true},
      {"https://acme.halvorine.app?q=1", true},
      {"https://acme.halvorine.app#x", true},
      {"https://a.b.acme.halvorine.app/deep/path", true},
      {"https://team.pellwick.app/", true},
      {"https://ACME.Halvorine.APP/", true},      // the browser lowercases the host
      {"HTTPS://acme.halvorine.app/", true},      // and the scheme
      {"https://acme.halvorine.app:443/", true},  // the default port, written out
      {"https://xn--bcher-kva.halvorine.app/", true},
      {"https://" + std::string(63, 'a') + ".halvorine.app/", true},
      {"https://" + label_run(3) + "halvorine.app/", true},  // 205 characters
      {"https://halvorine.app/", false},  // bare domain
      {"https://pellwick.app/", false},
      {"http://acme.halvorine.app/", false},
      {"wss://acme.halvorine.app/", false},
      {"https://example.com/", false},
      {"https://acmehalvorine.app/", false},
      {"https://x.halvorine.app.evil.test/", false},
      {"https://evil.test/.halvorine.app", false},
      {"https://evil.test%2F.halvorine.app/", false},
      {"https://acme%2Ehalvorine.app/", false},
      {"https://evil.test?.halvorine.app", false},
      {"https://evil.test#.halvorine.app", false},
      {"https://evil.test\\.halvorine.app/", false},  // a backslash is a slash to the browser
      {"https://halvorine.app@evil.test/", false},
      {"https://acme.halvorine.app@evil.test/", false},
      {"https://user@acme.halvorine.app/", false},
      {"https://acme.halvorine.app./", false},  // trailing dot: another origin to the browser
      {"https://acme.halvorine.app:8443/", false},
      {"https://acme.halvorine.app:/", false},
      {"https://acme.halvorine.app:0443/", false},
      {"https://127.0.0.1/", false},
      {"https://[::1]/", false},
      {"https://[::ffff:7f00:1]/.halvorine.app", false},
      {"https://acme..halvorine.app/", false},
      {"https://.halvorine.app/", false},
      {"https://acme_x.halvorine.app/", false},
      {"https://bücher.halvorine.app/", false},
      {"https://" + std::string(64, 'a') + ".halvorine.app/", false},
      {"https://" + label_run(4) + "halvorine.app/", false},  // 269 characters: over 253
      {" https://acme.halvorine.app/", false},
      {"https://acme.halvorine.app\t/", false},
      {"https:acme.halvorine.app/", false},
      {"https:/acme.halvorine.app/", false},
      {"about:blank", false},
      {"data:text/html,<p>hi</p>", false},
      {"blob:https://acme.halvorine.app/0b6e5c1a-0000-4000-8000-000000000000", false},
      {"file:///home/user/acme.halvorine.app", false},
      {"javascript:alert(1)//https://acme.halvorine.app/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // Remote pages may call this command, and the label is the right one, so the URL alone decides
    // the result.
    EXPECT_EQ(allows("start_remote_tap", "main", c.url, false), c.allowed) << c.url;
    // This command is for local pages only, so it must be refused for the accepted URLs as well: a
    // good host does not widen what a remote page may call.
    EXPECT_FALSE(allows("plugin:app|name", "main", c.url, false)) << c.url;
  }
}

TEST(GrantTable, RefusalText) {
  // The command name appears in full, plug-in prefix included.
  EXPECT_EQ(shell::grants::not_allowed("plugin:app|name"), "Command plugin:app|name not allowed by ACL");
}

}  // namespace
}  // namespace halvorine
