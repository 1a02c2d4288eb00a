// The check and the download against a real HTTPS server on loopback with a test CA.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "https_service.hpp"
#include "support.hpp"
#include "updater/check.hpp"
#include "updater/download.hpp"
#include "updater/url.hpp"
#include "updater/page_json.hpp"
#include "updater/soup_http_client.hpp"

namespace shell::updater {
namespace {

using updater_test::error_of;
using updater_test::HttpsService;
using updater_test::TempDir;
using updater_test::write_file;

// A resumed TLS session is not verified again, and these tests change the trusted CA between
// requests to one server: every connection makes a full handshake.
const int kFullHandshakes = setenv("G_TLS_GNUTLS_PRIORITY", "NORMAL:%NO_TICKETS", 1);

// Tests put 0.1.4 into file names and manifests to match this version, so changing it means
// changing those too.
const Version kCurrent{0, 1, 4, {}, {}};
// Shared by the requests that are meant to run to their end; the cancel test uses a flag of its
// own.
const std::atomic<bool> kNotCancelled{false};

// One service and one set of signing keys serve the whole suite, since each start runs openssl
// several times and launches Node. Files written under the service's root therefore stay there for
// later tests, so a test that reuses a name must write the content it needs.
class Https : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    service_ = new HttpsService();
    keys_ = new TempDir();
    // Just the release public key is kept. The "other" key pair stays in the same directory and is
    // used to make signatures that the release key must refuse.
    pubkey_ = new std::string(updater_test::make_minisign_key(keys_->path(), "release"));
    updater_test::make_minisign_key(keys_->path(), "other");
  }
  static void TearDownTestSuite() {
    delete service_;
    delete keys_;
    delete pubkey_;
  }
  // A failed ASSERT in SetUp keeps the test body from running, so no test sends requests to a
  // service that did not start.
  void SetUp() override { ASSERT_TRUE(service_->running()); }

  // Returned by value, so a test can change one part, such as the CA, the proxy or the endpoint
  // list, without affecting other requests.
  static CheckRequest check(std::string endpoint) {
    return {{std::move(endpoint)}, kCurrent, {"linux", "x86_64", "directory", false}, false, service_->options()};
  }

  // Serves a manifest at /files/<name> naming a download URL.
  static void serve_manifest(const std::string& name, const std::string& version, const std::string& url) {
    // The platform key joins the target and architecture that check() passes, "linux" and
    // "x86_64", so this entry is the one chosen.
    write_file(service_->root() / name, Json{{"version", version}, {"notes", "fixes"}, {"pub_date", "2024-05-01T12:00:00Z"},
                                             {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", "c2ln"}}}}}}
                                            .dump());
  }

  // value() throws when create() fails, for instance for a signature made with another key. Such
  // signatures are therefore tested by calling create() directly.
  static StreamVerifier verifier_for(const std::string& signature) {
    return StreamVerifier::create(*decode_public_key(*pubkey_), *decode_signature(signature)).value();
  }

  static HttpsService* service_;
  static TempDir* keys_;
  static std::string* pubkey_;
};
HttpsService* Https::service_ = nullptr;
TempDir* Https::keys_ = nullptr;
std::string* Https::pubkey_ = nullptr;

// The result has two layers: the outer one says whether the check worked, the inner one whether
// there is an update. "No update" is thus a success holding an empty value, not an error.
TEST_F(Https, CheckAnswersNullMetadataOrTheErrors) {
  // The file names contain 0.1.4 because the endpoints below end in {{current_version}}.json; the
  // manifest is found only if the variable is filled in. The leading "v" of this version is gone
  // from the metadata checked below.
  serve_manifest("newer-0.1.4.json", "v0.1.5", "https://updates.test/files/archive.tar.gz");
  serve_manifest("same-0.1.4.json", "0.1.4", "https://updates.test/files/archive.tar.gz");
  write_file(service_->root() / "garbage.json", "<html>");

  auto none = check_for_update(*soup_http_client(), check("https://updates.test/none"), kNotCancelled);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);

  auto newer = check_for_update(*soup_http_client(), check("https://updates.test/files/newer-{{current_version}}.json"), kNotCancelled);
  ASSERT_TRUE(newer && *newer) << error_of(newer);
  EXPECT_EQ(update_metadata(**newer).version, "0.1.5");
  EXPECT_EQ(update_metadata(**newer).date, "2024-05-01T12:00:00Z");
  // The check reads the manifest and reports this URL without fetching it; no test writes an
  // archive.tar.gz for the server.
  EXPECT_EQ((*newer)->download.url, "https://updates.test/files/archive.tar.gz");

  auto same = check_for_update(*soup_http_client(), check("https://updates.test/files/same-{{current_version}}.json"), kNotCancelled);
  ASSERT_TRUE(same) << same.error();
  // Equal versions are no update: 0.1.4 is offered to 0.1.4.
  EXPECT_FALSE(*same);

  // Nothing signs the manifest: its endpoint is https all the way, even where plain http answers.
  const auto plain = service_->plain_url("none");
  const struct {
    std::string endpoint;
    std::string error_prefix;
  } failures[] = {
      {"https://updates.test/status/500", "Could not fetch a valid release JSON from the remote"},
      {"https://updates.test/files/missing.json", "Could not fetch a valid release JSON from the remote"},
      {"https://updates.test/files/garbage.json", "the release JSON could not be parsed: "},
      {"https://updates.test/redirect?to=" + plain,
       "update request failed: refused a redirect to a URL that is not https: " + plain},
      {plain, "update request failed: only https URLs are allowed, not " + plain},
  };
  // Messages are compared by prefix because some go on with details, such as the parser's own text
  // after "could not be parsed: ".
  for (const auto& f : failures) {
    auto r = check_for_update(*soup_http_client(), check(f.endpoint), kNotCancelled);
    EXPECT_EQ(error_of(r).rfind(f.error_prefix, 0), 0u) << f.endpoint << ": " << error_of(r);
  }
  // A redirect that stays on https is followed.
  EXPECT_TRUE(check_for_update(*soup_http_client(), check("https://updates.test/redirect?to=https://updates.test/none"), kNotCancelled));
  // The next endpoint is tried when one fails.
  auto fallback = check("https://updates.test/status/503");
  // The first endpoint answers 503 and the second has no update, so success here can come only
  // from the second.
  fallback.endpoints.push_back("https://updates.test/none");
  EXPECT_TRUE(check_for_update(*soup_http_client(), fallback, kNotCancelled));
}

TEST_F(Https, RefusesUntrustedOrMismatchedCertificates) {
  auto other_ca = check("https://updates.test/none");
  // Server and host name stay as before and just the trusted CA changes, so the signature on the
  // certificate is the one thing that can fail.
  other_ca.options.test_ca_file = service_->other_ca().string();
  EXPECT_EQ(error_of(check_for_update(*soup_http_client(), other_ca, kNotCancelled)),
            "update request failed: certificate problem: the server's certificate is refused: it is not signed by a "
            "trusted authority");

  auto wrong_name = check("https://wrong.test/none");
  // wrong.test is routed to the same server, whose certificate is signed by the trusted CA but
  // names updates.test. Trust holds and the host name alone is at fault.
  wrong_name.options.test_connect_to = {"wrong.test:443:127.0.0.1:" + std::to_string(service_->h1_port())};
  EXPECT_EQ(error_of(check_for_update(*soup_http_client(), wrong_name, kNotCancelled)),
            "update request failed: certificate problem: the server's certificate is refused: it does not match the "
            "host name");

  // Validation looks at the template before its variables are filled, and needs no request.
  EXPECT_EQ(error_of(validate_endpoints({"http://updates.test/{{target}}"})), kInsecureEndpoint);
  EXPECT_EQ(error_of(validate_endpoints({})), "<ok>");  // each check says kNoEndpoints instead
  EXPECT_EQ(error_of(validate_endpoints({"https://updates.test/{{target}}/{{arch}}/{{current_version}}"})), "<ok>");
}

// The echo route returns the request's headers as JSON, so the test sees what was really sent. A
// page's own Accept header replaces the default whatever its letter case: "aCCept: text/plain"
// wins over application/json.
TEST_F(Https, SendsTheHeaderRules) {
  const struct {
    Headers page;
    std::string_view accept;
    const char* expected_accept;
  } cases[] = {
      {{}, "application/json", "application/json"},
      {{{"X-Token", "abc"}}, "application/octet-stream", "application/octet-stream"},
      {{{"aCCept", "text/plain"}}, "application/json", "text/plain"},
  };
  for (const auto& c : cases) {
    auto options = service_->options();
    options.headers = c.page;
    std::string body;
    auto head = soup_http_client()->get("https://updates.test/echo", options, c.accept,
                         {nullptr,
                          [&](std::span<const std::uint8_t> chunk) -> Result<void> {
                            // The body may arrive in several chunks, so each is appended and
                            // parsing waits until the request is over.
                            body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                            return {};
                          }},
                         kNotCancelled);
    ASSERT_TRUE(head) << head.error();
    const auto sent = Json::parse(body);
    EXPECT_EQ(sent["accept"], c.expected_accept);
    EXPECT_EQ(sent["user-agent"], kUserAgent);
    for (const auto& [name, value] : c.page) {
      std::string lower(name);
      // The echoed names are in lower case, so "X-Token" is looked up as "x-token". The cast to
      // unsigned char matters because tolower is undefined for negative values.
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_EQ(sent[lower], value);
    }
  }
  // A page's header cannot add lines of its own.
  auto options = service_->options();
  // Written out as it is, CR LF would end this header and make "Injected: yes" a header of its
  // own, so the whole value is refused.
  options.headers = {{"X-Evil", "a\r\nInjected: yes"}};
  EXPECT_EQ(error_of(soup_http_client()->get("https://updates.test/echo", options, "*/*", {}, kNotCancelled)),
            "invalid header value for `X-Evil`");
  options.headers = {{"Bad Name", "x"}};
  EXPECT_EQ(error_of(soup_http_client()->get("https://updates.test/echo", options, "*/*", {}, kNotCancelled)),
            "invalid header name `Bad Name`");
}

TEST_F(Https, ThePagesProxyCarriesTheRequest) {
  // Asks the server directly, without the proxy, so counting does not add a tunnel. A failed
  // request gives -1, and two failures cannot pass the check below, as -1 is not -1 + 1.
  const auto tunnels = [] {
    std::string body;
    auto head = soup_http_client()->get("https://updates.test/tunnels", service_->options(), "*/*",
                         {nullptr,
                          [&](std::span<const std::uint8_t> chunk) -> Result<void> {
                            body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
                            return {};
                          }},
                         kNotCancelled);
    return head ? std::stoi(body) : -1;
  };
  const int before = tunnels();
  auto request = check("https://updates.test/none");
  request.options.proxy = service_->proxy_url();
  auto result = check_for_update(*soup_http_client(), request, kNotCancelled);
  ASSERT_TRUE(result) << result.error();
  // Exactly one more tunnel: the request went through the proxy and did not fall back to a direct
  // connection.
  EXPECT_EQ(tunnels(), before + 1);
  // Certificates are still checked through the tunnel.
  request.options.test_ca_file = service_->other_ca().string();
  // The same proxied request with the wrong CA must fail on the certificate.
  EXPECT_EQ(error_of(check_for_update(*soup_http_client(), request, kNotCancelled)).rfind("update request failed: certificate problem", 0), 0u);
}

// Any host may be the proxy, this computer's too (a local relay in front of a corporate
// proxy): what it carries is checked by TLS and the signature, so only its scheme is.
TEST(Proxy, NetworkProxiesOnAnyHost) {
  constexpr const char* kScheme = "the scheme must be http, https, socks, socks4, socks4a or socks5";
  const struct {
    const char* url;
    const char* error;  // null: accepted
  } cases[] = {
      {"http://proxy.example:3128", nullptr},
      {"https://proxy.example", nullptr},
      {"socks5://10.1.2.3:1080", nullptr},
      {"socks://[2001:db8::1]:1080", nullptr},
      {"http://127.0.0.1:3128", nullptr},
      {"http://[::1]:3128", nullptr},
      {"http://localhost:3128", nullptr},
      {"socks5://0.0.0.0:9050", nullptr},
      {"ftp://proxy.example", kScheme},
      {"file:///etc/passwd", kScheme},
      {"proxy.example:3128", kScheme},
      {"http://", "no host"},
  };
  for (const auto& c : cases) {
    const auto expected = c.error ? "invalid proxy URL \"" + std::string(c.url) + "\": " + c.error : "<ok>";
    EXPECT_EQ(error_of(check_proxy(c.url)), expected) << c.url;
  }
}

// The proxy rule also holds when a request is made, not just when check_proxy is called. The
// message comes through without the "update request failed: " prefix that transfer errors carry.
TEST_F(Https, ARefusedProxyNeverConnects) {
  auto request = check("https://updates.test/none");
  request.options.proxy = "gopher://proxy.example:70";
  EXPECT_EQ(error_of(check_for_update(*soup_http_client(), request, kNotCancelled)),
            "invalid proxy URL \"gopher://proxy.example:70\": the scheme must be http, https, socks, socks4, socks4a or socks5");
}

// Stores download events in the JSON form the page gets. The callbacks hold a pointer to this
// object, so it must stay in place and outlive the download.
struct Recorder {
  std::vector<Json> events;
  DownloadObserver observer() {
    return {[this](auto length) { events.push_back(started_event(length)); },
            [this](auto n) { events.push_back(progress_event(n)); }, [this] { events.push_back(finished_event()); }};
  }
};

TEST_F(Https, DownloadsReportEventsInOrderAndKeepVerifiedBytes) {
  std::string archive(300000, '\0');
  // Neighbouring bytes differ, so lost or swapped chunks would show in the comparison. Byte 1 is
  // 7919 >> 5 = 247; byte 2 is 15838 >> 5 = 494, of which the cast keeps the low eight bits, 238.
  for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<char>(i * 7919 >> 5);
  write_file(service_->root() / "archive.bin", archive);
  write_file(service_->root() / "empty.bin", "");
  TempDir tmp;
  // Every case runs with both kinds of signature that the helper can make.
  for (bool legacy : {false, true}) {
    const auto sig = updater_test::minisign_sign(service_->root() / "archive.bin", keys_->path(), "release", legacy);
    const auto empty_sig = updater_test::minisign_sign(service_->root() / "empty.bin", keys_->path(), "release", legacy);
    // The signature vouches for the bytes, so plain http may carry them too.
    const struct {
      std::string url;
      bool http2;
      std::string signature;
      Json content_length;
      std::size_t size;
    } cases[] = {
        {"https://updates.test/files/archive.bin", false, sig, archive.size(), archive.size()},
        {"https://updates.test/chunked/archive.bin", false, sig, nullptr, archive.size()},
        {"https://updates.test/files/archive.bin", true, sig, archive.size(), archive.size()},
        {"https://updates.test/files/empty.bin", false, empty_sig, 0, 0},
        {service_->plain_url("files/archive.bin"), false, sig, archive.size(), archive.size()},
        {"https://updates.test/redirect?to=" + service_->plain_url("chunked/archive.bin"), false, sig, nullptr,
         archive.size()},
    };
    // Each case covers one way for the bytes to arrive. A chunked response announces no size, so
    // Started carries a null contentLength although the same 300000 bytes follow.
    for (const auto& c : cases) {
      Recorder rec;
      auto file = download_verified(*soup_http_client(), c.url, service_->options(c.http2), verifier_for(c.signature), tmp.path(),
                                    rec.observer(), kNotCancelled);
      ASSERT_TRUE(file) << c.url << ": " << file.error();
      EXPECT_EQ(file->size(), c.size);
      // front() and back() are undefined on an empty vector, so this has to stop the test first.
      ASSERT_FALSE(rec.events.empty());
      EXPECT_EQ(rec.events.back(), finished_event());
      std::size_t total = 0;
      if (c.size == 0) {
        EXPECT_EQ(rec.events.size(), 1u) << "an empty body sends only Finished";
      } else {
        EXPECT_EQ(rec.events.front(), Json({{"event", "Started"}, {"data", {{"contentLength", c.content_length}}}}))
            << c.url;
        // Skips the first and last events, which are Started and Finished. Everything between must
        // be Progress, and the chunk lengths must add up to the full size, 300000 for archive.bin.
        for (std::size_t i = 1; i + 1 < rec.events.size(); ++i) {
          EXPECT_EQ(rec.events[i]["event"], "Progress");
          total += rec.events[i]["data"]["chunkLength"].get<std::size_t>();
        }
        EXPECT_EQ(total, c.size);
      }
      std::string kept(file->size(), '\0');
      // pread reads from offset 0 whatever the file position is after writing. For the empty file
      // it returns 0, which equals the expected size.
      ASSERT_EQ(pread(file->fd(), kept.data(), kept.size(), 0), static_cast<ssize_t>(kept.size()));
      EXPECT_TRUE(kept == archive || c.size == 0);
    }
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << "the download file has no name";
  }
}

TEST_F(Https, DownloadFailuresKeepNothing) {
  write_file(service_->root() / "good.bin", std::string(5000, 'g'));
  // Same length as good.bin, 5000 bytes, with just the last one changed. No size check can notice
  // it, and the signature can fail only after the whole body has been read.
  write_file(service_->root() / "tampered.bin", std::string(4999, 'g') + "x");
  const auto good_sig = updater_test::minisign_sign(service_->root() / "good.bin", keys_->path(), "release", false);
  // Signs the same file as good_sig, so the key is the only difference between the two signatures.
  const auto other_sig = updater_test::minisign_sign(service_->root() / "good.bin", keys_->path(), "other", false);
  const struct {
    std::string url;
    bool http2;
    std::string signature;
    std::string error;
  } cases[] = {
      {"https://updates.test/files/tampered.bin", false, good_sig, "signature verification failed"},
      {service_->plain_url("files/tampered.bin"), false, good_sig, "signature verification failed"},
      {"https://updates.test/status/404", false, good_sig, "Download request failed with status: 404 Not Found"},
      {"https://updates.test/reason", false, good_sig, "Download request failed with status: 404 Gone Fishing"},
      // HTTP/2 has no reason phrase: the registered one stands in.
      {"https://updates.test/status/404", true, good_sig, "Download request failed with status: 404 Not Found"},
      {"https://updates.test/status/599", false, good_sig, "Download request failed with status: 599 unknown"},
      {"https://updates.test/redirect?to=ftp://updates.test/good.bin", false, good_sig,
       "update request failed: refused a redirect to a URL that is not http or https: ftp://updates.test/good.bin"},
      {"file:///etc/passwd", false, good_sig, "update request failed: only http and https URLs are allowed, not file:///etc/passwd"},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    Recorder rec;
    auto file = download_verified(*soup_http_client(), c.url, service_->options(c.http2), verifier_for(c.signature), tmp.path(),
                                  rec.observer(), kNotCancelled);
    ASSERT_FALSE(file) << c.url;
    // Messages are compared in full, so a status error must carry the exact code and reason
    // phrase.
    EXPECT_EQ(file.error(), c.error) << c.url;
  }
  // Another key's signature is refused before anything is fetched.
  auto key = decode_public_key(*pubkey_);
  EXPECT_EQ(error_of(StreamVerifier::create(*key, *decode_signature(other_sig))).rfind("the update was signed with another key", 0), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST_F(Https, CancelStopsADownloadInFlight) {
  write_file(service_->root() / "never.bin", "x");
  // The verifier needs a well-formed signature to be created. The download is cancelled before
  // this signature could be checked against the body.
  const auto sig = updater_test::minisign_sign(service_->root() / "never.bin", keys_->path(), "release", false);
  std::atomic<bool> cancel{false};
  std::atomic<int> chunks{0};
  TempDir tmp;
  // Lets the waiting loop below end if the download fails early; without it the loop would wait
  // forever for a third chunk.
  std::atomic<bool> finished{false};
  // Starts as an error, so a download that never stored a result cannot look like a success. The
  // downloader thread writes it and this thread reads it after join(), which is why it needs no
  // lock.
  Result<TempFile> result = std::unexpected(std::string("not run"));
  // The slow body claims a GiB: past the download cap, which this test is not about.
  auto endless = service_->options();
  // 1 << 31 is 2147483648 bytes, twice the GiB that the slow body claims.
  endless.max_body = std::uint64_t{1} << 31;
  std::thread downloader([&] {
    DownloadObserver observer{nullptr, [&](std::size_t) { ++chunks; }, nullptr};
    result = download_verified(*soup_http_client(), "https://updates.test/slow", endless, verifier_for(sig), tmp.path(), observer, cancel);
    finished = true;
  });
  while (chunks.load() < 3 && !finished.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Set after at least three chunks, so the cancel meets a running transfer and not one that has
  // yet to start.
  cancel = true;
  downloader.join();
  EXPECT_EQ(error_of(result), kCancelled);

  // The page's timeout ends a request the same way.
  auto options = endless;
  // Copied from endless, so the raised size cap still applies and the timeout is what ends the
  // request.
  options.timeout = std::chrono::milliseconds(300);
  auto timed_out = soup_http_client()->get("https://updates.test/slow", options, "*/*", {}, kNotCancelled);
  EXPECT_EQ(error_of(timed_out), "update request failed: Operation timed out after 300 milliseconds");
}

TEST_F(Https, TheNetworkCannotMakeUsReadWithoutEnd) {
  // One byte over the limit: 1048577 against 1048576.
  write_file(service_->root() / "big.json", std::string((1 << 20) + 1, ' '));
  // JSON allows leading spaces, so padding brings a valid manifest close to the limit. The object
  // is well under the 300 bytes left for it. Its version equals the current one, so the check
  // succeeds without an update.
  write_file(service_->root() / "fits.json", std::string((1 << 20) - 300, ' ') +
                                                 Json{{"version", "0.1.4"}, {"url", "https://updates.test/a"}, {"signature", "c2ln"}}.dump());
  // A manifest is read up to 1 MiB, whether its size is announced or not.
  for (const char* route : {"files", "chunked"}) {
    auto big = check_for_update(*soup_http_client(), check("https://updates.test/" + std::string(route) + "/big.json"), kNotCancelled);
    // With "files" the announced size is already too large; with "chunked" the excess shows only
    // by counting bytes as they arrive.
    EXPECT_EQ(error_of(big), "update request failed: the response is larger than 1048576 bytes") << route;
    auto fits = check_for_update(*soup_http_client(), check("https://updates.test/" + std::string(route) + "/fits.json"), kNotCancelled);
    EXPECT_EQ(error_of(fits), "<ok>") << route;
  }
  // A download announcing more than the cap is refused before its first byte.
  write_file(service_->root() / "never.bin", "x");
  const auto sig = updater_test::minisign_sign(service_->root() / "never.bin", keys_->path(), "release", false);
  TempDir tmp;
  Recorder rec;
  // Uses the default options, whose cap is kMaxDownloadBytes, and the slow route claims more than
  // that. The empty event list below shows that the page was not even told of a start.
  auto huge = download_verified(*soup_http_client(), "https://updates.test/slow", service_->options(), verifier_for(sig), tmp.path(),
                                rec.observer(), kNotCancelled);
  EXPECT_EQ(error_of(huge), "update request failed: the response is larger than " + std::to_string(kMaxDownloadBytes) + " bytes");
  EXPECT_TRUE(rec.events.empty());
  // A body that keeps trickling in under the low-speed limit is ended (here 20 KB/s against
  // 100 KB/s over one second).
  auto slow = service_->options();
  // Raised above the claimed GiB, or the size cap would refuse the response before its speed could
  // be measured.
  slow.max_body = std::uint64_t{1} << 31;
  // The pair is a rate in bytes per second and the time over which the transfer may stay below it.
  slow.low_speed = {100000, std::chrono::seconds(1)};
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(soup_http_client()->get("https://updates.test/slow", slow, "*/*", {}, kNotCancelled)),
            "update request failed: the transfer was slower than 100000 bytes per second for 1 seconds");
  // At 20 KB/s a GiB would take more than fourteen hours, so ending within ten seconds shows that
  // the limit stopped it.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
}

}  // namespace
}  // namespace shell::updater
