#pragma once
// How window values look to a page: physical pixels, with the scale factor beside them so a
// page can turn them into CSS pixels (divide by scaleFactor).
//   size      {"width", "height", "scaleFactor"}
//   position  {"x", "y", "scaleFactor"}
//   monitor   {"name", "position": {"x", "y"}, "size": {"width", "height"},
//              "workArea": {"position", "size"}, "scaleFactor"}

#include <optional>
#include <string>

#include "../../platform/native.hpp"
#include "shell/app.hpp"

namespace shell {

Json size_json(platform::PhysicalSize size, double scale_factor);
Json position_json(platform::PhysicalPosition position, double scale_factor);
Json monitor_json(const std::optional<platform::Monitor>& monitor);  // null when none

// The window a window or webview command is about: the one labelled `label`, or the caller's
// own without one; main thread.
Result<platform::Window*> target_window(App& app, const Caller& caller, const std::optional<std::string>& label);

}  // namespace shell
