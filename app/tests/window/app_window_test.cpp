// The assembled application as a process: browsing data survives a restart and is wiped by
// a version change; closing the window ends the process; the window carries its icon; no
// display gives a clear message.
// gtest before Xlib: Xlib's macros (None, Bool, ...) break gtest's headers.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testing/process.hpp"
#include "testing/temp_dir.hpp"
#include "testing/x_window.hpp"
#include "window_icon.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing_support::Process;
using testing_support::is_shown;
using testing_support::open_display;

// A home of the test's own, with no XDG_DATA_HOME to lead elsewhere.
struct TempHome {
  testing_support::TempDir temp{"halvorine-home"};
  const fs::path& dir = temp.path();
  std::map<std::string, std::string> env() const { return {{"HOME", dir.string()}, {"XDG_DATA_HOME", ""}}; }
};

// The JSON line the host prints when its page reports.
std::string run_host(const TempHome& home, const std::string& version) {
  Process p({HOST_EXE, version}, home.env());
  auto r = p.wait(60s);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(AppWindow, VersionChangeClearsTheLaunchersStorage) {
  TempHome home;
  const auto marker = home.dir / ".local/share/com.halvorine.desktop/shell-version";
  EXPECT_EQ(run_host(home, "1.0.0"), "{\"before\":null,\"version\":\"1.0.0\"}\n");
  EXPECT_EQ(run_host(home, "1.0.0"), "{\"before\":\"acme.halvorine.app\",\"version\":\"1.0.0\"}\n");
  EXPECT_EQ(run_host(home, "1.0.1"), "{\"before\":null,\"version\":\"1.0.1\"}\n");
  std::ifstream in(marker);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "1.0.1");
}

TEST(AppWindow, RestartStartsTheSameProgramAgain) {
  TempHome home;
  Process p({HOST_EXE, "1.0.0", "restart.html"}, home.env());
  auto r = p.wait(90s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"restarted\":true}\n");
}

// Without a home for its data the app still starts, keeps browsing data for this run only and
// says so, and skips the version marker.
TEST(AppWindow, WithoutADataDirectoryItRunsOnATemporaryStore) {
  TempHome home;
  Process p({HOST_EXE, "1.0.0"}, {{"HOME", ""}, {"XDG_DATA_HOME", ""}});
  auto r = p.wait(60s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"before\":null,\"version\":\"1.0.0\"}\n");
  EXPECT_NE(r.err.find("HOME is not set; browsing data is kept for this run only"), std::string::npos) << r.err;
}

// Guards against a restart that starts the replaced program: after an update swaps the bundle
// directory, the restart must start the new bundle's executable, with the same arguments.
TEST(AppWindow, RestartAfterTheBundleIsSwappedStartsTheNewOne) {
  TempHome home;
  const auto old_bundle = home.dir / "Halvorine";
  const auto new_bundle = home.dir / "Halvorine.new";
  const auto exe_name = fs::path(HOST_EXE).filename();
  fs::create_directories(old_bundle / "bin");
  fs::create_directories(new_bundle / "bin");
  std::ofstream(old_bundle / ".bundle") << "";
  std::ofstream(new_bundle / ".bundle") << "";
  fs::copy_file(HOST_EXE, old_bundle / "bin" / exe_name);
  // What every bundle carries beside its program: the web-process guard.
  const auto guard = fs::path(WEB_GUARD_MODULE);
  fs::create_directories(old_bundle / "lib/web-extensions");
  fs::copy_file(guard, old_bundle / "lib/web-extensions" / guard.filename());
  {
    std::ofstream script(new_bundle / "bin" / exe_name);
    script << "#!/bin/sh\necho \"{\\\"new_bundle\\\":\\\"$*\\\"}\"\n";
  }
  fs::permissions(new_bundle / "bin" / exe_name, fs::perms::owner_all);

  Process p({(old_bundle / "bin" / exe_name).string(), "1.0.0", "swap.html"}, home.env());
  const auto started = p.read_line(60s);
  ASSERT_TRUE(started) << "the page did not start";
  EXPECT_EQ(*started, R"({"started":true,"bundleType":"directory"})");
  ASSERT_EQ(renameat2(AT_FDCWD, old_bundle.c_str(), AT_FDCWD, new_bundle.c_str(), RENAME_EXCHANGE), 0);
  auto r = p.wait(60s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"new_bundle\":\"1.0.0 swap.html\"}\n");
}

TEST(AppWindow, LauncherShowsTheVersionFromTheBridge) {
  TempHome home;
  Process p({HOST_EXE, "1.2.3", "launcher_probe.html"}, home.env());
  auto r = p.wait(60s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"appver\":\"v1.2.3\"}\n");
}

std::optional<Window> wait_for_window(Display* d, const char* title, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto w = testing_support::find_shown_window(d, title)) return w;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

int count_windows(Display* d, const char* title) { return testing_support::count_shown_windows(d, title); }

// Whether the keyboard focus is on `w` or inside it.
bool has_focus(Display* d, Window w) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  for (Window cur = focus; cur && cur != DefaultRootWindow(d);) {
    if (cur == w) return true;
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, cur, &root, &parent, &children, &n)) return false;
    if (children) XFree(children);
    cur = parent;
  }
  return false;
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return pred();
}

TEST(SingleInstance, ASecondLaunchBringsTheFirstWindowForwardAndEnds) {
  TempHome home;
  auto display = open_display();
  ASSERT_TRUE(display) << "no X display";
  Process first({APP_EXE}, home.env());
  const auto window = wait_for_window(display.get(), "Halvorine");
  ASSERT_TRUE(window) << "the first instance's window did not appear";
  // Minimised through the window manager, as the user would.
  XIconifyWindow(display.get(), *window, DefaultScreen(display.get()));
  XSync(display.get(), False);
  ASSERT_TRUE(eventually([&] { return !is_shown(display.get(), *window); }));

  const auto started = std::chrono::steady_clock::now();
  Process second({APP_EXE}, home.env());
  auto r = second.wait(30s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_TRUE(eventually([&] { return is_shown(display.get(), *window); })) << "the first window did not come back";
  EXPECT_TRUE(eventually([&] { return has_focus(display.get(), *window); })) << "the first window has no focus";
  EXPECT_EQ(count_windows(display.get(), "Halvorine"), 1);
}

TEST(SingleInstance, AKilledInstanceDoesNotBlockTheNextStart) {
  TempHome home;
  auto display = open_display();
  ASSERT_TRUE(display) << "no X display";
  Process first({APP_EXE}, home.env());
  ASSERT_TRUE(wait_for_window(display.get(), "Halvorine"));
  first.kill_now();
  ASSERT_TRUE(eventually([&] { return count_windows(display.get(), "Halvorine") == 0; }));

  Process next({APP_EXE}, home.env());
  EXPECT_TRUE(wait_for_window(display.get(), "Halvorine")) << "the next start opened no window";
}

// Without a session bus a lock in the data directory keeps the instance single.
TEST(SingleInstance, WithoutABusALockKeepsItSingle) {
  TempHome home;
  const auto runtime_dir = home.dir / "run";
  fs::create_directories(runtime_dir);
  auto env = home.env();
  env["DBUS_SESSION_BUS_ADDRESS"] = "";
  env["XDG_RUNTIME_DIR"] = runtime_dir.string();
  auto display = open_display();
  ASSERT_TRUE(display) << "no X display";
  Process first({APP_EXE}, env);
  ASSERT_TRUE(wait_for_window(display.get(), "Halvorine"));
  Process second({APP_EXE}, env);
  auto r = second.wait(30s);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("com.halvorine.desktop is already running"), std::string::npos) << r.err;
  EXPECT_EQ(count_windows(display.get(), "Halvorine"), 1);
}

TEST(AppWindow, ClosingTheWindowEndsTheProcess) {
  TempHome home;
  Process app({APP_EXE}, home.env());
  auto display = open_display();
  ASSERT_TRUE(display) << "no X display";
  const auto window = wait_for_window(display.get(), "Halvorine");
  ASSERT_TRUE(window) << "the window \"Halvorine\" did not appear";

  XWindowAttributes attrs{};
  XGetWindowAttributes(display.get(), *window, &attrs);
  EXPECT_EQ(attrs.width, 1200);
  EXPECT_EQ(attrs.height, 800);

  // What a window manager sends when the user clicks the close button.
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = *window;
  ev.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(display.get(), *window, False, NoEventMask, &ev);
  XFlush(display.get());

  auto r = app.wait(30s);
  EXPECT_EQ(r.status, 0) << r.err;
}

// Window lists and task switchers read the window's icon from _NET_WM_ICON: width, height,
// then one ARGB value per pixel. It must be the configured 32x32 default icon.
TEST(AppWindow, TheWindowCarriesTheDefaultIcon) {
  TempHome home;
  Process app({APP_EXE}, home.env());
  auto display = open_display();
  ASSERT_TRUE(display) << "no X display";
  const auto window = wait_for_window(display.get(), "Halvorine");
  ASSERT_TRUE(window) << "the window \"Halvorine\" did not appear";

  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display.get(), *window, XInternAtom(display.get(), "_NET_WM_ICON", False), 0, 1 << 16, False,
                     XA_CARDINAL, &type, &format, &count, &after, &data);
  std::unique_ptr<unsigned char, decltype(&XFree)> owned(data, &XFree);
  ASSERT_EQ(format, 32);
  ASSERT_GE(count, 2u + 32 * 32);
  // Xlib hands 32-bit items to clients as longs.
  const auto* values = reinterpret_cast<const long*>(data);
  EXPECT_EQ(values[0], 32);
  EXPECT_EQ(values[1], 32);
  const auto rgba = halvorine::window_icon_rgba();
  ASSERT_EQ(rgba.size(), 32u * 32 * 4);
  int differing = 0;
  for (std::size_t i = 0; i < 32 * 32; ++i) {
    const auto* p = &rgba[i * 4];
    const auto channel = [&](int i, int shift) { return static_cast<unsigned long>(p[i]) << shift; };
    const unsigned long argb = channel(3, 24) | channel(0, 16) | channel(1, 8) | channel(2, 0);
    if ((static_cast<unsigned long>(values[2 + i]) & 0xFFFFFFFFul) != argb) ++differing;
  }
  EXPECT_EQ(differing, 0);
}

TEST(AppWindow, WithoutADisplayItSaysHowToRun) {
  TempHome home;
  auto env = home.env();
  env["DISPLAY"] = "";
  env["WAYLAND_DISPLAY"] = "";
  Process app({APP_EXE}, env);
  auto r = app.wait(30s);
  EXPECT_EQ(r.status, 101);
  EXPECT_NE(r.err.find("xvfb-run -a halvorine-desktop"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

}  // namespace
