/*
 * Copies native sizes, positions and monitors into the structs a page receives, with pixel values
 * unscaled, and finds the window a command is about.
 */
#include "window_json.hpp"


namespace shell {

ScaledSize size_json(PhysicalSize size, double scale_factor) {
  return {size.width, size.height, scale_factor};
}

ScaledPosition position_json(PhysicalPosition position, double scale_factor) {
  return {position.x, position.y, scale_factor};
}

// Tells "no monitor" from a monitor with zero values: an empty input stays empty.
std::optional<MonitorView> monitor_json(const std::optional<Monitor>& m) {
  if (!m) return std::nullopt;
  const Point at{m->position.x, m->position.y}, work_at{m->work_position.x, m->work_position.y};
  const Extent size{m->size.width, m->size.height}, work_size{m->work_size.width, m->work_size.height};
  return MonitorView{m->name, at, size, {work_at, work_size}, m->scale_factor};
}

Result<WindowView*> target_window(App& app, const Caller& caller, const std::optional<std::string>& label) {
  // An empty label still counts as given: it is looked up as it stands, not replaced by the
  // caller's.
  const std::string& name = label ? *label : caller.window_label;
  if (auto w = app.window(name)) return *w;
  return std::unexpected("no window labelled \"" + name + "\"");
}

}  // namespace shell
