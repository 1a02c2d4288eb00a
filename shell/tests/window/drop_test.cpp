// Guards against a file dropped on the window replacing the hosted page (while the page's
// capture keeps running under a page that no longer exists): the drop must not navigate.
// The drag is a real one: a GTK drag source in another window, driven by XTest events.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <filesystem>
#include <fstream>

#include "harness.hpp"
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

TEST(Drop, AFileDroppedOnTheWindowDoesNotReplaceThePage) {
  const testing_support::TempDir temp("shell-drop");
  const auto& dir = temp.path();
  std::ofstream(dir / "dropped.html") << "<!doctype html><title>dropped</title><p>a local file</p>";
  const auto uri = "file://" + (dir / "dropped.html").string();

  Harness h;
  h.start_page = "drop.html";
  std::optional<DragSource> source;
  Drag drag{};
  h.setup = [&](shell::App&) {
    source.emplace(uri);
    return shell::Result<void>{};
  };
  h.extra_commands.push_back(shell::command("drag_a_file_here", [&drag] {
    drag.display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    g_timeout_add(25, &Drag::tick, &drag);
  }));
  auto status = h.run();
  source.reset();
  ASSERT_TRUE(status) << status.error();
  ASSERT_EQ(*status, 0) << "the page did not report (124: timed out): it was replaced";
  EXPECT_EQ(h.report["entered"], true) << "the drag never reached the page";
  EXPECT_EQ(h.report["url"], "app://localhost/drop.html");
}

}  // namespace
}  // namespace shell_test
