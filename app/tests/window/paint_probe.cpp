// Starts the application and reports how long it took until the launcher page was painted:
// the page background (#f4f2fb) replaces the webview's initial white at the window's bottom
// left. Polls with XGetImage every 2 ms. Usage: halvorine_paint_probe PROGRAM [ARGS...] (the
// application, or any program showing the launcher page in a window titled "Halvorine").
// Prints "<milliseconds> <pid>" and leaves the program running (the caller measures and ends it).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "testing/x_window.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const auto d = testing_support::open_display();
  if (!d) return 1;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    // Its standard output is the probe's answer; what the program prints goes elsewhere.
    if (FILE* quiet = std::freopen("/dev/null", "w", stdout); !quiet) _exit(127);
    execv(argv[1], argv + 1);
    _exit(127);
  }
  const auto deadline = start + std::chrono::seconds(60);
  Window w = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!w) w = testing_support::find_shown_window(d.get(), "Halvorine").value_or(0);
    XWindowAttributes a{};
    if (w && XGetWindowAttributes(d.get(), w, &a) && a.map_state == IsViewable) {
      if (XImage* img = XGetImage(d.get(), w, 8, a.height - 10, 1, 1, AllPlanes, ZPixmap)) {
        const unsigned long px = XGetPixel(img, 0, 0);
        XDestroyImage(img);
        if (px == 0xf4f2fb) {
          auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
          std::printf("%lld %d\n", static_cast<long long>(ms.count()), pid);
          return 0;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::printf("timeout %d\n", pid);
  return 1;
}
