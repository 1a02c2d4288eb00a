#pragma once
// minisign signatures (Ed25519) checked with libsodium.
//
// The updater's key and each release's signature arrive as the Base64 (standard alphabet) of
// the minisign file texts:
//   public key:  "untrusted comment: ...\n" Base64("Ed" | key id[8] | Ed25519 key[32])
//   signature:   "untrusted comment: ...\n" Base64(alg[2] | key id[8] | signature[64])
//                "trusted comment: ...\n"   Base64(global signature[64])
// alg "ED" signs the BLAKE2b-512 hash of the file, the legacy "Ed" signs the file itself.
// Both are checked in one pass as the body streams past, never from a copy in memory: the
// legacy kind's Ed25519 check needs only SHA-512(R || A || file), which streams, and the
// group arithmetic after it (libsodium has no streaming call for it, but exports the
// operations). The global signature covers signature[64] followed by the trusted comment.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "shell/ipc.hpp"

namespace shell::updater {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class SignatureAlgorithm { prehashed, legacy };

struct Signature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::prehashed;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

Result<PublicKey> decode_public_key(std::string_view base64_text);
Result<Signature> decode_signature(std::string_view base64_text);
// The two steps of decode_signature: the ".minisig" file's text from its Base64, and the
// signature from that text.
Result<std::string> signature_text(std::string_view base64_text);
Result<Signature> parse_signature(std::string_view text);

// The key id as a 64-bit number in 16 upper-case hex digits (minisign prints the same
// number without leading zeros).
std::string key_id_text(const KeyId& id);

// Checks one body as it streams past: feed every chunk in order to update(), then call
// finish() once. Key ids are compared when the verifier is made.
class StreamVerifier {
 public:
  static Result<StreamVerifier> create(const PublicKey& key, Signature signature);
  StreamVerifier(StreamVerifier&&) noexcept;
  StreamVerifier& operator=(StreamVerifier&&) noexcept;
  ~StreamVerifier();

  void update(std::span<const std::uint8_t> chunk);
  Result<void> finish();
  SignatureAlgorithm algorithm() const;

 private:
  struct State;
  explicit StreamVerifier(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The whole file behind fd, read from its start.
Result<void> verify_file(const PublicKey& key, const Signature& signature, int fd);

}  // namespace shell::updater
