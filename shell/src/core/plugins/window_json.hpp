#pragma once
// How window values look to a page: physical pixels, with the scale factor beside them so a
// page can turn them into CSS pixels (divide by scaleFactor).
//   size      {"width", "height", "scaleFactor"}
//   position  {"x", "y", "scaleFactor"}
//   monitor   {"name", "position": {"x", "y"}, "size": {"width", "height"},
//              "workArea": {"position", "size"}, "scaleFactor"}

#include <optional>
#include <string>

#include "shell/app.hpp"

namespace shell {

struct ScaledSize {
  std::int64_t width = 0;
  std::int64_t height = 0;
  double scale_factor = 1;
  static constexpr std::string_view type_name = "PhysicalSize";
  static constexpr auto fields() {
    return std::tuple{field("width", &ScaledSize::width), field("height", &ScaledSize::height),
                      field("scaleFactor", &ScaledSize::scale_factor)};
  }
};

struct ScaledPosition {
  std::int64_t x = 0;
  std::int64_t y = 0;
  double scale_factor = 1;
  static constexpr std::string_view type_name = "PhysicalPosition";
  static constexpr auto fields() {
    return std::tuple{field("x", &ScaledPosition::x), field("y", &ScaledPosition::y),
                      field("scaleFactor", &ScaledPosition::scale_factor)};
  }
};

struct Point {
  std::int64_t x = 0;
  std::int64_t y = 0;
  static constexpr std::string_view type_name = "Point";
  static constexpr auto fields() { return std::tuple{field("x", &Point::x), field("y", &Point::y)}; }
};

struct Extent {
  std::int64_t width = 0;
  std::int64_t height = 0;
  static constexpr std::string_view type_name = "Extent";
  static constexpr auto fields() { return std::tuple{field("width", &Extent::width), field("height", &Extent::height)}; }
};

struct WorkArea {
  Point position;
  Extent size;
  static constexpr std::string_view type_name = "WorkArea";
  static constexpr auto fields() { return std::tuple{field("position", &WorkArea::position), field("size", &WorkArea::size)}; }
};

struct MonitorView {
  std::string name;
  Point position;
  Extent size;
  WorkArea work_area;
  double scale_factor = 1;
  static constexpr std::string_view type_name = "Monitor";
  static constexpr auto fields() {
    return std::tuple{field("name", &MonitorView::name), field("position", &MonitorView::position),
                      field("size", &MonitorView::size), field("workArea", &MonitorView::work_area),
                      field("scaleFactor", &MonitorView::scale_factor)};
  }
};

ScaledSize size_json(PhysicalSize size, double scale_factor);
ScaledPosition position_json(PhysicalPosition position, double scale_factor);
std::optional<MonitorView> monitor_json(const std::optional<Monitor>& monitor);  // none: null

// The window a window or webview command is about: the one labelled `label`, or the caller's
// own without one; main thread.
Result<WindowView*> target_window(App& app, const Caller& caller, const std::optional<std::string>& label);

}  // namespace shell
