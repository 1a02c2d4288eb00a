/*
 * Wraps a closure in a one-shot source on the default main context, which owns it and frees it
 * through the destroy notify even if it never ran.
 */
#include "main_thread.hpp"

#include <memory>

#include <glib.h>

#include "../core/guard.hpp"

namespace shell::gtk {

void post_to_main(std::function<void()> fn) {
  using Fn = std::function<void()>;
  auto owned = std::make_unique<Fn>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        run_guarded("a closure posted to the main thread", *static_cast<Fn*>(data));
        return G_SOURCE_REMOVE;
      },
      owned.release(), [](gpointer data) { std::unique_ptr<Fn>(static_cast<Fn*>(data)); });
}

}  // namespace shell::gtk
