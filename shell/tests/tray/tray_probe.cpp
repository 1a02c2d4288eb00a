// A tray icon on the GLib main loop, for tray_bus_test.py to drive over D-Bus. It prints
// "ready" once the icon exists, one line per handler call ("menu <id>", "pointer <kind>
// <button> <state>"), and answers commands read from stdin with "ok" or "error <text>":
//   image <name>        set_image with one of the images below
//   template <0|1>      set_template
//   name <icon name>    set_icon_name (nothing after it: none)
//   tooltip <text>      set_tooltip
//   text <id> <text>    set_item_text
//   offthread           set_tooltip from another thread
//   duplicate           create a second icon with the same id
//   drop                destroy the icon
// Choosing the menu's "quit" item destroys the icon too.
// Options: --image <name> (default "first"), --template, --icon-name <name>,
// --theme-path <dir>, --alone (the icon is the only user
// of the session bus, so the connection closes when it goes).

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "linux/tray/tray_icon.hpp"

namespace {

const std::map<std::string, shell::RgbaImage> kImages{
    {"first", {2, 1, {0x11, 0x22, 0x33, 0x44, 0xA0, 0xB0, 0xC0, 0xD0}}},
    {"second", {1, 2, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}}},
    {"glyph", {2, 1, {0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0x80}}},
};

constexpr const char* kKinds[] = {"click", "double_click", "enter", "move", "leave"};
constexpr const char* kButtons[] = {"left", "right", "middle"};
constexpr const char* kStates[] = {"down", "up"};

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string answer(const shell::Result<void>& r) { return r ? "ok" : "error " + r.error(); }

template <auto Release>
struct Releaser {
  void operator()(auto* p) const { Release(p); }
};
using MainLoopPtr = std::unique_ptr<GMainLoop, Releaser<g_main_loop_unref>>;
using ChannelPtr = std::unique_ptr<GIOChannel, Releaser<g_io_channel_unref>>;
using BusPtr = std::unique_ptr<GDBusConnection, Releaser<g_object_unref>>;
using TextPtr = std::unique_ptr<gchar, Releaser<g_free>>;

struct Probe {
  std::unique_ptr<shell::TrayIcon> icon;
  MainLoopPtr loop{g_main_loop_new(nullptr, FALSE)};

  std::string run(const std::string& line) {
    std::istringstream in(line);
    std::string verb, arg;
    in >> verb;
    std::getline(in >> std::ws, arg);
    if (!icon) return "error no icon";
    if (verb == "image") {
      auto it = kImages.find(arg);
      return answer(icon->set_image(it == kImages.end() ? shell::RgbaImage{2, 2, {1, 2, 3}} : it->second));
    }
    if (verb == "template") return answer(icon->set_template(arg == "1"));
    if (verb == "tooltip") return answer(icon->set_tooltip(arg));
    if (verb == "name") return answer(icon->set_icon_name(arg));
    if (verb == "text") {
      const auto space = arg.find(' ');
      return answer(icon->set_item_text(arg.substr(0, space), space == std::string::npos ? "" : arg.substr(space + 1)));
    }
    if (verb == "offthread") {
      shell::Result<void> result;
      std::thread([&] { result = icon->set_tooltip("from another thread"); }).join();
      return answer(result);
    }
    if (verb == "duplicate") {
      shell::TrayIconSpec spec;
      spec.id = "main";
      spec.image = kImages.at("first");
      auto second = shell::gtk::tray::create_tray_icon(std::move(spec));
      return second ? "ok" : "error " + second.error();
    }
    if (verb == "drop") {
      icon.reset();
      return "ok";
    }
    return "error unknown command";
  }
};

}  // namespace

int main(int argc, char** argv) {
  g_set_prgname("tray_probe");
  g_set_application_name("Tray Probe");
  gtk_init_check(&argc, &argv);  // without a display the icon still lives on the bus
  bool alone = false;

  std::string image = "first";
  bool template_image = false;
  std::string icon_name, theme_path;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--image" && i + 1 < argc) image = argv[++i];
    if (a == "--template") template_image = true;
    if (a == "--icon-name" && i + 1 < argc) icon_name = argv[++i];
    if (a == "--theme-path" && i + 1 < argc) theme_path = argv[++i];
    if (a == "--alone") alone = true;
  }
  // Held for the whole run, as an application's other users of the bus would: the test can
  // then tell an icon that left the bus from a process that did.
  const BusPtr session(alone ? nullptr : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));

  Probe probe;
  shell::TrayIconSpec spec{
      .id = "main",
      .image = kImages.at(image),
      .template_image = template_image,
      .icon_name = icon_name,
      .icon_theme_path = theme_path,
      .tooltip = "Probe \u2014 idle",
      .menu = {shell::MenuItem{"status", "Not recording", false}, shell::MenuSeparator{},
               shell::MenuItem{"show", "Show Window", true}, shell::MenuItem{"quit", "Quit_Probe", true}},
      .menu_on_left_click = false,
      // Choosing "quit" destroys the icon from inside its own handler, as quitting an
      // application does.
      .on_menu =
          [&probe](std::string_view id) {
            say("menu " + std::string(id));
            if (id == "quit") probe.icon.reset();
          },
      .on_pointer =
          [](const shell::PointerEvent& e) {
            say(std::string("pointer ") + kKinds[int(e.kind)] + " " + kButtons[int(e.button)] + " " +
                kStates[int(e.state)]);
          },
  };
  auto icon = shell::gtk::tray::create_tray_icon(std::move(spec));
  if (!icon) {
    say("error " + icon.error());
    return 1;
  }
  probe.icon = std::move(*icon);

  const ChannelPtr in(g_io_channel_unix_new(0));
  g_io_add_watch(
      in.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](GIOChannel* channel, GIOCondition, gpointer data) -> gboolean {
        auto* probe = static_cast<Probe*>(data);
        gchar* line = nullptr;
        gsize terminator = 0;
        const GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, &terminator, nullptr);
        const TextPtr owned(line);
        if (status != G_IO_STATUS_NORMAL) {
          g_main_loop_quit(probe->loop.get());
          return G_SOURCE_REMOVE;
        }
        const std::string text(line, terminator);
        say(probe->run(text));
        return G_SOURCE_CONTINUE;
      },
      &probe);
  say("ready");
  g_main_loop_run(probe.loop.get());
  probe.icon.reset();
  return 0;
}
