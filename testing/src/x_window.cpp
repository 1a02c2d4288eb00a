/*
 * Searches the window tree depth first from the root window, testing each window before its
 * children. Finding and counting share one walk and differ only in the callback: false ends the
 * search, true carries on. open_display installs the error handler for the whole process, so a
 * failed request comes back as a zero result that the helpers take as no match.
 */
#include "testing/x_window.hpp"

#include <X11/Xutil.h>

#include <functional>
#include <string>

namespace testing_support {

namespace {

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

bool has_title(Display* d, Window w, std::string_view title) {
  char* name = nullptr;
  if (!XFetchName(d, w, &name) || !name) return false;
  const bool match = title == name;
  XFree(name);
  return match;
}

// Calls `visit` on every shown window titled `title` below `w` until it returns false.
bool walk(Display* d, Window w, std::string_view title, const std::function<bool(Window)>& visit) {
  if (is_shown(d, w) && has_title(d, w, title) && !visit(w)) return false;
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  bool go_on = true;
  if (XQueryTree(d, w, &root, &parent, &children, &n))
    for (unsigned i = 0; i < n && go_on; ++i) go_on = walk(d, children[i], title, visit);
  // Xlib allocates the child list, so it is freed here even when the walk stopped early.
  if (children) XFree(children);
  return go_on;
}

}  // namespace

DisplayPtr open_display() {
  XSetErrorHandler(ignore_x_error);
  return DisplayPtr(XOpenDisplay(nullptr), &XCloseDisplay);
}

bool is_shown(Display* d, Window w) {
  XWindowAttributes attrs{};
  // IsViewable also needs every ancestor to be mapped.
  return XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable;
}

std::optional<Window> find_shown_window(Display* d, std::string_view title) {
  std::optional<Window> found;
  walk(d, DefaultRootWindow(d), title, [&](Window w) {
    found = w;
    return false;
  });
  return found;
}

int count_shown_windows(Display* d, std::string_view title) {
  int count = 0;
  walk(d, DefaultRootWindow(d), title, [&](Window) {
    ++count;
    return true;
  });
  return count;
}

}  // namespace testing_support
