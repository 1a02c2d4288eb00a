/*
 * Reads monitors and the pointer from GDK and multiplies their application-pixel values by the
 * monitor's integer scale to get physical pixels. The monitor queries all end in describe, and
 * monitor_at searches the list that all_monitors builds. Nothing is cached, so each call sees the
 * current monitor layout. room_for_new_window is the exception on units: it returns its size
 * unscaled.
 */
#include "display.hpp"

#include <algorithm>

#include "compat.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace shell::gtk {

namespace {

Monitor describe(GdkMonitor* monitor) {
  const int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle area{}, work{};
  gdk_monitor_get_geometry(monitor, &area);
  // This is GDK's own work area, without the panel allowance that monitor_work_area subtracts on
  // Wayland, so the two can differ there.
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  // GDK may know no model, and a std::string must not be built from null. At scale 2, an area at x
  // 1920 is reported at x 3840.
  return Monitor{
      .name = model ? model : "",
      .position = {std::int64_t(area.x) * scale, std::int64_t(area.y) * scale},
      .size = {std::int64_t(area.width) * scale, std::int64_t(area.height) * scale},
      .work_position = {std::int64_t(work.x) * scale, std::int64_t(work.y) * scale},
      .work_size = {std::int64_t(work.width) * scale, std::int64_t(work.height) * scale},
      .scale_factor = double(scale),
  };
}

}  // namespace

std::optional<Monitor> monitor_info(GdkMonitor* monitor) {
  if (!monitor) return std::nullopt;
  return describe(monitor);
}

std::vector<Monitor> all_monitors() {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i)
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(describe(m));
  return out;
}

std::optional<Monitor> primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  return display ? monitor_info(gdk_display_get_primary_monitor(display)) : std::nullopt;
}

// The right and bottom edges are exclusive, so with two 1920-wide monitors side by side, x 1920
// belongs to the second. Where monitors overlap, as when mirrored, the first in GDK's order wins.
std::optional<Monitor> monitor_at(PhysicalPosition point) {
  for (auto& m : all_monitors())
    if (point.x >= m.position.x && point.y >= m.position.y && point.x < m.position.x + m.size.width &&
        point.y < m.position.y + m.size.height)
      return m;
  return std::nullopt;
}

FitSize room_for_new_window() {
  // The title bar that window managers and KWin draw outside the size asked for (about 30 px
  // under Breeze, Adwaita and openbox), with a little to spare.
  constexpr int kTitleBar = 40;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return {};
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // GDK may name no primary monitor; primary_monitor then returns nothing, but here the first one
  // serves.
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return {};
  const GdkRectangle work = monitor_work_area(monitor);
  // On Wayland a 1080-high monitor leaves 1036 after the panel allowance and 996 after the title
  // bar.
  return FitSize{work.width, std::max(0, work.height - kTitleBar)};
}

std::optional<std::string> positions_unknown(std::string_view what) {
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) return std::nullopt;
#endif
  return std::string(what) + " is not available on this display server: Wayland does not tell applications where things are";
}

Result<PhysicalPosition> cursor_position() {
  if (auto why = positions_unknown("the cursor position")) return std::unexpected(*why);
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::unexpected(std::string("this desktop has no pointer"));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The pointer is measured in the scale of the monitor it is on.
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  const int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
  return PhysicalPosition{std::int64_t(x) * scale, std::int64_t(y) * scale};
}

}  // namespace shell::gtk
