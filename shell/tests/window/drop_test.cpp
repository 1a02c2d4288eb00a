// Guards against a file or a link dropped on the window replacing the hosted page (while the
// page's capture keeps running under a page that no longer exists): the drop must not navigate;
// a dropped link opens in the default browser instead. The drag is a real one: a GTK drag
// source in another window, driven by XTest events.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "harness.hpp"
#include "stand_in_browser.hpp"
#include "testing/temp_dir.hpp"

namespace shell_test {
namespace {

namespace fs = std::filesystem;

struct DragSource {
  GtkWidget* window = nullptr;
  std::string uri;

  explicit DragSource(std::string file_uri) : uri(std::move(file_uri)) {
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
    gtk_window_move(GTK_WINDOW(window), 1400, 100);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_add_uri_targets(box);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(data_get), this);
    gtk_widget_show_all(window);
  }
  static void data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self) {
    const char* uris[] = {static_cast<DragSource*>(self)->uri.c_str(), nullptr};
    gtk_selection_data_set_uris(data, const_cast<gchar**>(uris));
  }
  ~DragSource() { gtk_widget_destroy(window); }
};

// Presses on the source, moves onto the main window in steps and releases, one step per tick.
struct Drag {
  Display* display;
  int step = 0;
  static constexpr int kSteps = 40;

  static gboolean tick(gpointer data) {
    auto* d = static_cast<Drag*>(data);
    const int sx = 1460, sy = 160, tx = 600, ty = 400;
    if (d->step == 0) {
      XTestFakeMotionEvent(d->display, -1, sx, sy, CurrentTime);
    } else if (d->step == 1) {
      XTestFakeButtonEvent(d->display, 1, True, CurrentTime);
    } else if (d->step < kSteps) {
      const int x = sx + (tx - sx) * (d->step - 1) / (kSteps - 2), y = sy + (ty - sy) * (d->step - 1) / (kSteps - 2);
      XTestFakeMotionEvent(d->display, -1, x, y, CurrentTime);
    } else {
      XTestFakeButtonEvent(d->display, 1, False, CurrentTime);
    }
    XFlush(d->display);
    return ++d->step <= kSteps ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }
};

// Drags `uri` onto the drop page, which reports where it is afterwards.
shell::Result<int> drop(const std::string& uri, Harness& h) {
  h.start_page = "drop.html";
  std::unique_ptr<DragSource> source;
  Drag drag{};
  h.setup = [&](shell::App&) {
    source = std::make_unique<DragSource>(uri);
    return shell::Result<void>{};
  };
  h.extra_commands.push_back(shell::command("drag_a_file_here", [&drag] {
    drag.display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    g_timeout_add(25, &Drag::tick, &drag);
  }));
  auto status = h.run();
  source.reset();
  return status;
}

TEST(Drop, AFileDroppedOnTheWindowDoesNotReplaceThePage) {
  const testing_support::TempDir temp("shell-drop");
  const auto& dir = temp.path();
  std::ofstream(dir / "dropped.html") << "<!doctype html><title>dropped</title><p>a local file</p>";
  StandInBrowser browser;
  Harness h;
  auto status = drop("file://" + (dir / "dropped.html").string(), h);
  ASSERT_TRUE(status) << status.error();
  ASSERT_EQ(*status, 0) << "the page did not report (124: timed out): it was replaced";
  EXPECT_EQ(h.report["entered"], true) << "the drag never reached the page";
  EXPECT_EQ(h.report["url"], "app://localhost/drop.html");
  EXPECT_EQ(browser.opened(1, std::chrono::seconds(1)), std::vector<std::string>{});
}

TEST(Drop, ADroppedLinkOpensInTheDefaultBrowserAndThePageStays) {
  StandInBrowser browser;
  Harness h;
  auto status = drop("https://example.org/dropped?from=elsewhere", h);
  ASSERT_TRUE(status) << status.error();
  ASSERT_EQ(*status, 0) << "the page did not report (124: timed out): it was replaced";
  EXPECT_EQ(h.report["entered"], true) << "the drag never reached the page";
  EXPECT_EQ(h.report["url"], "app://localhost/drop.html");
  EXPECT_EQ(browser.opened(), (std::vector<std::string>{"https://example.org/dropped?from=elsewhere"}));
}

}  // namespace
}  // namespace shell_test
