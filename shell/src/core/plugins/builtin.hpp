#pragma once
// The shell's handle-based plug-ins, registered by the builder for every application: a
// page's handles (resources), images, menus and tray icons.

#include "shell/commands.hpp"

namespace shell::plugins {

Plugin resources_plugin();  // close
Plugin image_plugin();      // new, from_bytes, from_path, rgba, size
Plugin menu_plugin();       // menus and their items
Plugin tray_plugin();       // tray icons a page makes, beside the application's own

}  // namespace shell::plugins
