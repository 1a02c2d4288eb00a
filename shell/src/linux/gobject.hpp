#pragma once
// Owning holders for GLib and GObject resources.

#include <functional>
#include <memory>
#include <utility>

#include <glib-object.h>

#include "shell/owned.hpp"

namespace shell::gtk {

template <class T>
using GObjectPtr = Owned<T, g_object_unref>;

// Takes a new reference to a borrowed object.
template <class T>
GObjectPtr<T> ref(T* p) {
  return GObjectPtr<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr);
}

using GCharPtr = Owned<gchar, g_free>;
using GErrorPtr = Owned<GError, g_error_free>;
using GVariantPtr = Owned<GVariant, g_variant_unref>;
using GBytesPtr = Owned<GBytes, g_bytes_unref>;
using GStrvPtr = Owned<gchar*, g_strfreev>;

// Runs its action once when destroyed: for ids handed out by GLib (signal subscriptions,
// name watches, object registrations, signal handlers) that must be given back.
class Scoped {
 public:
  Scoped() = default;
  explicit Scoped(std::move_only_function<void()> release) : release_(std::move(release)) {}
  Scoped(Scoped&& other) noexcept : release_(std::exchange(other.release_, nullptr)) {}
  Scoped& operator=(Scoped&& other) noexcept {
    if (this != &other) {
      reset();
      release_ = std::exchange(other.release_, nullptr);
    }
    return *this;
  }
  ~Scoped() { reset(); }
  void reset() {
    if (auto release = std::exchange(release_, nullptr)) release();
  }

 private:
  std::move_only_function<void()> release_;
};

// A connected GObject signal handler, disconnected on destruction. Holds its own reference
// to the instance.
inline Scoped connect(gpointer instance, const char* signal, GCallback callback, gpointer data) {
  const gulong handler = g_signal_connect(instance, signal, callback, data);
  return Scoped([object = GObjectPtr<GObject>(G_OBJECT(g_object_ref(instance))), handler] {
    g_signal_handler_disconnect(object.get(), handler);
  });
}

}  // namespace shell::gtk
