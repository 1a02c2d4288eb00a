// What a page or the user does that would take the window away from its page: links and
// scripts asking for new windows (real clicks, sent with XTest), downloads (the real save
// dialog, answered the way a user would), a load that fails, and channel batches racing a
// navigation to the next page of the same origin.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "harness.hpp"
#include "widgets.hpp"
#include "stand_in_browser.hpp"
#include "testing/temp_dir.hpp"

namespace shell_test {
namespace {

namespace fs = std::filesystem;
using shell::Json;

// The first shown toplevel that passes `wanted`.
GtkWindow* find_window(const std::function<bool(GtkWindow*)>& wanted) {
  // The caller owns the list but not the windows in it, so only the list is freed and the returned
  // pointer is borrowed.
  GList* all = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* w = all; w && !found; w = w->next)
    if (gtk_widget_get_visible(GTK_WIDGET(w->data)) && wanted(GTK_WINDOW(w->data))) found = GTK_WINDOW(w->data);
  g_list_free(all);
  return found;
}

// Null until a visible window holds a web view; code that polls during start-up has to check for
// that.
WebKitWebView* the_webview() {
  GtkWindow* window = find_window([](GtkWindow* w) { return shell_test::web_view_in(GTK_WIDGET(w)) != nullptr; });
  return window ? shell_test::web_view_in(GTK_WIDGET(window)) : nullptr;
}

// A left click in the middle of the shell's window, as the user's pointer would make it.
shell::Command click_the_window() {
  return shell::command("click_the_window", [] {
    GtkWidget* view = GTK_WIDGET(the_webview());
    int x = 0, y = 0;
    // The origin is in root-window coordinates, which XTest expects. With an origin of (100, 50)
    // and a view of 800 by 600, the click lands on (500, 350).
    gdk_window_get_origin(gtk_widget_get_window(view), &x, &y);
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XTestFakeMotionEvent(display, -1, x + gtk_widget_get_allocated_width(view) / 2,
                         y + gtk_widget_get_allocated_height(view) / 2, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    // The last argument is a delay in milliseconds: the release follows the press by 20, while
    // CurrentTime, which is 0, means no delay for the other two events.
    XTestFakeButtonEvent(display, 1, False, 20);
    XFlush(display);
  });
}

// Tests that use this share one page, and the scenario name selects what it does. The click
// command is added because some scenarios need a real user gesture.
Harness leaving(std::string scenario) {
  Harness h;
  h.start_page = "leave.html";
  h.scenario = std::move(scenario);
  h.extra_commands.push_back(click_the_window());
  return h;
}

TEST(Leave, ANewWindowLinkOpensInTheDefaultBrowserAndThePageStays) {
  StandInBrowser browser;
  auto h = leaving("link");
  auto status = h.run();
  ASSERT_TRUE(status) << status.error();
  ASSERT_EQ(*status, 0) << "the page did not report (124: timed out)";
  EXPECT_EQ(h.report["url"], "app://localhost/leave.html");
  EXPECT_EQ(browser.opened(), (std::vector<std::string>{"https://example.org/from-a-link?x=1"}));
}

TEST(Leave, WindowOpenFromAClickOpensInTheBrowserOnlyForWebPages) {
  StandInBrowser browser;
  auto h = leaving("open");
  auto status = h.run();
  ASSERT_TRUE(status) << status.error();
  ASSERT_EQ(*status, 0) << "the page did not report (124: timed out)";
  // The page gets null from both calls, so it cannot tell the opened address from the refused one.
  // Only the browser's list below shows the difference, and comparing it whole also catches an
  // extra address.
  EXPECT_EQ(h.report, Json::parse(R"({"opened": "null", "refused": "null", "url": "app://localhost/leave.html"})"));
  EXPECT_EQ(browser.opened(2, std::chrono::seconds(3)), (std::vector<std::string>{"https://example.org/from-script"}));
}

TEST(Leave, NothingLeavesUnaskedOrForAnotherScheme) {
  // Each scenario gets its own browser and harness, so nothing recorded in the first can count for
  // or against the second.
  for (const char* scenario : {"script-without-click", "other-schemes"}) {
    StandInBrowser browser;
    auto h = leaving(scenario);
    auto status = h.run();
    ASSERT_TRUE(status) << status.error();
    ASSERT_EQ(*status, 0) << scenario << ": the page did not report (124: timed out)";
    EXPECT_EQ(h.report["url"], "app://localhost/leave.html") << scenario;
    EXPECT_EQ(browser.opened(1, std::chrono::seconds(2)), std::vector<std::string>{}) << scenario;
  }
}

// Every regular file under a directory, by path.
std::vector<fs::path> files_under(const fs::path& dir) {
  // Only names containing "meeting-notes" are kept, so unrelated files that appear in the home
  // directory during a run do not matter. A file such as "chosen-meeting-notes.txt" matches as
  // well. A directory that cannot be opened gives an empty list.
  std::vector<fs::path> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file() && it->path().filename().string().find("meeting-notes") != std::string::npos)
      out.push_back(it->path());
  return out;
}

// The shown save dialogs, once the first has been shown for `settle` ticks of 50 ms (it fills
// itself in as its folder loads, and others would have time to show); none after 10 s.
// `answer` is given them and its value resolves `call`.
void when_save_dialogs_settle(shell::Invoke call, int settle, std::function<Json(std::vector<GtkWindow*>)> answer) {
  struct Wait {
    shell::Invoke call;
    int settle;
    std::function<Json(std::vector<GtkWindow*>)> answer;
    int ticks = 0;
    int shown = 0;
  };
  g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* wait = static_cast<Wait*>(data);
        std::vector<GtkWindow*> dialogs;
        GList* all = gtk_window_list_toplevels();
        for (GList* w = all; w; w = w->next)
          if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            dialogs.push_back(GTK_WINDOW(w->data));
        g_list_free(all);
        if (dialogs.empty() && ++wait->ticks < 200) return G_SOURCE_CONTINUE;
        if (!dialogs.empty() && wait->shown++ < wait->settle) return G_SOURCE_CONTINUE;
        wait->call.resolve(wait->answer(std::move(dialogs)));
        delete wait;
        return G_SOURCE_REMOVE;
      },
      new Wait{std::move(call), settle, std::move(answer)});
}

// Runs the download page; `answer` is given the save dialog once a user would have read it.
Harness downloading(std::function<std::string(GtkFileChooser*)> answer) {
  Harness h;
  h.start_page = "download.html";
  h.extra_commands.push_back(shell::command("answer_save_dialog", [answer](shell::Invoke call) {
    when_save_dialogs_settle(std::move(call), 10, [answer](std::vector<GtkWindow*> dialogs) {
      return Json(dialogs.empty() ? "no dialog" : answer(GTK_FILE_CHOOSER(dialogs.front())));
    });
  }));
  return h;
}

TEST(Leave, ADownloadIsSavedOnlyWhereTheUserChooses) {
  const testing_support::TempDir temp("shell-download");
  const auto home = fs::path(getenv("HOME"));
  const auto chosen = temp.path() / "chosen-meeting-notes.txt";

  std::string offered_name, offered_folder;
  auto save = downloading([&](GtkFileChooser* chooser) {
    // The suggested name and folder are read before the test changes them, as afterwards the
    // chooser would only give back the test's own values.
    offered_name = gtk_file_chooser_get_current_name(chooser);
    const auto folder = gtk_file_chooser_get_current_folder(chooser);
    offered_folder = folder ? folder : "";
    // The folder string belongs to the caller, and g_free accepts the null that stands for no
    // folder.
    g_free(folder);
    gtk_file_chooser_set_current_folder(chooser, chosen.parent_path().c_str());
    gtk_file_chooser_set_current_name(chooser, chosen.filename().c_str());
    gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT)));
    return std::string("saved");
  });
  auto status = save.run();
  ASSERT_TRUE(status) << status.error();
  ASSERT_EQ(*status, 0) << "the page did not report (124: timed out)";
  EXPECT_EQ(save.report, Json::parse(R"({"answer": "saved", "url": "app://localhost/download.html"})"));
  EXPECT_EQ(offered_name, "meeting-notes.txt");
  // GLib returns null where no download directory is configured; the dialog is then expected to
  // start in the home directory. The string is GLib's and is not freed.
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  EXPECT_EQ(offered_folder, downloads ? downloads : home.string());
  std::ifstream in(chosen);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Notes of the meeting: nothing to add.\n");
  EXPECT_EQ(files_under(home), std::vector<fs::path>{}) << "written besides the chosen place";
  // The cancelled run below expects the temporary directory to hold no matching file, so the saved
  // one has to go first.
  fs::remove(chosen);

  // Cancelled, and while the dialog is still open: nothing anywhere.
  std::vector<fs::path> while_asking;
  // Looks at both directories before pressing Cancel, so a file written early and deleted on
  // cancelling would still be noticed. The result is checked after the run, outside the main
  // loop's callback.
  auto cancel = downloading([&](GtkFileChooser* chooser) {
    while_asking = files_under(home);
    for (auto& f : files_under(temp.path())) while_asking.push_back(f);
    gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL)));
    return std::string("cancelled");
  });
  status = cancel.run();
  ASSERT_TRUE(status) << status.error();
  ASSERT_EQ(*status, 0) << "the page did not report (124: timed out)";
  EXPECT_EQ(cancel.report["answer"], "cancelled");
  EXPECT_EQ(while_asking, std::vector<fs::path>{});
  EXPECT_EQ(files_under(home), std::vector<fs::path>{});
  EXPECT_EQ(files_under(temp.path()), std::vector<fs::path>{});
}

// Guards against a page stacking save dialogs without end: while one is open, further downloads
// of the window are refused, and once it is answered the next download asks again. The page
// starts three downloads, then one more; each time the test counts the dialogs shown
// (giving them time to appear), cancels them and answers with how many there were.
TEST(Leave, AWindowShowsOneSaveDialogAtATime) {
  Harness h;
  h.start_page = "download.html";
  h.scenario = "several";
  h.extra_commands.push_back(shell::command("cancel_save_dialogs", [](shell::Invoke call) {
    when_save_dialogs_settle(std::move(call), 30, [](std::vector<GtkWindow*> dialogs) {
      for (auto* dialog : dialogs)
        gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL)));
      return Json(dialogs.size());
    });
  }));
  auto status = h.run();
  ASSERT_TRUE(status) << status.error();
  ASSERT_EQ(*status, 0) << "the page did not report (124: timed out)";
  EXPECT_EQ(h.report, Json::parse(R"({"whileOpen": 1, "afterwards": 1})"));
}

TEST(Leave, AFailedLoadShowsOurPageWhichEchoesNothingAndMayCallNothing) {
  Harness h;
  // The file name carries markup and the word "marked", so the check on the page's text shows
  // whether any part of the requested address was repeated there.
  h.start_page = "missing-<b>marked</b>.html";
  Json seen;
  h.setup = [&](shell::App& app) {
    struct Probe {
      shell::App* app;
      Json* seen;
      bool asked = false;
    };
    // The failed page cannot send a report, so this timer waits for the replacement page,
    // questions it from outside and ends the run itself.
    g_timeout_add(
        100,
        [](gpointer data) -> gboolean {
          auto* probe = static_cast<Probe*>(data);
          WebKitWebView* view = the_webview();
          const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
          // The replacement page is recognised by its about:blank address. Waiting until loading
          // has finished as well ensures that its title and body are there to read.
          if (probe->asked || !uri || std::string_view(uri) != "about:blank" || webkit_web_view_is_loading(view))
            return G_SOURCE_CONTINUE;
          probe->asked = true;
          // As page script would, in the page's own world.
          static constexpr char kProbe[] = R"(
            const call = await window.shell.invoke("echo", 1).then(() => "answered", (e) => String(e));
            return JSON.stringify({ title: document.title, text: document.body.innerText,
                                    origin: location.origin, call });)";
          // The text is run as the body of an async function, which is why it can use await and
          // return. The null world name selects the page's own script world. From here the
          // callback owns the probe, and the timer removes itself without touching it again.
          webkit_web_view_call_async_javascript_function(
              view, kProbe, -1, nullptr, nullptr, nullptr, nullptr,
              [](GObject* object, GAsyncResult* result, gpointer data) {
                auto* probe = static_cast<Probe*>(data);
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
                // If the script failed there is no value: the collected JSON stays null and the
                // checks after the run fail, but the run still ends at once instead of waiting for
                // the timeout.
                if (value) {
                  gchar* text = jsc_value_to_string(value);
                  *probe->seen = Json::parse(text);
                  // Both the string and the value were handed over to the caller, so each is
                  // released here.
                  g_free(text);
                  g_object_unref(value);
                }
                probe->app->exit(0);
                delete probe;
              },
              probe);
          return G_SOURCE_REMOVE;
        },
        new Probe{&app, &seen});
    return shell::Result<void>{};
  };
  auto status = h.run();
  ASSERT_TRUE(status) << status.error();
  ASSERT_EQ(*status, 0) << "our page never showed (124: timed out)";
  EXPECT_EQ(seen["title"], "Page not available");
  EXPECT_EQ(seen["text"].get<std::string>().find("marked"), std::string::npos) << seen["text"];
  EXPECT_EQ(seen["origin"], "null");
  EXPECT_EQ(seen["call"], "page navigated");
}

// One run goes through 40 rounds, and the last page reports how many messages arrived that were
// not meant for it.
TEST(Leave, ChannelMessagesNeverReachTheNextPageOfTheSameOrigin) {
  Harness h;
  h.start_page = "relay.html";
  h.scenario = "40";
  // Frames every half millisecond until the page's channel is closed, so batches are always on
  // their way when the page leaves.
  h.extra_commands.push_back(shell::command<"onData">("trickle", [&h](shell::Channel ch) {
    // The loop has no count: it stops when send returns false for a closed channel. Keeping the
    // thread in senders makes the harness join it, so the run returns only once each channel has
    // closed.
    h.senders.emplace_back([ch = std::move(ch)] {
      for (int i = 0; ch.send(std::to_string(i)); ++i) std::this_thread::sleep_for(std::chrono::microseconds(500));
    });
  }));
  // Forty rounds of page loads may need more than the default 30 seconds.
  h.timeout_seconds = 90;
  auto status = h.run();
  ASSERT_TRUE(status) << status.error();
  ASSERT_EQ(*status, 0) << "the pages did not report (124: timed out)";
  EXPECT_EQ(h.report, Json::parse(R"({"round": 40, "strays": 0, "channel": 1})"));
}

}  // namespace
}  // namespace shell_test
