#include "host_colours.hpp"

#include <string>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace shell::gtk::tray {

namespace {
// Adds to the events this client already selects on a window: GTK's own tray icon listens
// on the same windows, and XSelectInput replaces a client's whole mask.
void also_select(Display* display, Window window, long mask) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return;
  XSelectInput(display, window, attributes.your_event_mask | mask);
}

struct XFreeData {
  void operator()(unsigned char* data) const { XFree(data); }
};
}  // namespace

struct HostColours::State {
  std::function<void()> changed;
  Display* display = nullptr;
  Atom selection = None;
  Atom colours = None;
  Atom manager = None;
  Window owner = None;
  std::optional<Rgb> foreground;

  // Finds the current tray owner and reads its colours. Every call may race the owner
  // going away, so X errors are trapped and mean "no hint".
  void refresh() {
    GdkDisplay* gdk = gdk_x11_lookup_xdisplay(display);
    gdk_x11_display_error_trap_push(gdk);
    owner = XGetSelectionOwner(display, selection);
    std::optional<Rgb> read;
    if (owner != None) {
      also_select(display, owner, StructureNotifyMask | PropertyChangeMask);
      read = read_colours();
    }
    if (gdk_x11_display_error_trap_pop(gdk) != 0) read.reset();
    if (read == foreground) return;
    foreground = read;
    if (changed) changed();
  }

  // Twelve CARDINALs, red, green and blue of 16 bits each for the foreground, error, warning
  // and success colours; only the foreground counts here.
  std::optional<Rgb> read_colours() const {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(display, owner, colours, 0, 12, False, XA_CARDINAL, &type, &format, &count, &after,
                           &raw) != Success)
      return std::nullopt;
    const std::unique_ptr<unsigned char, XFreeData> data(raw);
    if (!data || type != XA_CARDINAL || format != 32 || count < 3) return std::nullopt;
    const auto* values = reinterpret_cast<const unsigned long*>(data.get());  // format 32 is long
    const auto channel = [](unsigned long v) { return std::uint8_t((v >> 8) & 0xFF); };
    return Rgb{channel(values[0]), channel(values[1]), channel(values[2])};
  }

  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer self) {
    auto* state = static_cast<State*>(self);
    const auto* event = static_cast<const XEvent*>(native);
    const bool new_owner = event->type == ClientMessage && event->xclient.message_type == state->manager &&
                           Atom(event->xclient.data.l[1]) == state->selection;
    const bool owner_event = state->owner != None && event->xany.window == state->owner &&
                             ((event->type == PropertyNotify && event->xproperty.atom == state->colours) ||
                              event->type == DestroyNotify);
    if (new_owner || owner_event) state->refresh();
    return GDK_FILTER_CONTINUE;
  }

  ~State() {
    if (display) gdk_window_remove_filter(nullptr, filter, this);
  }
};

HostColours::HostColours(std::function<void()> changed) : state_(std::make_unique<State>()) {
  GdkDisplay* gdk = gdk_display_get_default();
  if (!gdk || !GDK_IS_X11_DISPLAY(gdk)) return;
  State& s = *state_;
  s.display = GDK_DISPLAY_XDISPLAY(gdk);
  const int screen = XDefaultScreen(s.display);
  s.selection = XInternAtom(s.display, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
  s.colours = XInternAtom(s.display, "_NET_SYSTEM_TRAY_COLORS", False);
  s.manager = XInternAtom(s.display, "MANAGER", False);
  // A new tray announces itself with MANAGER, sent to the root window.
  also_select(s.display, XDefaultRootWindow(s.display), StructureNotifyMask);
  gdk_window_add_filter(nullptr, State::filter, &s);
  s.refresh();
  // Set last, so the first reading announces nothing.
  s.changed = std::move(changed);
}

HostColours::~HostColours() = default;

std::optional<Rgb> HostColours::foreground() const { return state_->foreground; }

}  // namespace shell::gtk::tray
