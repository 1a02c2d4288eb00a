/*
 * Turns window geometry and monitors into the JSON a page receives, copying pixel numbers
 * unscaled, and finds the window a command acts on. No state is kept between calls.
 */
#include "window_json.hpp"

#include "../runtime.hpp"

namespace shell {

Json size_json(platform::PhysicalSize size, double scale_factor) {
  return Json{{"width", size.width}, {"height", size.height}, {"scaleFactor", scale_factor}};
}

Json position_json(platform::PhysicalPosition position, double scale_factor) {
  return Json{{"x", position.x}, {"y", position.y}, {"scaleFactor", scale_factor}};
}

Json monitor_json(const std::optional<platform::Monitor>& m) {
  if (!m) return nullptr;
  // These pairs leave out scaleFactor, which the monitor object carries once for all of them.
  const auto xy = [](platform::PhysicalPosition p) { return Json{{"x", p.x}, {"y", p.y}}; };
  const auto wh = [](platform::PhysicalSize s) { return Json{{"width", s.width}, {"height", s.height}}; };
  return Json{{"name", m->name},
              {"position", xy(m->position)},
              {"size", wh(m->size)},
              {"workArea", {{"position", xy(m->work_position)}, {"size", wh(m->work_size)}}},
              {"scaleFactor", m->scale_factor}};
}

Result<platform::Window*> target_window(App& app, const Caller& caller, const std::optional<std::string>& label) {
  // A label that was given is binding: if it names no window the result is an error, without
  // falling back to the caller's window.
  const std::string& name = label ? *label : caller.window_label;
  if (auto w = Runtime::of(app).window(name)) return *w;
  return std::unexpected("no window labelled \"" + name + "\"");
}

}  // namespace shell
