/*
 * Makes short-lived certificates with openssl, starts a Node server with them and reads from its
 * output which ports it listens on. The constructor runs all this through start(), where a failed
 * ASSERT just returns, so the object exists even then and users must ask running() first.
 * options() then combines the CA file and a port into what a request needs.
 */
#include "https_service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <vector>

namespace updater_test {
namespace {

void make_ca(const std::filesystem::path& dir, const std::string& name) {
  ASSERT_EQ(run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", (dir / (name + ".key")).string(), "-out", (dir / (name + ".pem")).string(), "-days", "2",
                 "-subj", "/CN=Updater Test " + name}),
            0);
}

}  // namespace

// root_ is built from dir_, so dir_ must stay declared before it in the class.
HttpsService::HttpsService() : root_(dir_ / "root") {
  std::filesystem::create_directory(root_);
  start();
}

void HttpsService::start() {
  const auto& d = dir_.path();
  make_ca(d, "ca");
  make_ca(d, "other-ca");
  ASSERT_EQ(run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", (d / "server.key").string(), "-out", (d / "server.pem").string(), "-days", "2", "-subj",
                 "/CN=updates.test", "-CA", (d / "ca.pem").string(), "-CAkey", (d / "ca.key").string(), "-addext",
                 "subjectAltName=DNS:updates.test", "-addext", "basicConstraints=critical,CA:FALSE"}),
            0);

  server_.emplace(std::vector<std::string>{"node", UPDATER_TEST_SERVER, "--cert", (d / "server.pem").string(), "--key",
                                           (d / "server.key").string(), "--root", root_.string()});
  // It prints "h1 <port>", "h2 <port>", "plain <port>" and "proxy <port>" once it listens.
  std::string text;
  // The proxy line comes last and ends the loop. If output stops earlier, the missing ports stay 0
  // and running() is false.
  while (auto line = server_->read_line(std::chrono::seconds(30))) {
    text += *line + "\n";
    std::istringstream words(*line);
    std::string kind;
    int port = 0;
    words >> kind >> port;
    (kind == "h1" ? h1_port_ : kind == "h2" ? h2_port_ : kind == "plain" ? plain_port_ : proxy_port_) = port;
    if (kind == "proxy") break;
  }
  ASSERT_TRUE(running()) << "the HTTPS test service did not start: " << text;
}

shell::updater::RequestOptions HttpsService::options(bool http2) const {
  shell::updater::RequestOptions o;
  o.test_ca_file = (dir_ / "ca.pem").string();
  // The connection goes to loopback while the URL, and so the name checked in the certificate,
  // stays updates.test.
  o.test_connect_to = {"updates.test:443:127.0.0.1:" + std::to_string(http2 ? h2_port_ : h1_port_)};
  return o;
}

}  // namespace updater_test
