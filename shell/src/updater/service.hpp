#pragma once
// The updater plug-in's state and the work behind its four commands, apart from the command
// plumbing so tests can drive it without an application. Calls arrive on the main thread;
// each answers at once when its handles are wrong, or starts a worker that does the network
// and disk work, sends the page's events and replies.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "linux/updater/install.hpp"
#include "shell/ipc.hpp"
#include "shell/updater.hpp"
#include "updater/check.hpp"
#include "updater/handles.hpp"
#include "updater/minisign.hpp"
#include "updater/temp_file.hpp"
#include "updater/workers.hpp"

namespace shell::updater {

// What the plug-in learns from the running application.
struct ServiceEnv {
  std::string version;                          // the running version, semantic-version text
  std::optional<std::filesystem::path> bundle;  // the installed bundle; none in a development run
  std::filesystem::path temp_dir;               // downloads and unpacking space
  PrivilegedRunner privileged;                  // pkexec_runner() in the application
};

struct CheckArgs {
  Headers headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
  std::optional<std::string> target;
  bool allow_downgrades = false;
};

struct DownloadArgs {
  std::uint64_t rid = 0;
  Channel on_event;
  Headers headers;
  std::optional<std::chrono::milliseconds> timeout;
};

class UpdaterService {
 public:
  // Fails with the endpoint errors (kNoEndpoints, kInsecureEndpoint, an invalid URL), the
  // public key's decoding error, or an unreadable running version.
  static Result<std::unique_ptr<UpdaterService>> create(const UpdaterSettings& settings, ServiceEnv env);
  UpdaterService(const UpdaterService&) = delete;
  UpdaterService& operator=(const UpdaterService&) = delete;
  // Cancels the requests in flight and waits for every worker.
  ~UpdaterService();

  void check(std::uint64_t webview, CheckArgs args, Invoke call);
  void download(std::uint64_t webview, DownloadArgs args, Invoke call);
  void install(std::uint64_t webview, std::uint64_t update_rid, std::uint64_t bytes_rid, Invoke call);
  void download_and_install(std::uint64_t webview, DownloadArgs args, Invoke call);

 private:
  // A check's result, with the request options the download goes on with.
  struct Pending {
    PendingUpdate update;
    RequestOptions options;
  };

  UpdaterService(const UpdaterSettings& settings, ServiceEnv env, Version current, PublicKey key);
  RequestOptions base_options() const;
  // Runs body on a worker and replies with its result; anything it throws rejects the call.
  void run(Invoke call, std::move_only_function<Result<Json>()> body);
  Result<TempFile> fetch(const Pending& pending, const DownloadArgs& args) const;
  Result<void> install_file(const TempFile& file) const;

  UpdaterSettings settings_;
  ServiceEnv env_;
  Version current_;
  PublicKey key_;
  std::atomic<bool> cancel_{false};
  std::atomic<std::uint64_t> next_rid_{1};
  Handles<const Pending> pending_;
  Handles<const TempFile> bytes_;
  Workers workers_;  // last: joined before anything the jobs use goes
};

// The handle errors the page receives.
std::string unknown_update(std::uint64_t rid);
std::string unknown_bytes(std::uint64_t rid);

// Where the plug-in's commands find the service once the plug-in has started.
struct ServiceSlot {
  std::unique_ptr<UpdaterService> service;
};

inline constexpr std::string_view kNotStarted = "the updater plug-in has not started";

// The four commands, as the page calls them (without the "plugin:updater|" prefix).
CommandTable updater_commands(std::shared_ptr<ServiceSlot> slot);

}  // namespace shell::updater
