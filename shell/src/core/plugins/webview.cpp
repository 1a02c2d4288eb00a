// The "webview" plug-in: the webviews (one per window, labelled as its window), where each
// sits in its window, and the web inspector where the application allows it (development
// builds: Context::devtools).
#include "window_json.hpp"

namespace shell {

namespace {

// A page receives this under the keys "label" and "windowLabel", as `fields` names them; a window
// labelled "main" gives "main" for both.
struct WebviewInfo {
  std::string label;
  std::string window_label;
  static constexpr std::string_view type_name = "WebviewInfo";
  static constexpr auto fields() {
    return std::tuple{field("label", &WebviewInfo::label), field("windowLabel", &WebviewInfo::window_label)};
  }
};

// Wraps `run` as a command that takes an optional "label". `run` is a plain function pointer, so
// the lambdas passed here can capture nothing, and R is spelled out at each call because it cannot
// be deduced from a lambda.
template <class R>
Command per_webview(std::string name, Result<R> (*run)(App&, WindowView&)) {
  return command<"label">(
      std::move(name), [run](App& app, Caller caller, std::optional<std::string> label) -> Result<R> {
        auto w = target_window(app, caller, label);
        // An unknown label becomes the command's error, and `run` is not called, so it can rely on
        // a real window.
        if (!w) return std::unexpected(w.error());
        return run(app, **w);
      });
}

}  // namespace

Plugin webview_plugin() {
  CommandTable commands;
  commands.push_back(command("get_all_webviews", [](App& app) {
    std::vector<WebviewInfo> out;
    for (const auto& label : app.window_labels()) out.push_back({label, label});
    return out;
  }));
  commands.push_back(per_webview<ScaledPosition>("webview_position", [](App&, WindowView& w) -> Result<ScaledPosition> {
    return position_json(w.webview_position(), w.scale_factor());
  }));
  commands.push_back(per_webview<ScaledSize>("webview_size", [](App&, WindowView& w) -> Result<ScaledSize> {
    return size_json(w.webview_size(), w.scale_factor());
  }));
  commands.push_back(per_webview<std::nullptr_t>("internal_toggle_devtools", [](App& app, WindowView& w) -> Result<std::nullptr_t> {
    // Tested on every call, before the toggle. The window is looked up earlier, so a wrong label
    // is reported ahead of this refusal.
    if (!app.context().devtools) return std::unexpected(std::string("the developer tools are disabled in this build"));
    w.toggle_devtools();
    return nullptr;
  }));
  return Plugin{"webview", std::move(commands), nullptr};
}

}  // namespace shell
