#pragma once
// A real HTTPS update service on 127.0.0.1 for the tests (https_server.mjs under Node), with
// a CA made by openssl for this run. Requests to https://updates.test/ reach it through the
// HTTP client's test hooks.

#include <filesystem>
#include <optional>
#include <string>

#include "support.hpp"
#include "testing/process.hpp"
#include "updater/http_client.hpp"

namespace updater_test {

class HttpsService {
 public:
  HttpsService();  // fails the current test (ASSERT) when the service cannot start
  HttpsService(const HttpsService&) = delete;
  HttpsService& operator=(const HttpsService&) = delete;

  bool running() const {
    return server_ && server_->started() && h1_port_ > 0 && h2_port_ > 0 && plain_port_ > 0 && proxy_port_ > 0;
  }
  // Files served under /files/<name> and /chunked/<name>.
  const std::filesystem::path& root() const { return root_; }

  // Trusting this run's CA; updates.test reaches the HTTP/1.1 or the HTTP/2 server.
  shell::updater::RequestOptions options(bool http2 = false) const;
  // A CA that did not sign the server's certificate.
  std::filesystem::path other_ca() const { return dir_ / "other-ca.pem"; }
  // The server's port for a connect-to entry of another host name.
  int h1_port() const { return h1_port_; }
  // "http://127.0.0.1:<port>/<path>": the same routes over plain HTTP.
  std::string plain_url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(plain_port_) + "/" + path;
  }
  // "http://127.0.0.1:<port>": a proxy that tunnels to loopback; /tunnels counts its tunnels.
  std::string proxy_url() const { return "http://127.0.0.1:" + std::to_string(proxy_port_); }

 private:
  void start();
  TempDir dir_;
  std::filesystem::path root_;
  std::optional<testing_support::Process> server_;
  int h1_port_ = 0;
  int h2_port_ = 0;
  int plain_port_ = 0;
  int proxy_port_ = 0;
};

}  // namespace updater_test
