#pragma once
// Owning holders for GLib and GObject resources.

#include <functional>
#include <memory>
#include <utility>

#include <glib-object.h>

namespace shell::native {

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference to a borrowed object.
template <class T>
GObjectPtr<T> ref(T* p) {
  return GObjectPtr<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr);
}

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GBytesUnref {
  void operator()(GBytes* b) const { g_bytes_unref(b); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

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

}  // namespace shell::native
