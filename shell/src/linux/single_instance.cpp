/*
 * Decides whether this launch becomes the primary instance, by owning a bus name or, where no bus
 * is usable, by locking a file. claim exports the object, asks for the name and, if another
 * process has it, sends Activate there; on_call is the receiving end of that call in the primary
 * instance. The bus calls are synchronous, so claim can block its caller for seconds. The
 * destructor undoes whichever of the two claims was made, also when claim returns early.
 */
#include "single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace shell::gtk {
namespace {

// GDBus checks incoming arguments against these signatures before on_call runs, which is why
// on_call can take the last argument as platform_data.
constexpr char kInterface[] = R"(<node><interface name="org.freedesktop.Application">
  <method name="Activate"><arg type="a{sv}" name="platform_data" direction="in"/></method>
  <method name="Open"><arg type="as" name="uris" direction="in"/><arg type="a{sv}" name="platform_data" direction="in"/></method>
  <method name="ActivateAction"><arg type="s" name="action_name" direction="in"/><arg type="av" name="parameter" direction="in"/><arg type="a{sv}" name="platform_data" direction="in"/></method>
</interface></node>)";

// Applies to each call separately, so a claim that makes several calls can take longer in all.
constexpr int kCallTimeoutMs = 5000;
// How long a restarted program waits for its old self's name to be released.
constexpr auto kReplacedSelfWait = std::chrono::seconds(5);

// DBus's RequestName answers.
enum : guint32 { kPrimaryOwner = 1, kInQueue = 2, kExists = 3, kAlreadyOwner = 4 };
// A flag for the request, not an answer: it shares the value 4 with kAlreadyOwner but is never
// compared with it.
enum : guint32 { kDoNotQueue = 4 };

// Only a bus the environment names: GLib would otherwise try to start one of its own.
bool session_bus_configured() {
  // A variable that is set but empty counts as not set.
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return true;
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ec;
  return run && *run && std::filesystem::exists(std::filesystem::path(run) / "bus", ec);
}

// The call consumes a floating args, so callers pass a fresh g_variant_new and free nothing. A
// reply of another type than reply_type comes back as an error, so callers can unpack it without
// checking.
Result<GVariantPtr> bus_call(GDBusConnection* bus, const char* method, GVariant* args, const char* reply_type) {
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(reply_type),
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw);
  GErrorPtr error(raw);
  if (!reply) return std::unexpected(std::string(method) + ": " + (error ? error->message : "no reply"));
  return GVariantPtr(reply);
}

Result<guint32> request_name(GDBusConnection* bus, const std::string& name, guint32 flags) {
  auto reply = bus_call(bus, "RequestName", g_variant_new("(su)", name.c_str(), flags), "(u)");
  if (!reply) return std::unexpected(reply.error());
  guint32 code = 0;
  g_variant_get(reply->get(), "(u)", &code);
  return code;
}

// None stands for a failed call of whatever kind, including an owner that vanished after the name
// was refused.
std::optional<guint32> owner_pid(GDBusConnection* bus, const std::string& name) {
  auto reply = bus_call(bus, "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), "(u)");
  if (!reply) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply->get(), "(u)", &pid);
  return pid;
}

// Compares unique connection names because the PID cannot tell the old program from the new one
// after a restart in place.
bool owns(GDBusConnection* bus, const std::string& name) {
  auto reply = bus_call(bus, "GetNameOwner", g_variant_new("(s)", name.c_str()), "(s)");
  if (!reply) return false;
  // "&s" borrows the string from reply, so it is valid only as long as reply lives.
  const gchar* owner = nullptr;
  g_variant_get(reply->get(), "(&s)", &owner);
  const gchar* self = g_dbus_connection_get_unique_name(bus);
  return owner && self && g_strcmp0(owner, self) == 0;
}

}  // namespace

std::string object_path_for(std::string_view identifier) {
  std::string path = "/";
  // Path elements may hold only ASCII letters, digits and '_': "org.my-app.x1" becomes
  // "/org/my_app/x1".
  for (char c : identifier) path += c == '.' ? '/' : (g_ascii_isalnum(c) || c == '_') ? c : '_';
  return path;
}

void SingleInstance::on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* self = static_cast<SingleInstance*>(data);
  if (g_strcmp0(method, "ActivateAction") == 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                               "this application has no actions");
    return;
  }
  // Activate, and Open (this application opens no files): bring the window forward, with the
  // token of the launch that asked (platform_data comes last in both).
  const gsize n = g_variant_n_children(parameters);
  GVariantPtr platform_data(n ? g_variant_get_child_value(parameters, n - 1) : nullptr);
  // Offered before bring_forward_ runs, so that the token is there when the window is raised.
  offer_activation_token(LaunchTokens::from_platform_data(platform_data.get()).for_display());
  // Answered first, because the later launch is blocked in its Activate call until the reply
  // arrives.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (self->bring_forward_) self->bring_forward_();
}

Result<SingleInstance::Claim> SingleInstance::claim(const std::string& identifier,
                                                   const std::optional<std::filesystem::path>& data_dir,
                                                   const LaunchTokens& launch, std::function<void()> bring_forward) {
  // On the heap because the registration below keeps the raw pointer: moving the unique_ptr into a
  // Claim leaves the address as it is.
  auto self = std::make_unique<SingleInstance>(Key{});
  self->bring_forward_ = std::move(bring_forward);

  // g_dbus_is_name also accepts unique names such as ":1.5", which nobody can request. An
  // identifier without a dot is no bus name and goes to the lock file.
  if (session_bus_configured() && g_dbus_is_name(identifier.c_str()) && !g_dbus_is_unique_name(identifier.c_str())) {
    GError* raw = nullptr;
    self->bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    GErrorPtr error(raw);
    if (self->bus_) {
      GDBusConnection* bus = self->bus_.get();
      // Set before the name is requested, so the destructor sends ReleaseName on the early returns
      // too; that also takes this connection out of the queue if the wait below runs out.
      self->name_ = identifier;
      const auto path = object_path_for(identifier);
      // Served before the name is taken, so an activation right after cannot find no one there.
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
      static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
      self->registration_ =
          g_dbus_connection_register_object(bus, path.c_str(), node->interfaces[0], &vtable, self.get(), nullptr, nullptr);
      g_dbus_node_info_unref(node);

      // Only an owner whose PID cannot be found leads to another attempt; the other outcomes
      // return.
      for (int attempt = 0; attempt < 3; ++attempt) {
        // Without queueing, a launch that loses does not inherit the name later, when the first
        // instance ends.
        auto code = request_name(bus, identifier, kDoNotQueue);
        if (!code) return std::unexpected(code.error());
        if (*code == kPrimaryOwner || *code == kAlreadyOwner) return Claim{true, std::move(self)};
        const auto pid = owner_pid(bus, identifier);
        if (!pid) continue;  // the owner went away meanwhile: ask again
        if (*pid == static_cast<guint32>(getpid())) {
          // Our own program before a restart: its connection is on its way out.
          if (auto queued = request_name(bus, identifier, 0); !queued) return std::unexpected(queued.error());
          // Whether the second request queued or got the name at once, owns tells. It is asked
          // every 20 ms, and the steady clock keeps the limit unaffected by changes of the system
          // time.
          const auto deadline = std::chrono::steady_clock::now() + kReplacedSelfWait;
          while (std::chrono::steady_clock::now() < deadline) {
            if (owns(bus, identifier)) return Claim{true, std::move(self)};
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
          return std::unexpected("the bus name " + identifier + " stayed with the replaced program");
        }
        GError* call_raw = nullptr;
        GVariantPtr reply(g_dbus_connection_call_sync(bus, identifier.c_str(), path.c_str(),
                                                      "org.freedesktop.Application", "Activate",
                                                      g_variant_new("(@a{sv})", launch.platform_data()), nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &call_raw));
        GErrorPtr call_error(call_raw);
        // A failed call is only reported: the name is still taken, so this launch is not the
        // primary one either way.
        if (call_error)
          std::fprintf(stderr, "%s is already running but did not come forward: %s\n", identifier.c_str(),
                       call_error->message);
        return Claim{false, nullptr};
      }
      return std::unexpected("the bus name " + identifier + " could not be claimed");
    }
  }

  // No session bus: a lock file, released by the kernel when this process ends or execs.
  if (!data_dir) return std::unexpected(std::string("no session bus and no data directory to hold a lock"));
  // Not looked at: if the directory cannot be made, opening the lock file fails and gives the
  // error.
  std::error_code ec;
  std::filesystem::create_directories(*data_dir, ec);
  const auto lock = *data_dir / "instance.lock";
  // O_CLOEXEC closes the descriptor on a restart by exec, which frees the lock for the new
  // program.
  self->lock_fd_ = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (self->lock_fd_ < 0) return std::unexpected("cannot open " + lock.string());
  if (flock(self->lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr, "%s is already running (without a session bus it cannot be brought forward)\n",
                 identifier.c_str());
    return Claim{false, nullptr};
  }
  return Claim{true, std::move(self)};
}

SingleInstance::~SingleInstance() {
  // GLib shares the session connection within the process, so dropping bus_ need not close it. The
  // object and the name are therefore given back explicitly.
  if (bus_) {
    if (registration_) g_dbus_connection_unregister_object(bus_.get(), registration_);
    if (!name_.empty())
      (void)bus_call(bus_.get(), "ReleaseName", g_variant_new("(s)", name_.c_str()), "(u)");
  }
  if (lock_fd_ >= 0) close(lock_fd_);
}

}  // namespace shell::gtk
