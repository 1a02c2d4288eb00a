// Starts the application and reports how long it took until the launcher page was painted:
// the page background (#f4f2fb) replaces the webview's initial white at the window's bottom
// left. Polls with XGetImage every 2 ms. Usage: halvorine_paint_probe path/to/halvorine-desktop
// Prints "<milliseconds> <pid>" and leaves the application running (the caller measures and ends it).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// The shown window with this title: hidden ones of the same process (the toolkit's leader
// window, the tray icon's) carry the application's name too.
Window find_window(Display* d, Window w, const char* title) {
  char* name = nullptr;
  XWindowAttributes a{};
  if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable && XFetchName(d, w, &name) && name) {
    const bool match = std::strcmp(name, title) == 0;
    XFree(name);
    if (match) return w;
  }
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n))
    for (unsigned i = 0; i < n && !found; ++i) found = find_window(d, children[i], title);
  if (children) XFree(children);
  return found;
}

// A window may vanish between being listed and being asked about; that is no reason to stop.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  XSetErrorHandler(ignore_x_error);
  std::unique_ptr<Display, decltype(&XCloseDisplay)> d(XOpenDisplay(nullptr), &XCloseDisplay);
  if (!d) return 1;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execl(argv[1], argv[1], nullptr);
    _exit(127);
  }
  const auto deadline = start + std::chrono::seconds(60);
  Window w = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!w) w = find_window(d.get(), DefaultRootWindow(d.get()), "Halvorine");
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
