#include "linux/updater/helper_input.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

#include "linux/updater/unique_fd.hpp"

namespace shell::updater {
namespace {

// MSG_NOSIGNAL: a helper that ends early must not take the app down with SIGPIPE.
bool send_all(int fd, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

void feed(int to, const VerifiedArchive& archive) noexcept {
  if (!send_all(to, archive.signature)) return;
  std::vector<char> buffer(1 << 16);
  for (off_t at = 0;;) {
    const ssize_t n = pread(archive.fd, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !send_all(to, std::span(buffer.data(), static_cast<std::size_t>(n)))) break;
    at += n;
  }
  shutdown(to, SHUT_WR);
}

}  // namespace

Result<void> with_helper_input(const VerifiedArchive& archive, const std::function<Result<void>(int input_fd)>& run) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return std::unexpected("cannot pass the update to the helper: " + std::string(std::strerror(errno)));
  UniqueFd ours(ends[0]), theirs(ends[1]);
  std::jthread writer([&] { feed(ours.get(), archive); });
  // Once run returns the helper has ended; with its end closed here too (before the writer
  // is joined, on every way out), a write still waiting fails instead of waiting for ever.
  struct CloseFirst {
    UniqueFd& fd;
    ~CloseFirst() { fd.reset(); }
  } close_theirs{theirs};
  return run(theirs.get());
}

}  // namespace shell::updater
