#pragma once
// The updater plug-in's state and the work behind its four commands, apart from the command
// plumbing so tests can drive it without an application. Calls arrive on the main thread and
// start a worker that does the network and disk work and sends the page's events; the result
// goes to `done`, on the worker. What a check finds and a download keeps are held by the page
// as handles in its own table (shell/resources.hpp), so they go when the page does.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "shell/ipc.hpp"
#include "shell/resources.hpp"
#include "shell/updater.hpp"
#include "updater/check.hpp"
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
  Channel on_event;
  Headers headers;
  std::optional<std::chrono::milliseconds> timeout;
};

// A check's result, with the request options the download goes on with.
struct Pending final : Resource {
  static constexpr std::string_view handle_kind = "pending update";
  Pending(PendingUpdate update, RequestOptions options, bool allow_downgrades)
      : update(std::move(update)), options(std::move(options)), allow_downgrades(allow_downgrades) {}
  std::string_view kind() const override { return handle_kind; }
  const PendingUpdate update;
  const RequestOptions options;
  const bool allow_downgrades;
};

// Verified bytes, the release they were verified as, and the signature's text (the root helper
// verifies the bytes again itself).
struct Downloaded final : Resource {
  static constexpr std::string_view handle_kind = "downloaded update";
  Downloaded(TempFile file, Version version, std::string signature, bool downgrade)
      : file(std::move(file)), version(std::move(version)), signature(std::move(signature)), downgrade(downgrade) {}
  std::string_view kind() const override { return handle_kind; }
  const TempFile file;
  const Version version;
  const std::string signature;
  const bool downgrade;
};

// A job's result, called once on its worker.
template <class T>
using Done = std::move_only_function<void(Result<T>)>;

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

  // Null when there is no update.
  void check(CheckArgs args, Done<std::shared_ptr<Pending>> done);
  void download(std::shared_ptr<Pending> pending, DownloadArgs args, Done<std::shared_ptr<Downloaded>> done);
  void install(std::shared_ptr<Downloaded> bytes, Done<void> done);
  void download_and_install(std::shared_ptr<Pending> pending, DownloadArgs args, Done<void> done);

 private:
  UpdaterService(const UpdaterSettings& settings, ServiceEnv env, Version current, PublicKey key);
  RequestOptions base_options() const;
  // Runs body on a worker and hands its result to done; a body that throws is reported as
  // "command plugin:updater|{command} failed: {what}".
  template <class T>
  void run(std::string_view command, Done<T> done, std::move_only_function<Result<T>()> body);
  Result<std::shared_ptr<Downloaded>> fetch(const Pending& pending, const DownloadArgs& args) const;
  Result<void> install_file(const Downloaded& bytes) const;

  UpdaterSettings settings_;
  ServiceEnv env_;
  Version current_;
  PublicKey key_;
  std::atomic<bool> cancel_{false};
  Workers workers_;  // last: joined before anything the jobs use goes
};

}  // namespace shell::updater
