#pragma once
// The plug-ins the builder registers for every application beside "app" (docs/page-api.md
// lists their commands).

#include "shell/commands.hpp"

namespace shell {

// Every built-in plug-in, "app" first, in the order they serve (before the application's).
std::vector<Plugin> builtin_plugins();

Plugin event_plugin();    // listen, unlisten, emit, emit_to
Plugin window_plugin();   // what a window shows, monitors, the pointer
Plugin webview_plugin();  // the webviews, the web inspector
Plugin path_plugin();     // path functions, standard directories

}  // namespace shell

// The handle-based ones: a page's handles (resources), images, menus and tray icons.
namespace shell::plugins {

Plugin resources_plugin();  // close
Plugin image_plugin();      // new, from_bytes, from_path, rgba, size
Plugin menu_plugin();       // menus and their items
Plugin tray_plugin();       // tray icons a page makes, beside the application's own

}  // namespace shell::plugins
