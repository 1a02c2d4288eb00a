#pragma once
// What the root helper reads on its standard input: the release's ".minisig" text (its four
// lines), then the file it signs, to the end. The file is copied into root's staging directory
// and verified as it streams past, with the bundle's own key: nothing the caller says about it
// is believed, only bytes that verify.

#include <cstdint>
#include <string>

#include "shell/ipc.hpp"
#include "linux/updater/unique_fd.hpp"
#include "updater/http_client.hpp"
#include "updater/minisign.hpp"
#include "updater/signed_release.hpp"

namespace shell::updater {

// As much as a download may be.
inline constexpr std::uint64_t kMaxInputBytes = kMaxDownloadBytes;

struct ReceivedRelease {
  UniqueFd file;          // the verified copy, open for reading and writing
  SignedRelease release;  // what its trusted comment names
};

// Reads input_fd to its end into dir_fd/name (created; it must not exist). An error when the
// input does not start with a signature, is larger than kMaxInputBytes, does not verify with
// key, or its trusted comment does not name a release; the partial copy is then the caller's
// to remove with its directory.
Result<ReceivedRelease> receive_signed(int input_fd, int dir_fd, const std::string& name, const PublicKey& key);

}  // namespace shell::updater
