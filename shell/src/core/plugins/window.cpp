// The "window" plug-in: what a window shows (sizes, positions, states, theme, title), the
// desktop's monitors and pointer, and toggling maximised. Every per-window command takes an
// optional "label" (the caller's own window without one). Nothing here changes a window
// except internal_toggle_maximize: the grant table offers pages no other change.
#include <array>
#include <cmath>
#include <functional>

#include "window_json.hpp"

namespace shell {

namespace {

using Window = WindowView;

Result<ScaledPosition> with_scale(Result<PhysicalPosition> p, double scale) {
  if (!p) return std::unexpected(p.error());
  return position_json(*p, scale);
}

// A query of the window labelled "label", or of the caller's own; `read` gives its answer.
template <class Read>
Command per_window(std::string name, Read read) {
  return command<"label">(std::move(name), [read](App& app, Caller caller, std::optional<std::string> label)
                                               -> decltype(read(std::declval<Window&>())) {
    auto w = target_window(app, caller, label);
    if (!w) return std::unexpected(w.error());
    return read(**w);
  });
}

CommandTable queries() {
  return {
      per_window("title", [](Window& w) -> Result<std::string> { return w.title(); }),
      per_window("scale_factor", [](Window& w) -> Result<double> { return w.scale_factor(); }),
      per_window("theme",
                 [](Window& w) -> Result<std::string> { return w.theme() == Theme::dark ? "dark" : "light"; }),
      per_window("inner_size", [](Window& w) -> Result<ScaledSize> { return size_json(w.inner_size(), w.scale_factor()); }),
      per_window("outer_size", [](Window& w) -> Result<ScaledSize> { return size_json(w.outer_size(), w.scale_factor()); }),
      per_window("inner_position", [](Window& w) { return with_scale(w.inner_position(), w.scale_factor()); }),
      per_window("outer_position", [](Window& w) { return with_scale(w.outer_position(), w.scale_factor()); }),
      per_window("current_monitor",
                 [](Window& w) -> Result<std::optional<MonitorView>> { return monitor_json(w.current_monitor()); }),
      per_window("internal_toggle_maximize", [](Window& w) -> Result<void> {
        w.toggle_maximize();
        return {};
      }),
  };
}

struct Flag {
  const char* name;
  bool WindowState::*field;
};

// Maps each command to one member of WindowState. The state is fetched anew on every call, so an
// answer is never a stored one.
const std::array kFlags{
    Flag{"is_always_on_top", &WindowState::always_on_top}, Flag{"is_closable", &WindowState::closable},
    Flag{"is_decorated", &WindowState::decorated},         Flag{"is_enabled", &WindowState::enabled},
    Flag{"is_focused", &WindowState::focused},             Flag{"is_fullscreen", &WindowState::fullscreen},
    Flag{"is_maximizable", &WindowState::maximizable},     Flag{"is_maximized", &WindowState::maximized},
    Flag{"is_minimizable", &WindowState::minimizable},     Flag{"is_minimized", &WindowState::minimized},
    Flag{"is_resizable", &WindowState::resizable},         Flag{"is_visible", &WindowState::visible},
};

// Commands of other platforms' window systems (an Android activity, an iOS scene).
constexpr std::array kElsewhere{"activity_name", "scene_identifier"};

std::string unsupported_here(std::string_view command) {
  return std::string(command) + " is unsupported on this platform";
}

}  // namespace

Plugin window_plugin() {
  CommandTable commands = queries();
  for (const auto& f : kFlags)
    commands.push_back(per_window(f.name, [field = f.field](Window& w) -> Result<bool> { return w.state().*field; }));
  for (const char* name : kElsewhere)
    commands.push_back(command(name, [name]() -> Result<void> { return std::unexpected(unsupported_here(name)); }));

  commands.push_back(command("get_all_windows", [](App& app) { return app.window_labels(); }));
  commands.push_back(command("available_monitors", [](App& app) {
    std::vector<MonitorView> out;
    for (const auto& m : app.monitors()) out.push_back(*monitor_json(m));
    return out;
  }));
  commands.push_back(command(
      "primary_monitor", [](App& app) { return monitor_json(app.primary_monitor()); }));
  commands.push_back(command<"x", "y">("monitor_from_point", [](App& app, double x, double y) -> std::optional<MonitorView> {
    // Far beyond any desktop (and beyond what converts to an integer): on no monitor.
    constexpr double kFar = 1e12;
    if (!(std::abs(x) < kFar && std::abs(y) < kFar)) return std::nullopt;
    return monitor_json(app.monitor_at({std::int64_t(std::floor(x)), std::int64_t(std::floor(y))}));
  }));
  commands.push_back(command("cursor_position", [](App& app) -> Result<Point> {
    auto p = app.cursor_position();
    if (!p) return std::unexpected(p.error());
    return Point{p->x, p->y};
  }));
  // "appWindow": a page's own `window` stays the browser's.
  return Plugin{"window", std::move(commands), nullptr, "appWindow"};
}

}  // namespace shell
