// The updater plug-in's four commands as a page calls them, against a real HTTPS server on
// loopback with a test CA, signatures made by the minisign CLI and a real bundle on disk.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "https_service.hpp"
#include "testing/calls.hpp"
#include "testing/main_queue.hpp"
#include "testing/wait.hpp"
#include "support.hpp"
#include "tar_builder.hpp"
#include "updater/download.hpp"
#include "updater/page_json.hpp"
#include "linux/updater/install.hpp"
#include "updater/commands.hpp"

namespace shell::updater {
namespace {

using updater_test::HttpsService;
using updater_test::read_file;
using updater_test::TempDir;
using updater_test::write_file;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kMain = 0, kOther = 1;  // two pages, each with its own handles

using testing_support::Answers;
using testing_support::MainQueue;
using testing_support::RecordingTransport;
using testing_support::Reply;

// The server and the signing key are made once and shared by all tests of the suite. Everything
// that changes on the client side, such as the bundle, pages, service slot and recorded events,
// belongs to the fixture object, which GoogleTest builds afresh for each test.
class Plugin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new HttpsService();
    keys_ = new TempDir();
    pubkey_ = new std::string(updater_test::make_minisign_key(keys_->path(), "release"));
  }
  static void TearDownTestSuite() {
    delete server_;
    delete keys_;
    delete pubkey_;
  }

  void SetUp() override {
    ASSERT_TRUE(server_->running());
    // The server outlives each test, so a manifest left by the previous one has to go. Without
    // update.json a check is answered with 204, meaning no update.
    fs::remove(server_->root() / "update.json");
    fs::create_directory(tmp_ / "apps");
    bundle_ = tmp_ / "apps" / "Halvorine";
    // Version 0.1.4 is packed and unpacked with the real tar, so the installed bundle comes from
    // the same kind of archive as the updates. Tests that install use old.tar.gz again to go back.
    updater_test::write_tar_gz(tmp_ / "old.tar.gz", updater_test::bundle_entries("Halvorine", "0.1.4"));
    ASSERT_EQ(updater_test::run({"tar", "-xzf", (tmp_ / "old.tar.gz").string(), "-C", (tmp_ / "apps").string()}), 0);
    fs::create_directory(tmp_ / "scratch");
  }

  UpdaterSettings settings() const {
    const auto options = server_->options();
    // The address uses the name updates.test, which the server's test options lead to the loopback
    // server and its test CA. The placeholders stay in the text for the service to fill in at each
    // check.
    return {{"https://updates.test/api/desktop/update/{{target}}/{{arch}}/{{current_version}}"}, *pubkey_,
            options.test_ca_file, options.test_connect_to, {}};
  }

  // Starts the plug-in as the application would, for version 0.1.4 installed at bundle_
  // (nullopt: a development run).
  void start(std::optional<fs::path> bundle) {
    // A failed create ends this helper before the slot is touched. On success the service moves
    // into slot_, where the commands built with the fixture find it.
    auto service = UpdaterService::create(settings(), {"0.1.4", tmp_ / "scratch", linux_updater_platform(std::move(bundle), {})});
    ASSERT_TRUE(service) << service.error();
    slot_->service = std::move(*service);
  }
  void start() { start(bundle_); }

  // Makes the call from `page` without waiting; the reply lands in the returned slot.
  std::shared_ptr<Answers> send(const std::string& name, Json args, std::uint64_t page = kMain) {
    auto reply = std::make_shared<Answers>();
    auto invoke = testing_support::make_call("plugin:updater|" + name, std::move(args), reply, recorder_);
    // Handles are stored in and looked up from pages_[page], so this index decides which page owns
    // the results. The caller's id is the index plus one, which keeps it from being zero.
    for (const auto& c : commands_)
      if (c.name() == name) c.serve(CallEnv{nullptr, nullptr, Caller{"main", page + 1}, pages_[page].get()}, invoke);
    return reply;
  }
  // Makes the call and runs the main thread until its one reply.
  Reply call(const std::string& name, Json args, std::uint64_t page = kMain) {
    auto reply = send(name, std::move(args), page);
    // Replies need the main queue to run, so waiting without running it would never end. After 30
    // seconds a failed Reply is returned, which makes the caller's comparison fail instead of
    // hanging the suite.
    if (!main_.run_until([&] { return reply->replied(); }, 30s)) return {false, "no reply within 30 s"};
    return *reply->first();
  }

  // The trusted comment the release script signs.
  static std::string release_comment(const std::string& version, const std::string& platform = "linux-x86_64") {
    // For 0.1.5 this gives "halvorine-desktop 0.1.5 linux-x86_64
    // halvorine-desktop-0.1.5-linux-x86_64.tar.gz": name, version, platform, file. The updater
    // compares the second and third words with the release it was offered.
    return "halvorine-desktop " + version + " " + platform + " halvorine-desktop-" + version + "-" + platform + ".tar.gz";
  }

  // Publishes a release 0.1.5 whose download is `file`, served at `url_path`, signed by the
  // release key (with the release script's comment for `version` unless another is given).
  void publish(const std::string& url_path, const fs::path& signed_file, bool legacy = false,
               const std::string& version = "0.1.5", std::string trusted_comment = {}) {
    // The file that is signed and the path that is served are separate arguments and nothing here
    // ties them together. Tests use that to serve altered bytes under a genuine signature.
    if (trusted_comment.empty()) trusted_comment = release_comment(version);
    const auto sig = updater_test::minisign_sign(signed_file, keys_->path(), "release", legacy, trusted_comment);
    write_file(server_->root() / "update.json",
               Json{{"version", version},
                    {"notes", "fixes"},
                    {"pub_date", "2024-05-01T12:00:00Z"},
                    {"platforms",
                     {{"linux-x86_64-directory", {{"url", "https://updates.test" + url_path}, {"signature", sig}}}}}}
                   .dump());
  }

  // Publishes the archive of bundle version `version` as "<name>" on the server.
  fs::path publish_bundle(const std::string& name, const std::string& version) {
    const auto archive = server_->root() / name;
    // `version` sets only what the archive contains. The manifest written by publish() says 0.1.5
    // whatever is passed here, so a different pair needs its own call to publish().
    updater_test::write_tar_gz(archive, updater_test::bundle_entries("Halvorine", version));
    publish("/files/" + name, archive);
    return archive;
  }

  // Reads the marker inside the bundle on disk, so it shows what was really installed and not what
  // a command replied.
  std::string installed_version() const { return read_file(bundle_ / "VERSION"); }

  static HttpsService* server_;
  static TempDir* keys_;
  static std::string* pubkey_;
  TempDir tmp_;
  fs::path bundle_;
  std::shared_ptr<RecordingTransport> recorder_ = std::make_shared<RecordingTransport>();
  // Must stay above pages_, whose initialisers take its poster; slot_ likewise has to come before
  // commands_. Destruction runs in reverse, so the commands and the slot go before the pages, the
  // queue and the temporary directory.
  MainQueue main_;
  std::unique_ptr<Resources> pages_[2] = {std::make_unique<Resources>(main_.poster()),
                                          std::make_unique<Resources>(main_.poster())};
  // The commands share this slot and not the service itself, so a test can fill, replace or empty
  // it while the command table stays the same.
  std::shared_ptr<ServiceSlot> slot_ = std::make_shared<ServiceSlot>();
  CommandTable commands_ = updater_commands(slot_);
};
HttpsService* Plugin::server_ = nullptr;
TempDir* Plugin::keys_ = nullptr;
std::string* Plugin::pubkey_ = nullptr;

Json channel(std::uint64_t id) { return {{kChannelKey, id}}; }

// The same text answers for a handle that never existed, was closed, or belongs to another page,
// so a page cannot tell these cases apart.
std::string no_such(const Json& rid) { return "resource " + rid.dump() + " does not exist in this page"; }

TEST_F(Plugin, CheckAnswersNullOrTheMetadataWithAHandle) {
  start();
  EXPECT_EQ(call("check", Json::object()), (Reply{true, nullptr})) << "204: no update";

  publish_bundle("new.tar.gz", "0.1.5");
  const auto found = call("check", Json::object());
  ASSERT_TRUE(found.ok) << found;
  std::vector<std::string> keys;
  for (const auto& [key, value] : found.value.items()) keys.push_back(key);
  // Keys are collected in the order they arrive, so this also fixes the order in which a page sees
  // the members.
  EXPECT_EQ(keys, (std::vector<std::string>{"rid", "currentVersion", "version", "date", "body", "rawJson"}));
  EXPECT_TRUE(found.value["rid"].is_number_unsigned());
  EXPECT_EQ(found.value["currentVersion"], "0.1.4");
  EXPECT_EQ(found.value["version"], "0.1.5");
  EXPECT_EQ(found.value["date"], "2024-05-01T12:00:00Z");
  EXPECT_EQ(found.value["body"], "fixes");
  EXPECT_EQ(found.value["rawJson"], Json::parse(read_file(server_->root() / "update.json")));
  EXPECT_NE(call("check", Json::object()).value["rid"], found.value["rid"]) << "each check gets its own handle";

  const auto archive = server_->root() / "new.tar.gz";
  const struct {
    const char* what;
    std::string version;
    Json args;
    Reply expected;
  } cases[] = {
      {"same version", "0.1.4", Json::object(), {true, nullptr}},
      {"older version", "0.1.3", Json::object(), {true, nullptr}},
      {"older version, downgrades allowed", "v0.1.3", {{"allowDowngrades", true}}, {true, "0.1.3"}},
      {"a target the release lacks", "0.1.5", {{"target", "windows"}},
       {false, "the platform `windows` was not found in the response `platforms` object"}},
      {"a proxy that refuses", "0.1.5", {{"proxy", "http://127.0.0.1:1"}}, {false, "<transport>"}},
  };
  for (const auto& c : cases) {
    // The same 0.1.5 archive is offered under each version. That is enough here because a check
    // reads only the manifest and looks at neither the archive nor its signature.
    publish("/files/new.tar.gz", archive, false, c.version);
    auto reply = call("check", c.args);
    // "<transport>" marks a row where only the start of the message is fixed, since the rest
    // depends on the network failure.
    if (c.expected.value == "<transport>") {
      EXPECT_FALSE(reply.ok) << c.what;
      EXPECT_TRUE(reply.value.get<std::string>().starts_with("update request failed: ")) << c.what << ": " << reply;
    } else if (reply.ok && reply.value.is_object()) {
      // For a found update the row holds just the version, without its "v": "v0.1.3" is expected
      // as "0.1.3". If a row that expects null did get an update, its version would be compared
      // with null and fail.
      EXPECT_EQ(reply.value["version"], c.expected.value) << c.what;
    } else {
      EXPECT_EQ(reply, c.expected) << c.what;
    }
  }
}

TEST_F(Plugin, DownloadSendsEventsInOrderAndInstallReplacesTheBundle) {
  start();
  const auto archive = publish_bundle("new.tar.gz", "0.1.5");
  write_file(server_->root() / "empty.bin", "");
  // A null content_length means Started must carry no length. The chunked row also uses the legacy
  // signature format, so both formats go through a full install.
  const struct {
    const char* what;
    std::string url_path;
    fs::path signed_file;
    bool legacy;
    Json content_length;
  } cases[] = {
      {"with Content-Length", "/files/new.tar.gz", archive, false, fs::file_size(archive)},
      {"without Content-Length", "/chunked/new.tar.gz", archive, true, nullptr},
      {"an empty body", "/files/empty.bin", server_->root() / "empty.bin", false, nullptr},
  };
  std::uint64_t channel_id = 10;
  for (const auto& c : cases) {
    publish(c.url_path, c.signed_file, c.legacy);
    const auto rid = call("check", Json::object()).value["rid"];
    // The recorder keeps events by channel id for the whole test. A fresh id for each row (11, 12,
    // 13) keeps one row's events out of the next row's list.
    ++channel_id;
    const auto bytes = call("download", {{"rid", rid}, {"onEvent", channel(channel_id)}});
    // The page gets a number that stands for the downloaded bytes, which stay on the native side
    // until install asks for them.
    ASSERT_TRUE(bytes.ok && bytes.value.is_number_unsigned()) << c.what << ": " << bytes;
    const auto events = recorder_->json(channel_id);
    ASSERT_FALSE(events.empty()) << c.what;
    EXPECT_EQ(events.back(), finished_event()) << c.what;
    // Nothing was installed in this row, so it also skips putting the old bundle back.
    if (fs::file_size(c.signed_file) == 0) {
      EXPECT_EQ(events.size(), 1u) << "an empty body sends only Finished";
      continue;
    }
    EXPECT_EQ(events.front(), started_event(c.content_length.is_null() ? std::nullopt
                                                                       : std::optional(c.content_length.get<std::uint64_t>())))
        << c.what;
    std::uint64_t total = 0;
    // Skips Started at the front and Finished at the back. Writing i + 1 < size() instead of i <
    // size() - 1 avoids unsigned wrap-around for a short list.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      ASSERT_EQ(events[i]["event"], "Progress") << c.what;
      total += events[i]["data"]["chunkLength"].get<std::uint64_t>();
    }
    // The chunk lengths have to add up to the file size even when no length was announced, so a
    // page can count progress from them alone.
    EXPECT_EQ(total, fs::file_size(archive)) << c.what;

    // Downloading alone must leave the bundle as it was; only the install that follows may change
    // it.
    EXPECT_EQ(installed_version(), "0.1.4");
    EXPECT_EQ(call("install", {{"updateRid", rid}, {"bytesRid", bytes.value}}), (Reply{true, nullptr})) << c.what;
    EXPECT_EQ(installed_version(), "0.1.5");
    // The update handle is looked up before the bytes handle, so an error that names the bytes
    // shows that the update handle is still open.
    EXPECT_EQ(call("install", {{"updateRid", rid}, {"bytesRid", bytes.value}}),
              (Reply{false, no_such(bytes.value)}))
        << "install released the bytes";
    // Back to the old version for the next case.
    ASSERT_EQ(updater_test::run({"tar", "-xzf", (tmp_ / "old.tar.gz").string(), "-C", (tmp_ / "apps").string()}), 0);
    // The next row starts by expecting 0.1.4 to be installed, so the marker is set explicitly
    // after unpacking.
    write_file(bundle_ / "VERSION", "0.1.4");
  }
  EXPECT_TRUE(fs::is_empty(tmp_ / "scratch")) << "downloads leave no files behind";
}

TEST_F(Plugin, DownloadAndInstallChecksTheSignatureBeforeTouchingTheBundle) {
  start();
  const auto archive = publish_bundle("new.tar.gz", "0.1.5");
  // The archive the server now hands out differs from the one that was signed.
  auto tampered = read_file(archive);
  // Flipping one bit changes the content but not the length, so only the signature can tell the
  // two archives apart.
  tampered[tampered.size() / 2] ^= 0x20;
  write_file(server_->root() / "tampered.tar.gz", tampered);
  publish("/files/tampered.tar.gz", archive);
  auto rid = call("check", Json::object()).value["rid"];
  EXPECT_EQ(call("download_and_install", {{"rid", rid}, {"onEvent", channel(1)}}),
            (Reply{false, "signature verification failed"}));
  // A page that sees Finished knows only that the body has arrived. Whether the update was
  // accepted is in the command's reply.
  EXPECT_EQ(recorder_->json(1).back(), finished_event()) << "Finished comes before the check";
  EXPECT_EQ(installed_version(), "0.1.4");
  std::vector<fs::path> beside;
  // The bundle's parent directory is listed because a half-done replacement would show up there as
  // a second entry.
  for (const auto& e : fs::directory_iterator(tmp_ / "apps")) beside.push_back(e.path().filename());
  EXPECT_EQ(beside, std::vector<fs::path>{"Halvorine"}) << "nothing left beside the bundle";

  // The check's headers go on with the download, joined by the download's own.
  publish("/gated/new.tar.gz", archive);
  rid = call("check", {{"headers", {{"X-Check", "c"}}}}).value["rid"];
  // This download lacks X-Download and is refused with 403. The same handle then works in the next
  // call, so a failed download does not use up the pending update.
  EXPECT_EQ(call("download_and_install", {{"rid", rid}, {"onEvent", channel(2)}}),
            (Reply{false, "Download request failed with status: 403 Forbidden"}));
  EXPECT_EQ(installed_version(), "0.1.4");
  EXPECT_EQ(call("download_and_install", {{"rid", rid}, {"onEvent", channel(3)}, {"headers", {{"X-Download", "d"}}}}),
            (Reply{true, nullptr}));
  EXPECT_EQ(installed_version(), "0.1.5");
}

// A signature that cannot be used is reported where a failed verification is: after the
// body was read, with every event sent.
TEST_F(Plugin, AnUnusableSignatureIsRefusedAfterTheEvents) {
  start();
  const auto archive = publish_bundle("new.tar.gz", "0.1.5");
  // The second key lives in its own directory, away from the release key that the service trusts.
  TempDir other_keys;
  updater_test::make_minisign_key(other_keys.path(), "other");
  const auto other_sig = updater_test::minisign_sign(archive, other_keys.path(), "other", false);
  // Only the start of each message is compared, because the key id that follows belongs to a key
  // generated during the run.
  const struct {
    const char* what;
    std::string signature;
    std::string error_prefix;
  } cases[] = {
      {"not Base64", "not base64 at all!",
       "the update signature could not be decoded: it must be the Base64 text of the \".sig\" file the bundler produced"},
      {"another key", other_sig, "the update was signed with another key (key id "},
  };
  std::uint64_t channel_id = 40;
  for (const auto& c : cases) {
    // Written by hand because publish() can only put a signature by the release key in the
    // manifest.
    write_file(server_->root() / "update.json",
               Json{{"version", "0.1.5"},
                    {"platforms",
                     {{"linux-x86_64-directory",
                       {{"url", "https://updates.test/files/new.tar.gz"}, {"signature", c.signature}}}}}}
                   .dump());
    const auto rid = call("check", Json::object()).value["rid"];
    ++channel_id;
    const auto reply = call("download_and_install", {{"rid", rid}, {"onEvent", channel(channel_id)}});
    ASSERT_FALSE(reply.ok) << c.what;
    EXPECT_TRUE(reply.value.get<std::string>().starts_with(c.error_prefix)) << c.what << ": " << reply;
    const auto events = recorder_->json(channel_id);
    // Started, at least one Progress and Finished make three. Stopping here also keeps events[1]
    // below within range.
    ASSERT_GE(events.size(), 3u) << c.what;
    EXPECT_EQ(events.front()["event"], "Started") << c.what;
    EXPECT_EQ(events[1]["event"], "Progress") << c.what;
    EXPECT_EQ(events.back(), finished_event()) << c.what;
    EXPECT_EQ(installed_version(), "0.1.4") << c.what;
  }
}

// Whoever serves the manifest cannot hand out another signed release under a version number
// of their choosing: the trusted comment the release script signs names the version and the
// platform, and the bundle's own marker names its version.
TEST_F(Plugin, AnotherSignedReleaseServedUnderThisVersionIsRefused) {
  start();
  const auto served = [&](const std::string& bundle_version, const std::string& manifest_version,
                          const std::string& comment) {
    // The file is named after the bundle it contains, while the manifest and the comment may claim
    // something else. All these archives carry a valid signature by the release key, so each
    // refusal comes from the comment and not from the cryptography.
    const auto name = "r" + bundle_version + ".tar.gz";
    const auto archive = server_->root() / name;
    updater_test::write_tar_gz(archive, updater_test::bundle_entries("Halvorine", bundle_version));
    publish("/files/" + name, archive, false, manifest_version, comment);
  };
  const struct {
    const char* what;
    std::string bundle, manifest, comment, error;
  } cases[] = {
      {"0.1.5 as 0.1.6", "0.1.5", "0.1.6", release_comment("0.1.5"),
       "the signature is for version 0.1.5, not the release's version 0.1.6"},
      {"0.1.3 as 0.1.5", "0.1.3", "0.1.5", release_comment("0.1.3"),
       "the signature is for version 0.1.3, not the release's version 0.1.5"},
      {"another platform's", "0.1.5", "0.1.5", release_comment("0.1.5", "linux-aarch64"),
       "the signature is for linux-aarch64, not linux-x86_64"},
      // Signed by other tooling without the release script's comment: it vouches for no
      // version, so it is refused even where the bundle's marker would tell.
      {"0.1.5, plain comment", "0.1.5", "0.1.5", "signed elsewhere",
       "the signature's trusted comment \"signed elsewhere\" does not name a release: it must read \"<name> <version> "
       "<os>-<arch> <file>\""},
      {"0.1.5, minisign's default comment", "0.1.5", "0.1.5", "timestamp:1700000000\tfile:r0.1.5.tar.gz\thashed",
       "the signature's trusted comment \"timestamp:1700000000\tfile:r0.1.5.tar.gz\thashed\" does not name a release: "
       "it must read \"<name> <version> <os>-<arch> <file>\""},
  };
  std::uint64_t channel_id = 50;
  for (const auto& c : cases) {
    served(c.bundle, c.manifest, c.comment);
    const auto rid = call("check", Json::object()).value["rid"];
    // Raising the id inside the call gives each row its own channel, starting at 51. The error is
    // compared in full, so it must name both the signed and the offered version or platform.
    EXPECT_EQ(call("download_and_install", {{"rid", rid}, {"onEvent", channel(++channel_id)}}), (Reply{false, c.error}))
        << c.what;
    EXPECT_EQ(installed_version(), "0.1.4") << c.what;
    std::vector<fs::path> beside;
    for (const auto& e : fs::directory_iterator(tmp_ / "apps")) beside.push_back(e.path().filename());
    EXPECT_EQ(beside, std::vector<fs::path>{"Halvorine"}) << c.what;
  }
  // The real thing installs.
  served("0.1.5", "v0.1.5", release_comment("0.1.5"));
  // The manifest said "v0.1.5" and the comment "0.1.5". They match because the versions are
  // compared without the leading "v". This success also shows that the refusals above came from
  // the mismatches and not from the setup.
  const auto rid = call("check", Json::object()).value["rid"];
  EXPECT_EQ(call("download_and_install", {{"rid", rid}, {"onEvent", channel(++channel_id)}}), (Reply{true, nullptr}));
  EXPECT_EQ(installed_version(), "0.1.5");
}

// A bundle its package installed goes to the administrator's helper with what the prompt
// names: the installed version and the new one, and "downgrade" only for an older release the
// check allowed; on the helper's standard input, the release's .minisig and then the file.
TEST_F(Plugin, TheAdministratorIsAskedForWhatTheCheckFound) {
  // Marks the unpacked directory as installed by a deb package, in keeping with kDebPackage below.
  // The release is then looked up under "linux-x86_64-deb".
  write_file(bundle_ / ".bundle", "com.example.test 0.1.4 deb\n");
  const auto package = server_->root() / "package.deb";
  // These bytes need not be an installable package, since the fake helper only records what it
  // receives.
  write_file(package, "!<arch>\ndebian-binary   the package's bytes");
  // The helper may run on another thread than the test body, so both take this lock before
  // touching `asked`.
  std::mutex mutex;
  std::vector<std::string> asked;  // each request's command line and standard input
  const auto helper = [&](const std::vector<std::string>& argv, int input) -> Result<void> {
    std::string text;
    // Each argument is followed by a space, which is why the expected commands in the table end in
    // one.
    for (const auto& a : argv) text += a + " ";
    char buffer[4096];
    // A single read may return only part of the input, so the loop goes on until end of file (0)
    // or an error (-1).
    for (ssize_t n; (n = read(input, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    std::lock_guard lock(mutex);
    asked.push_back(text);
    return {};
  };
  // Built here and not through start(), which passes neither a helper nor the package kind.
  auto service = UpdaterService::create(
      settings(), {"0.1.4", tmp_ / "scratch", linux_updater_platform(bundle_, {"/b/helper", helper, {}}, kDebPackage)});
  ASSERT_TRUE(service) << service.error();
  slot_->service = std::move(*service);

  const struct {
    const char* version;
    Json check;
    std::string command;
  } cases[] = {
      {"0.1.5", Json::object(), "/b/helper update 0.1.4 to 0.1.5 "},
      {"0.1.3", {{"allowDowngrades", true}}, "/b/helper downgrade 0.1.4 to 0.1.3 "},
  };
  std::uint64_t channel_id = 70;
  for (const auto& c : cases) {
    // Signing also leaves package.deb.minisig beside the package. It is made again for each row
    // because the comment names that row's version.
    const auto sig = updater_test::minisign_sign(package, keys_->path(), "release", false, release_comment(c.version));
    write_file(server_->root() / "update.json",
               Json{{"version", c.version},
                    {"platforms", {{"linux-x86_64-deb", {{"url", "https://updates.test/files/package.deb"}, {"signature", sig}}}}}}
                   .dump());
    const auto rid = call("check", c.check).value["rid"];
    ASSERT_EQ(call("download_and_install", {{"rid", rid}, {"onEvent", channel(++channel_id)}}), (Reply{true, nullptr}))
        << c.version;
    // Taken only once the call has returned: the helper needs the same lock, so holding it during
    // the call would block both. It is released at the end of each pass, before the next call.
    std::lock_guard lock(mutex);
    ASSERT_FALSE(asked.empty());
    // Compares the whole request at once, so an extra byte, a missing argument or the file sent
    // ahead of its signature would fail.
    EXPECT_EQ(asked.back(), c.command + read_file(package.string() + ".minisig") + read_file(package)) << c.version;
  }
}

TEST_F(Plugin, HandlesAreValidOnlyInThePageThatGotThem) {
  start();
  publish_bundle("new.tar.gz", "0.1.5");
  const auto rid = call("check", Json::object(), kMain).value["rid"];
  // The other page gets an update of its own, so the refusals below are not due to an empty page.
  // They also require that handle numbers differ between the pages; otherwise `rid` would find
  // this update.
  const auto other_rid = call("check", Json::object(), kOther).value["rid"];
  EXPECT_EQ(call("download", {{"rid", rid}, {"onEvent", channel(1)}}, kOther), (Reply{false, no_such(rid)}));
  EXPECT_EQ(call("download_and_install", {{"rid", rid}, {"onEvent", channel(1)}}, kOther), (Reply{false, no_such(rid)}));
  EXPECT_EQ(call("download", {{"rid", 999}, {"onEvent", channel(1)}}), (Reply{false, no_such(999)}));
  const auto bytes = call("download", {{"rid", rid}, {"onEvent", channel(1)}}, kMain).value;
  // The update belongs to the calling page but the bytes do not, so the error names the bytes. In
  // the next call both are foreign and the update is named, because it is looked up first.
  EXPECT_EQ(call("install", {{"updateRid", other_rid}, {"bytesRid", bytes}}, kOther), (Reply{false, no_such(bytes)}));
  EXPECT_EQ(call("install", {{"updateRid", rid}, {"bytesRid", bytes}}, kOther), (Reply{false, no_such(rid)}));
  // Both numbers exist in this page but in swapped places. The lookup checks the kind of a
  // resource as well as its number, so bytes are not taken for an update.
  EXPECT_EQ(call("install", {{"updateRid", bytes}, {"bytesRid", rid}}, kMain),
            (Reply{false, "resource " + bytes.dump() + " is a downloaded update, not a pending update"}));
  EXPECT_EQ(installed_version(), "0.1.4");
  // Refused calls from elsewhere did not release the handle.
  EXPECT_EQ(call("install", {{"updateRid", rid}, {"bytesRid", bytes}}, kMain), (Reply{true, nullptr}));
  EXPECT_EQ(installed_version(), "0.1.5");
}

// The updater's handles are the page's like any other: closed one by one, gone when the page
// navigates, and a result that arrives after the page has gone is not handed to its successor.
TEST_F(Plugin, HandlesGoWithThePage) {
  start();
  publish_bundle("new.tar.gz", "0.1.5");
  auto& page = *pages_[kMain];
  const auto rid = call("check", Json::object()).value["rid"];
  const auto bytes = call("download", {{"rid", rid}, {"onEvent", channel(1)}}).value;
  ASSERT_TRUE(bytes.is_number_unsigned()) << bytes;
  // Closing the bytes leaves the update handle open, as the next error shows by naming only the
  // bytes.
  EXPECT_TRUE(page.close(bytes.get<Rid>()));  // plugin:resources|close
  EXPECT_EQ(call("install", {{"updateRid", rid}, {"bytesRid", bytes}}), (Reply{false, no_such(bytes)}));
  page.clear();  // the page navigated
  EXPECT_EQ(call("download", {{"rid", rid}, {"onEvent", channel(2)}}), (Reply{false, no_such(rid)}));

  // A check whose answer is on its way to the main thread when the page navigates.
  auto late = send("check", Json::object());
  // Waits until the answer has been posted but does not run it. Clearing the page now falls
  // exactly between the two, which a plain call() could not arrange.
  ASSERT_TRUE(main_.wait_for_post(30s));
  page.clear();
  ASSERT_TRUE(main_.run_until([&] { return late->replied(); }, 30s));
  // The posted answer finds its page gone and lets go of the call without resolving it. The call
  // then reports that itself, so the caller still gets a reply.
  EXPECT_EQ(*late->first(), (Reply{false, "command plugin:updater|check was dropped without a reply"}))
      << "nothing was handed to the page that came next";
  // If the late answer had still stored its update, it would be here, owned by a page that never
  // asked for it.
  EXPECT_TRUE(page.all<Resource>().empty());
  EXPECT_EQ(installed_version(), "0.1.4");
}

TEST_F(Plugin, ADevelopmentRunDownloadsButHasNothingToInstallInto) {
  start(std::nullopt);
  // Without a bundle the platform key is "linux-x86_64" alone.
  const auto archive = publish_bundle("new.tar.gz", "0.1.5");
  // publish_bundle() lists the release only under "linux-x86_64-directory", which a run without a
  // bundle does not look for.
  EXPECT_EQ(call("check", Json::object()),
            (Reply{false, "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object"}));
  const auto sig = updater_test::minisign_sign(archive, keys_->path(), "release", false, release_comment("0.1.5"));
  write_file(server_->root() / "update.json",
             Json{{"version", "0.1.5"},
                  {"platforms", {{"linux-x86_64", {{"url", "https://updates.test/files/new.tar.gz"}, {"signature", sig}}}}}}
                 .dump());
  const auto rid = call("check", Json::object()).value["rid"];
  // The missing bundle is reported only after the download, so the page still sees the complete
  // series of events.
  EXPECT_EQ(call("download_and_install", {{"rid", rid}, {"onEvent", channel(1)}}), (Reply{false, std::string(kNoBundle)}));
  EXPECT_EQ(recorder_->json(1).back(), finished_event());
  // The service was never told about the bundle in the temporary directory, so it must not have
  // changed.
  EXPECT_EQ(installed_version(), "0.1.4");
}

TEST_F(Plugin, EndingTheApplicationCancelsADownloadInFlight) {
  start();
  // Exists only so that there is something to sign. The download is cancelled before the signature
  // would matter.
  write_file(server_->root() / "never.bin", "x");
  publish("/slow?length=16777216", server_->root() / "never.bin");  // within the download cap
  const auto rid = call("check", Json::object()).value["rid"];
  auto answered = send("download", {{"rid", rid}, {"onEvent", channel(1)}});
  // Three events mean Started and at least two pieces of the body, so the transfer is really under
  // way. A reply also ends the wait, so an early failure shows at once and not after 30 seconds.
  testing_support::wait_until([&] { return recorder_->count(1) >= 3 || answered->replied(); }, 30s);
  ASSERT_GE(recorder_->count(1), 3u) << "the download never got going";

  const auto from = std::chrono::steady_clock::now();
  slot_->service.reset();  // what the application does at exit
  // Destroying the service has to break off the transfer. Waiting for the slow body to finish
  // would hold up the application's exit.
  EXPECT_LT(std::chrono::steady_clock::now() - from, 5s);
  // The reply travels over the main queue, which outlives the service, so the page gets its answer
  // although the service is gone.
  ASSERT_TRUE(main_.run_until([&] { return answered->replied(); }, 5s));
  EXPECT_EQ(*answered->first(), (Reply{false, std::string(kCancelled)}));
  // An emptied slot looks the same to the commands as one that was never filled, so both give the
  // same error.
  EXPECT_EQ(call("check", Json::object()), (Reply{false, std::string(kNotStarted)}));
}

TEST_F(Plugin, StartRefusesSettingsItCannotUse) {
  const struct {
    const char* what;
    std::vector<std::string> endpoints;
    std::string pubkey;
    std::string version;
    std::string error;
  } cases[] = {
      {"plain http", {"http://updates.test/{{target}}"}, *pubkey_, "0.1.4", std::string(kInsecureEndpoint)},
      {"an https endpoint after a plain one", {"https://a.test/", "http://b.test/"}, *pubkey_, "0.1.4",
       std::string(kInsecureEndpoint)},
      {"a key that is not Base64", {"https://updates.test/"}, "not a key", "0.1.4",
       "the updater public key could not be decoded: it must be the Base64 text of a minisign public key file"},
      {"a version that is not semantic", {"https://updates.test/"}, *pubkey_, "1.2",
       "the running version 1.2 is not a semantic version: "},
  };
  for (const auto& c : cases) {
    // Begins with settings that work and replaces what the row is about, so the refusal can only
    // come from that value.
    auto s = settings();
    s.endpoints = c.endpoints;
    s.pubkey = c.pubkey;
    auto service = UpdaterService::create(s, {c.version, tmp_ / "scratch", linux_updater_platform(bundle_, {})});
    ASSERT_FALSE(service) << c.what;
    // A prefix is enough because the version error continues with the parser's own explanation.
    EXPECT_TRUE(service.error().starts_with(c.error)) << c.what << ": " << service.error();
  }
}

// No endpoint is the check's error, not the application's: it starts, and each check says so.
TEST_F(Plugin, WithoutEndpointsEveryCheckSaysSo) {
  auto s = settings();
  // Everything else stays valid, so create() succeeds and the empty list matters only when a check
  // needs an address.
  s.endpoints.clear();
  auto service = UpdaterService::create(s, {"0.1.4", tmp_ / "scratch", linux_updater_platform(bundle_, {})});
  ASSERT_TRUE(service) << service.error();
  slot_->service = std::move(*service);
  EXPECT_EQ(call("check", Json::object()), (Reply{false, std::string(kNoEndpoints)}));
}

TEST(PluginArguments, DecodeTheHeaderListsAndRejectWrongShapes) {
  const auto commands = updater_commands(std::make_shared<ServiceSlot>());
  // Takes the command by position, so `check` has to stay first in the table.
  const auto& check = commands[0];
  const std::string headers = "error: invalid args `headers` for command `check`: ";
  // A successful row is the list of decoded arguments in parameter order: headers, timeout, proxy,
  // target, allowDowngrades, then two that the call itself supplies. Absent members become null.
  // Headers given as an object decode to the same list of pairs as headers given as an array.
  const struct {
    const char* args;
    std::string expected;
  } cases[] = {
      {R"({})", R"([null,null,null,null,null,"<resources>","<call>"])"},
      {R"({"headers":[["X-A","1"],["X-B","2"]],"timeout":500,"proxy":"http://p:8080","target":"linux","allowDowngrades":true})",
       R"([[["X-A","1"],["X-B","2"]],500,"http://p:8080","linux",true,"<resources>","<call>"])"},
      {R"({"headers":{"X-A":"1","X-B":"2"}})", R"([[["X-A","1"],["X-B","2"]],null,null,null,null,"<resources>","<call>"])"},
      {R"({"headers":[["X-A"]]})", headers + "invalid type: sequence, expected a list of [name, value] string pairs"},
      {R"({"headers":[["X-A",1]]})", headers + "invalid type: sequence, expected a list of [name, value] string pairs"},
      {R"({"headers":"X-A: 1"})", headers + "invalid type: string \"X-A: 1\", expected a list of [name, value] string pairs"},
      {R"({"headers":{"X-A":1}})", headers + "invalid type: integer `1`, expected a string header value"},
      {R"({"timeout":-1})", "error: invalid args `timeout` for command `check`: invalid value: integer `-1`, expected u64"},
  };
  for (const auto& c : cases) {
    Invoke call("plugin:updater|check", Json::parse(c.args), nullptr, [](bool, const Json&) {});
    // Decodes the arguments without running the command, so neither a server nor a started service
    // is needed.
    auto decoded = check.inspect({}, call);
    // Answers the call so that it does not end as one dropped without a reply.
    call.resolve(nullptr);
    // The "error: " prefix keeps a decoding error from being mistaken for a decoded list.
    EXPECT_EQ(decoded ? decoded->dump() : "error: " + decoded.error(), c.expected) << c.args;
  }
  // Before the plug-in has started, every command says so.
  Resources page;
  // The slot made above holds no service. Comparing the whole list of replies also checks that
  // exactly one was sent.
  EXPECT_EQ(testing_support::call(commands, "check", Json::object(), CallEnv{nullptr, nullptr, {}, &page}),
            std::vector<Reply>{testing_support::error(std::string(kNotStarted))});
}

}  // namespace
}  // namespace shell::updater
