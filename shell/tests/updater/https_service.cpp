#include "https_service.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <vector>

extern char** environ;

namespace updater_test {
namespace {

void make_ca(const std::filesystem::path& dir, const std::string& name) {
  ASSERT_EQ(run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                 "-keyout", (dir / (name + ".key")).string(), "-out", (dir / (name + ".pem")).string(), "-days", "2",
                 "-subj", "/CN=Updater Test " + name}),
            0);
}

}  // namespace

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

  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  std::vector<std::string> argv{"node", UPDATER_TEST_SERVER, "--cert", (d / "server.pem").string(), "--key",
                                (d / "server.key").string(), "--root", root_.string()};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const int rc = posix_spawnp(&pid_, "node", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) pid_ = -1;
  std::string text;
  char buf[256];
  for (ssize_t n; text.find("proxy ") == std::string::npos || text.back() != '\n';) {
    n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  close(out[0]);
  std::istringstream lines(text);
  for (std::string kind; lines >> kind;) lines >> (kind == "h1" ? h1_port_ : kind == "h2" ? h2_port_ : proxy_port_);
  ASSERT_TRUE(running()) << "the HTTPS test service did not start: " << text;
}

HttpsService::~HttpsService() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

shell::updater::RequestOptions HttpsService::options(bool http2) const {
  shell::updater::RequestOptions o;
  o.test_ca_file = (dir_ / "ca.pem").string();
  o.test_connect_to = {"updates.test:443:127.0.0.1:" + std::to_string(http2 ? h2_port_ : h1_port_)};
  return o;
}

}  // namespace updater_test
