#pragma once
// One running instance per user and application identifier.
//
// On the session bus the identifier is a well-known name. The first instance owns it and serves
// org.freedesktop.Application on it; a later launch finds the name owned, calls Activate and
// ends. A restart replaces the process in place (same PID) and its old bus connection may not
// be gone yet when the new program asks for the name: an owner with our own PID is that old
// self, so the new program waits in the queue for the name instead of ending. A process that
// dies loses its name, so a crash blocks nothing.
//
// Without a session bus a lock file in the data directory (flock, released by the kernel when
// the process ends or execs) keeps the instance single; a second launch then cannot reach the
// first and only says that it is running.
//
// A later launch passes on the tokens its launcher gave it (platform_data, as GApplication
// does), and the first spends them on bringing its window forward: compositors that prevent
// focus stealing focus it only with them.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gio/gio.h>

#include "../platform/native.hpp"
#include "activation.hpp"
#include "gobject.hpp"

namespace shell::gtk {

class SingleInstance {
 public:
  // Claims the instance; an empty pointer with `primary` false means another instance runs.
  struct Claim {
    bool primary = false;
    std::unique_ptr<SingleInstance> held;  // keeps the claim for as long as it lives
  };
  static Result<Claim> claim(const std::string& identifier, const std::optional<std::filesystem::path>& data_dir,
                             const LaunchTokens& launch, std::function<void()> bring_forward);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  struct Key {};

 public:
  explicit SingleInstance(Key) {}

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                      GDBusMethodInvocation* invocation, gpointer self);

  GObjectPtr<GDBusConnection> bus_;
  std::string name_;
  guint registration_ = 0;
  int lock_fd_ = -1;
  std::function<void()> bring_forward_;
};

// The object path an identifier is served on: "com.example.app" -> "/com/example/app".
std::string object_path_for(std::string_view identifier);

}  // namespace shell::gtk
