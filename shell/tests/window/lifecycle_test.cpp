// Start-up and end of the application in a real webview: persistent browsing data and clearing
// it before the start page loads, closing the last window, a page's exit code, the web
// inspector of a development build. The rules behind them (and a failing start-up callback,
// closures that throw, calls from other threads) run on the fake platform:
// shell/tests/unit/runtime_test.cpp.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "harness.hpp"
#include "widgets.hpp"

namespace shell_test {
namespace {

using shell::Json;

TEST(Lifecycle, LocalStoragePersistsAndAClearAtStartUpTakesEffect) {
  const auto before = [](bool clear) {
    Harness h;
    h.identifier = "test.shell.storage";
    h.start_page = "storage.html";
    h.scenario = "storage";
    if (clear) h.setup = [](shell::App& app) { return app.clear_browsing_data("main"); };
    auto status = h.run();
    EXPECT_EQ(status.value_or(-1), 0);
    return h.report["before"];
  };
  // Each run reads "k", then stores "v" in it.
  EXPECT_EQ(before(true), nullptr);  // whatever an earlier run left
  EXPECT_EQ(before(false), "v");     // kept on disk across runs
  EXPECT_EQ(before(true), nullptr);  // cleared before the page could read it
}

// Where the application allows it, the web inspector opens and closes again, a toggle each.
TEST(Lifecycle, DevtoolsToggleWhereTheApplicationAllowsThem) {
  Harness h;
  h.devtools = true;
  h.scenario = "devtools";
  // Whether the main window's webview has its inspector open: it has a view exactly then.
  h.extra_commands.push_back(shell::command("inspector_open", [] {
    bool open = false;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      if (auto* view = shell_test::web_view_in(GTK_WIDGET(l->data)))
        open = open || webkit_web_inspector_get_web_view(webkit_web_view_get_inspector(view));
    }
    g_list_free(all);
    return Json(open);
  }));
  ASSERT_EQ(h.run().value_or(-1), 0);
  const auto& r = h.report;
  EXPECT_EQ(r["open"], (Json{{"ok", nullptr}}));
  EXPECT_EQ(r["close"], (Json{{"ok", nullptr}}));
  EXPECT_EQ(r["before"], false);
  EXPECT_EQ(r["opened"], true);
  EXPECT_EQ(r["closed"], false);
}

TEST(Lifecycle, ClosingTheLastWindowEndsTheLoop) {
  Harness h;
  h.scenario = "idle";
  h.setup = [](shell::App&) {
    g_timeout_add(300, [](gpointer) {
      GList* windows = gtk_window_list_toplevels();
      for (GList* w = windows; w; w = w->next) gtk_window_close(GTK_WINDOW(w->data));
      g_list_free(windows);
      return G_SOURCE_REMOVE;
    }, nullptr);
    return shell::Result<void>{};
  };
  EXPECT_EQ(h.run().value_or(-1), 0);
}

TEST(Lifecycle, PageExitEndsWithTheGivenCode) {
  Harness h;
  h.scenario = "exit";
  EXPECT_EQ(h.run().value_or(-1), 7);
}

}  // namespace
}  // namespace shell_test
