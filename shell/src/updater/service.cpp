/*
 * Turns each updater command into a job on a worker. run pairs the job with its completion
 * callback, so both success and failure reach the caller through one path. A check yields a
 * Pending, whose release and request options fetch uses to download and verify the archive into a
 * Downloaded; install_file then hands that file's descriptor to the platform. The jobs read the
 * settings, environment, version and key set at construction, and watch cancel_, which the
 * destructor sets.
 */
#include "updater/service.hpp"

#include <utility>

#include "updater/download.hpp"
#include "updater/page_json.hpp"
#include "updater/signed_release.hpp"

namespace shell::updater {

// Everything that can fail is checked here, before an object exists, so the private constructor
// only stores values that already parsed. The first failing check decides the error.
Result<std::unique_ptr<UpdaterService>> UpdaterService::create(const UpdaterSettings& settings, ServiceEnv env) {
  if (auto r = validate_endpoints(settings.endpoints); !r) return std::unexpected(r.error());
  if (!env.platform.http) return std::unexpected(std::string("the platform gives the updater no HTTP client"));
  auto key = decode_public_key(settings.pubkey);
  if (!key) return std::unexpected(key.error());
  auto current = parse_version(env.version);
  if (!current) return std::unexpected("the running version " + env.version + " is not a semantic version: " + current.error());
  return std::unique_ptr<UpdaterService>(new UpdaterService(settings, std::move(env), std::move(*current), *key));
}

UpdaterService::UpdaterService(const UpdaterSettings& settings, ServiceEnv env, Version current, PublicKey key)
    : settings_(settings), env_(std::move(env)), current_(std::move(current)), key_(key) {}

// Only raises the flag; the waiting happens afterwards, when workers_ is destroyed. As the last
// member it goes first, so running jobs can still use the other members through their captured
// this.
UpdaterService::~UpdaterService() { cancel_ = true; }

RequestOptions UpdaterService::base_options() const {
  RequestOptions options;
#if SHELL_UPDATER_TEST_HOOKS
  options.test_ca_file = settings_.test_ca_file;
  options.test_connect_to = settings_.test_connect_to;
#endif
  return options;
}

template <class T>
void UpdaterService::run(std::string_view command, Done<T> done, std::move_only_function<Result<T>()> body) {
  // Shared by the job and its failure report; only one of them calls it.
  auto shared = std::make_shared<Done<T>>(std::move(done));
  // The first callable is the job, the second reports a body that threw. Both need the move-only
  // done, hence the shared pointer.
  workers_.spawn([shared, body = std::move(body)]() mutable { (*shared)(body()); },
                 [shared, command = std::string(command)](const std::string& what) {
                   (*shared)(std::unexpected("command plugin:updater|" + command + " failed" +
                                             (what.empty() ? "" : ": " + what)));
                 });
}

void UpdaterService::check(CheckArgs args, Done<std::shared_ptr<Pending>> done) {
  run<std::shared_ptr<Pending>>("check", std::move(done), [this, args = std::move(args)]() -> Result<std::shared_ptr<Pending>> {
    // Without a target from the page the platform's own os is used; has_value() also tells the
    // check which of the two it got.
    CheckRequest request{settings_.endpoints,
                         current_,
                         {args.target.value_or(env_.platform.os), env_.platform.arch, env_.platform.bundle_type,
                          args.target.has_value(), env_.platform.generic_key},
                         args.allow_downgrades,
                         base_options()};
    request.options.headers = args.headers;
    request.options.timeout = args.timeout;
    request.options.proxy = args.proxy;
    auto found = check_for_update(*env_.platform.http, request, cancel_);
    if (!found) return std::unexpected(found.error());
    // No update is a successful result holding a null pointer, kept apart from an error.
    if (!*found) return nullptr;
    // The options move into the Pending only now that the check, which read them through request,
    // has returned.
    return std::make_shared<Pending>(std::move(**found), std::move(request.options), args.allow_downgrades);
  });
}

// Runs on a worker for both download commands. The file is kept only if its signature verifies and
// the signed comment names this release and platform.
Result<std::shared_ptr<Downloaded>> UpdaterService::fetch(const Pending& pending, const DownloadArgs& args) const {
  // A signature that cannot be used is reported after the body was read, as a failed
  // verification is: the page sees the same events either way.
  auto text = signature_text(pending.update.download.signature);
  auto signature = text ? parse_signature(*text) : std::unexpected(text.error());
  // An error from any of the three steps travels inside verifier into download_verified instead of
  // returning here. text and signature are dereferenced unchecked further down, so that call must
  // have failed whenever verifier holds an error.
  auto verifier = signature ? StreamVerifier::create(key_, *signature) : std::unexpected(signature.error());
  // The check's headers and proxy go on; the timeout is this call's.
  auto options = pending.options;
  // Appended, not merged: a name given to both the check and the download appears twice in the
  // list, the check's entry first.
  options.headers.insert(options.headers.end(), args.headers.begin(), args.headers.end());
  options.timeout = args.timeout;
  // A failed send (the page went away) does not stop the download.
  const auto send = [&](const Json& event) { static_cast<void>(args.on_event.send(event.dump())); };
  const DownloadObserver observer{
      [&](std::optional<std::uint64_t> length) { send(started_event(length)); },
      [&](std::size_t chunk) { send(progress_event(chunk)); },
      [&] { send(finished_event()); },
  };
  auto file = download_verified(*env_.platform.http, pending.update.download.url, options, std::move(verifier),
                                env_.temp_dir, observer, cancel_);
  if (!file) return std::unexpected(file.error());
  const auto& release = pending.update.release.version;
  // The platform compared is the running one, such as "linux-x86_64", even when the page named
  // another target for the check.
  if (auto r = check_trusted_comment(signature->trusted_comment, release, env_.platform.os + "-" + env_.platform.arch);
      !r)
    return std::unexpected(r.error());
  return std::make_shared<Downloaded>(std::move(*file), release, std::move(*text), pending.allow_downgrades);
}

Result<void> UpdaterService::install_file(const Downloaded& bytes) const {
  if (!env_.platform.install) return std::unexpected(std::string("this platform cannot install updates"));
  // Passes the descriptor without giving it up: bytes still owns the file and must live until
  // install returns, which the job's shared pointer ensures.
  return env_.platform.install(VerifiedArchive{bytes.file.fd(), to_string(bytes.version), bytes.signature, bytes.downgrade});
}

void UpdaterService::download(std::shared_ptr<Pending> pending, DownloadArgs args,
                              Done<std::shared_ptr<Downloaded>> done) {
  run<std::shared_ptr<Downloaded>>("download", std::move(done),
                                   [this, pending = std::move(pending), args = std::move(args)] { return fetch(*pending, args); });
}

void UpdaterService::install(std::shared_ptr<Downloaded> bytes, Done<void> done) {
  run<void>("install", std::move(done), [this, bytes = std::move(bytes)] { return install_file(*bytes); });
}

void UpdaterService::download_and_install(std::shared_ptr<Pending> pending, DownloadArgs args, Done<void> done) {
  run<void>("download_and_install", std::move(done), [this, pending = std::move(pending), args = std::move(args)]() -> Result<void> {
    // The Downloaded stays local to this job and never becomes a page handle, so its reference is
    // dropped once the install returns.
    auto file = fetch(*pending, args);
    if (!file) return std::unexpected(file.error());
    return install_file(**file);
  });
}

}  // namespace shell::updater
