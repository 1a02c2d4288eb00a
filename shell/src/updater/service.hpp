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

#include "shell/ipc.hpp"
#include "shell/updater.hpp"
#include "updater/check.hpp"
#include "updater/handles.hpp"
#include "updater/minisign.hpp"
#include "updater/platform.hpp"
#include "updater/temp_file.hpp"
#include "updater/workers.hpp"

namespace shell::updater {

// What the plug-in learns from the running application.
struct ServiceEnv {
  std::string version;             // the running version, semantic-version text
  std::filesystem::path temp_dir;  // space for downloads
  UpdaterPlatform platform;        // updater_platform() in the application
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
  // Fails with the endpoint errors (kInsecureEndpoint, an invalid URL), the public key's
  // decoding error, or an unreadable running version. An empty endpoint list is no error
  // here: every check then answers kNoEndpoints.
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
    bool allow_downgrades = false;
  };
  // Verified bytes, the release they were verified as, and the signature's text.
  struct Downloaded {
    TempFile file;
    Version version;
    std::string signature;
    bool downgrade = false;
  };

  UpdaterService(const UpdaterSettings& settings, ServiceEnv env, Version current, PublicKey key);
  RequestOptions base_options() const;
  // Runs body on a worker and replies with its result.
  void run(Invoke call, std::move_only_function<Result<Json>()> body);
  Result<Downloaded> fetch(const Pending& pending, const DownloadArgs& args) const;
  Result<void> install_file(const Downloaded& bytes) const;

  UpdaterSettings settings_;
  ServiceEnv env_;
  Version current_;
  PublicKey key_;
  std::atomic<bool> cancel_{false};
  std::atomic<std::uint64_t> next_rid_{1};
  Handles<const Pending> pending_;
  Handles<const Downloaded> bytes_;
  Workers workers_;  // last: joined before anything the jobs use goes
};

// The handle errors the page receives.
std::string unknown_update(std::uint64_t rid);
std::string unknown_bytes(std::uint64_t rid);

}  // namespace shell::updater
