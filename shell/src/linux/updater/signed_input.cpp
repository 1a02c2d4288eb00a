/*
 * Splits one input stream into a signature and the file it signs, and copies the file to disk
 * while verifying it. read_head takes the four signature lines and keeps the file bytes that
 * arrived in the same read; receive_signed passes those and then the rest of the stream, in order,
 * to the verifier and the new file. The result is handed out only after the input has ended, the
 * verifier has accepted it and the trusted comment has been parsed. Until then the copy on disk is
 * unverified.
 */
#include "linux/updater/signed_input.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

namespace shell::updater {
namespace {

// A ".minisig" text is about 400 bytes; a long trusted comment stays well below this.
constexpr std::size_t kMaxSignatureBytes = 4096;
constexpr std::size_t kChunk = 1 << 16;
constexpr std::string_view kUntrusted = "untrusted comment: ";

std::unexpected<std::string> read_failed() {
  return std::unexpected("cannot read the update: " + std::string(std::strerror(errno)));
}

// A read interrupted by a signal is repeated, so callers see only data, 0 at the end of the input,
// or a real error with errno set.
ssize_t read_some(int fd, std::uint8_t* buffer, std::size_t size) {
  ssize_t n;
  do n = read(fd, buffer, size);
  while (n < 0 && errno == EINTR);
  return n;
}

// write may take fewer bytes than offered, so the span shrinks by what was written until nothing
// is left.
Result<void> write_all(int fd, std::span<const std::uint8_t> bytes, const std::string& name) {
  while (!bytes.empty()) {
    const ssize_t w = write(fd, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return std::unexpected("cannot write " + name + ": " + std::strerror(errno));
    bytes = bytes.subspan(static_cast<std::size_t>(w));
  }
  return {};
}

// The signature's four lines, and whatever of the file came with them.
struct Head {
  std::string signature;
  std::vector<std::uint8_t> rest;
};

Result<Head> read_head(int fd) {
  const auto refused = [] {
    return std::unexpected(std::string("the update does not start with its signature (the four lines of a .minisig file)"));
  };
  std::vector<std::uint8_t> head;
  std::vector<std::uint8_t> buffer(kChunk);
  // end counts the bytes examined so far, and more input is read only when it reaches head.size().
  // If the first read brings 65536 bytes and the fourth newline is byte 300, the signature is
  // those 300 bytes and the other 65236 go into rest.
  std::size_t lines = 0, end = 0;
  while (lines < 4) {
    if (end == head.size()) {
      // Exactly 4096 bytes examined without a fourth newline end here, before another read; the
      // check at the end of the loop catches a longer text that came in one read.
      if (head.size() >= kMaxSignatureBytes) return refused();
      const ssize_t n = read_some(fd, buffer.data(), buffer.size());
      if (n < 0) return read_failed();
      if (n == 0) return refused();
      head.insert(head.end(), buffer.begin(), buffer.begin() + n);
    }
    // Anything else from its first bytes on is no signature at all (an archive sent alone).
    if (end < kUntrusted.size() && head[end] != kUntrusted[end]) return refused();
    if (head[end++] == '\n') ++lines;
    if (end > kMaxSignatureBytes) return refused();
  }
  return Head{std::string(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(end)),
              std::vector<std::uint8_t>(head.begin() + static_cast<std::ptrdiff_t>(end), head.end())};
}

}  // namespace

Result<ReceivedRelease> receive_signed(int input_fd, int dir_fd, const std::string& name, const PublicKey& key) {
  auto head = read_head(input_fd);
  if (!head) return std::unexpected(head.error());
  auto signature = parse_signature(head->signature);
  if (!signature) return std::unexpected(signature.error());
  // Copied now because the signature is moved into the verifier on the next line, while the
  // comment is needed after the last byte.
  const auto comment = signature->trusted_comment;
  auto verifier = StreamVerifier::create(key, std::move(*signature));
  if (!verifier) return std::unexpected(verifier.error());

  // O_EXCL makes an existing name an error, so the copy never goes into a file that was already
  // there.
  UniqueFd file(openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return std::unexpected("cannot create " + name + ": " + std::strerror(errno));
  std::uint64_t total = 0;
  const auto take = [&](std::span<const std::uint8_t> bytes) -> Result<void> {
    total += bytes.size();
    // Checked before the write, so the chunk that crosses the limit never reaches the disk. The
    // shift by 20 turns bytes into MiB for the message.
    if (total > kMaxInputBytes)
      return std::unexpected("the update is larger than " + std::to_string(kMaxInputBytes >> 20) + " MiB");
    verifier->update(bytes);
    return write_all(file.get(), bytes, name);
  };
  // These bytes came in with the signature and are the start of the signed file, so they must go
  // in before anything else is read.
  if (auto r = take(head->rest); !r) return std::unexpected(r.error());
  std::vector<std::uint8_t> buffer(kChunk);
  for (;;) {
    const ssize_t n = read_some(input_fd, buffer.data(), buffer.size());
    if (n < 0) return read_failed();
    if (n == 0) break;
    if (auto r = take(std::span(buffer.data(), static_cast<std::size_t>(n))); !r) return std::unexpected(r.error());
  }
  // The comment is parsed only after this succeeds, so a release name from an unverified input
  // never gets out.
  if (auto r = verifier->finish(); !r) return std::unexpected(r.error());
  auto release = parse_trusted_comment(comment);
  if (!release) return std::unexpected(release.error());
  // The file's offset is at the end of the copy after the writes; a reader must seek back or use
  // positioned reads.
  return ReceivedRelease{std::move(file), std::move(*release)};
}

}  // namespace shell::updater
