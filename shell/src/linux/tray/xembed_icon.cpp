#include "xembed_icon.hpp"

#include <array>
#include <utility>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

// GtkStatusIcon is deprecated in GTK 3 but remains its only XEmbed tray icon; the warnings
// are silenced for this file's calls to it and nowhere else.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace shell::gtk::tray {

namespace {
struct ButtonRow {
  guint gdk;
  PointerButton button;
};
constexpr std::array<ButtonRow, 3> kButtons{{
    {GDK_BUTTON_PRIMARY, PointerButton::left},
    {GDK_BUTTON_MIDDLE, PointerButton::middle},
    {GDK_BUTTON_SECONDARY, PointerButton::right},
}};

gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  static_cast<XEmbedIcon*>(self)->button(event->type, event->button);
  return FALSE;
}
}  // namespace

std::unique_ptr<XEmbedIcon> XEmbedIcon::create_on_x11(Events events) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return std::make_unique<XEmbedIcon>(Key{}, std::move(events));
}

XEmbedIcon::XEmbedIcon(Key, Events events) : events_(std::move(events)), icon_(G_OBJECT(gtk_status_icon_new())) {
  gtk_status_icon_set_visible(GTK_STATUS_ICON(icon_.get()), FALSE);
  press_ = connect(icon_.get(), "button-press-event", G_CALLBACK(on_button), this);
  release_ = connect(icon_.get(), "button-release-event", G_CALLBACK(on_button), this);
  auto on_popup = +[](GtkStatusIcon*, guint, guint, gpointer self) {
    static_cast<XEmbedIcon*>(self)->events().open_menu();
  };
  popup_ = connect(icon_.get(), "popup-menu", G_CALLBACK(on_popup), this);
}

XEmbedIcon::~XEmbedIcon() {
  press_.reset();
  release_.reset();
  popup_.reset();
  gtk_status_icon_set_visible(GTK_STATUS_ICON(icon_.get()), FALSE);
}

// GDK reports a double click as press, release, press, double press, release. Only the
// double press says it was one, so the release after it is no click: a double click must not
// act twice, as a tray host's single Activate does not.
void XEmbedIcon::button(GdkEventType type, guint gdk_button) {
  for (const auto& row : kButtons) {
    if (row.gdk != gdk_button) continue;
    switch (type) {
      case GDK_BUTTON_PRESS:
        events_.pointer({PointerKind::click, row.button, ButtonState::down});
        break;
      case GDK_2BUTTON_PRESS:
        ending_multi_click_ = true;
        events_.pointer({PointerKind::double_click, row.button, ButtonState::down});
        break;
      case GDK_3BUTTON_PRESS:
        ending_multi_click_ = true;
        break;
      case GDK_BUTTON_RELEASE:
        if (std::exchange(ending_multi_click_, false)) break;
        events_.pointer({PointerKind::click, row.button, ButtonState::up});
        break;
      default:
        break;
    }
  }
}

void XEmbedIcon::set_image(const RgbaImage& image) {
  const GBytesPtr bytes(g_bytes_new(image.pixels.data(), image.pixels.size()));
  const GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                               int(image.width), int(image.height),
                                                               int(image.width) * 4));
  gtk_status_icon_set_from_pixbuf(GTK_STATUS_ICON(icon_.get()), pixbuf.get());
}

void XEmbedIcon::set_tooltip(const std::string& text) {
  gtk_status_icon_set_tooltip_text(GTK_STATUS_ICON(icon_.get()), text.c_str());
}

void XEmbedIcon::set_visible(bool visible) { gtk_status_icon_set_visible(GTK_STATUS_ICON(icon_.get()), visible); }

bool XEmbedIcon::embedded() const { return gtk_status_icon_is_embedded(GTK_STATUS_ICON(icon_.get())); }

}  // namespace shell::gtk::tray

G_GNUC_END_IGNORE_DEPRECATIONS
