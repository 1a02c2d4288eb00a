/*
 * Decodes minisign keys and signatures from their Base64 texts and checks a body against them
 * without holding it in memory. The decoders check line count, prefixes and exact sizes before
 * copying fields out at fixed offsets. StreamVerifier::create compares key ids and starts the hash
 * that the signature's kind needs, update feeds it, and finish does the Ed25519 check followed by
 * the one over the trusted comment. verify_file drives the same verifier from a file descriptor.
 * Nothing about a body is established until finish has returned success.
 */
#include "updater/minisign.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "updater/utf8.hpp"

namespace shell::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::string_view kSignatureUndecodable =
    "the update signature could not be decoded: it must be the Base64 text of the \".sig\" file the bundler produced";
constexpr std::string_view kVerificationFailed = "signature verification failed";
constexpr std::string_view kKeyUndecodable =
    "the updater public key could not be decoded: it must be the Base64 text of a minisign public key file";

// sodium_init may be called repeatedly, so each decode can make sure of it. The variant wants the
// standard alphabet with padding, and no characters are set to be skipped, so a space or line
// break inside the text makes decoding fail.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (sodium_init() < 0) return std::nullopt;
  // Room for the largest possible result: 56 characters give 56 / 4 * 3 + 3 = 45 bytes, enough for
  // the 42 of a key line. The real length is set after decoding.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  // Because an end pointer is passed, libsodium reports where it stopped and does not fail on
  // leftover characters. The comparison with the end of the text is what rejects them.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

// Base64 text -> UTF-8 text, or no value.
std::optional<std::string> decode_text(std::string_view base64_text) {
  auto bytes = base64_decode(base64_text);
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  if (!is_utf8(text)) return std::nullopt;
  return text;
}

// Lines without their "\n" or "\r\n"; a final line break adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    // Without a line break nl is npos and substr takes the rest. "a\r\nb\n" gives "a" and "b",
    // while "a\n\n" gives "a" and an empty line, which counts towards the callers' line checks.
    auto line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

struct Algorithm {
  std::string_view tag;
  SignatureAlgorithm algorithm;
};
// The tags differ only in the case of the second letter, so they must be compared exactly.
constexpr Algorithm kAlgorithms[] = {{"ED", SignatureAlgorithm::prehashed}, {"Ed", SignatureAlgorithm::legacy}};

// Rebuilds what the global signature covers: the 64 signature bytes followed by the comment's
// text. This ties the comment to this very signature, so a comment taken from another release
// fails.
Result<void> check_global(const PublicKey& key, const Signature& sig) {
  std::vector<std::uint8_t> signed_part(sig.signature.begin(), sig.signature.end());
  signed_part.insert(signed_part.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_part.data(), signed_part.size(),
                                  key.key.data()) != 0)
    return std::unexpected(std::string("the signature's trusted comment failed verification"));
  return {};
}

// The body is checked first, so a changed file is reported as a failed signature and not as a bad
// comment. Both checks must pass.
Result<void> check_signature(const PublicKey& key, const Signature& sig, const std::uint8_t* message, std::size_t size) {
  if (crypto_sign_verify_detached(sig.signature.data(), message, size, key.key.data()) != 0)
    return std::unexpected(std::string(kVerificationFailed));
  return check_global(key, sig);
}

// Ed25519 verification (RFC 8032) of a message that was hashed as it streamed past:
// hram = SHA-512(R || A || M) finished by the caller. Holds when R == [S]B - [h]A, with S
// canonical, which is what crypto_sign_verify_detached checks over the whole message. Only
// the exported group operations are used; they also refuse a public key of small order or
// outside the prime-order subgroup, which a key made by minisign never is.
Result<void> check_streamed_ed25519(const PublicKey& key, const Signature& sig,
                                    const std::array<std::uint8_t, crypto_hash_sha512_BYTES>& hram) {
  const auto failed = [] { return std::unexpected(std::string(kVerificationFailed)); };
  // The 64 signature bytes are two halves: the point R in bytes 0 to 31 and the scalar S in bytes
  // 32 to 63.
  const std::uint8_t* r = sig.signature.data();
  const std::uint8_t* s = sig.signature.data() + 32;
  // S < L: reducing it must leave it unchanged.
  std::array<std::uint8_t, crypto_core_ed25519_NONREDUCEDSCALARBYTES> wide{};
  // The reduction takes 64 bytes, so S is extended with zeros, which keeps its little-endian
  // value. An S of L + 5 would reduce to 5, differ from the original and be refused. Otherwise a
  // second form of the same signature would also satisfy the equation.
  std::memcpy(wide.data(), s, 32);
  std::array<std::uint8_t, crypto_core_ed25519_SCALARBYTES> reduced{};
  crypto_core_ed25519_scalar_reduce(reduced.data(), wide.data());
  if (sodium_memcmp(reduced.data(), s, 32) != 0) return failed();

  std::array<std::uint8_t, crypto_core_ed25519_SCALARBYTES> h{};
  // The 64-byte hash is brought below the group order L to become the scalar h.
  crypto_core_ed25519_scalar_reduce(h.data(), hram.data());
  std::array<std::uint8_t, crypto_core_ed25519_BYTES> sb{}, ha{}, expected_r{};
  // The noclamp calls are needed because clamping would change bits of S and h and break the
  // equation. A non-zero result, as for a zero scalar, counts as a failed verification.
  if (crypto_scalarmult_ed25519_base_noclamp(sb.data(), s) != 0) return failed();
  if (crypto_scalarmult_ed25519_noclamp(ha.data(), h.data(), key.key.data()) != 0) return failed();
  if (crypto_core_ed25519_sub(expected_r.data(), sb.data(), ha.data()) != 0) return failed();
  // Recomputes R as [S]B - [h]A and compares the encoded bytes with the R in the signature; zero
  // means equal.
  if (crypto_verify_32(expected_r.data(), r) != 0) return failed();
  return check_global(key, sig);
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  // Stored little-endian; minisign prints the 64-bit number.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Walks from the last byte to the first, high half of each byte before the low one. The bytes EF
  // CD AB 89 67 45 23 01 print as 0123456789ABCDEF.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += kHex[*it >> 4];
    out += kHex[*it & 0xF];
  }
  return out;
}

// Beyond its prefix, the comment line is not looked at. A final line break is accepted, but a
// further empty line makes three lines and is refused.
Result<PublicKey> decode_public_key(std::string_view base64_text) {
  auto text = decode_text(base64_text);
  if (!text) return std::unexpected(std::string(kKeyUndecodable));
  const auto lines = lines_of(*text);
  const auto invalid = [](std::string_view why) { return std::unexpected("invalid updater public key: " + std::string(why)); };
  if (lines.size() != 2) return invalid("expected a comment line and a key line");
  if (!starts_with(lines[0], kUntrusted)) return invalid("the first line must start with \"untrusted comment: \"");
  auto raw = base64_decode(lines[1]);
  // 42 is 2 bytes of algorithm, 8 of key id and 32 of key. The exact size must be settled before
  // the copies below read at offsets 2 and 10.
  if (!raw || raw->size() != 42) return invalid("the key line is not the Base64 of 42 bytes");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return invalid("unsupported key algorithm");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<std::string> signature_text(std::string_view base64_text) {
  auto text = decode_text(base64_text);
  if (!text) return std::unexpected(std::string(kSignatureUndecodable));
  return std::move(*text);
}

Result<Signature> decode_signature(std::string_view base64_text) {
  auto text = signature_text(base64_text);
  if (!text) return std::unexpected(text.error());
  return parse_signature(*text);
}

// Needs exactly four lines: comment, signature, trusted comment, global signature. The result owns
// its data, so the text may go away afterwards.
Result<Signature> parse_signature(std::string_view text) {
  const auto lines = lines_of(text);
  const auto invalid = [](std::string_view why) { return std::unexpected("invalid update signature: " + std::string(why)); };
  if (lines.size() != 4) return invalid("expected four lines");
  if (!starts_with(lines[0], kUntrusted)) return invalid("the first line must start with \"untrusted comment: \"");
  if (!starts_with(lines[2], kTrusted)) return invalid("the third line must start with \"trusted comment: \"");
  auto raw = base64_decode(lines[1]);
  // 74 is 2 bytes of algorithm, 8 of key id and 64 of signature, which gives the offsets 2 and 10
  // used below.
  if (!raw || raw->size() != 74) return invalid("the signature line is not the Base64 of 74 bytes");
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return invalid("the global signature line is not the Base64 of 64 bytes");
  Signature sig;
  const std::string_view tag(reinterpret_cast<const char*>(raw->data()), 2);
  const Algorithm* alg = nullptr;
  for (const auto& a : kAlgorithms)
    if (a.tag == tag) alg = &a;
  if (!alg) return invalid("unsupported signature algorithm");
  sig.algorithm = alg->algorithm;
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // The prefix is left out because the global signature covers just the text after it. lines_of
  // has also removed a "\r" at the end, so that byte is not part of the checked text.
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

struct StreamVerifier::State {
  PublicKey key;
  Signature signature;
  // One of the two, by the signature's kind (both are small; over-aligned, so allocated with
  // aligned new).
  crypto_generichash_state blake2b;  // pre-hashed: BLAKE2b-512 of the file
  crypto_hash_sha512_state sha512;   // legacy: SHA-512 of R || A || the file
};

// These members are defined here because unique_ptr needs the complete State to destroy it, and
// the header only declares that type. A moved-from verifier has a null state_, so it may only be
// assigned to or destroyed.
StreamVerifier::StreamVerifier(std::unique_ptr<State> state) : state_(std::move(state)) {}
StreamVerifier::StreamVerifier(StreamVerifier&&) noexcept = default;
StreamVerifier& StreamVerifier::operator=(StreamVerifier&&) noexcept = default;
StreamVerifier::~StreamVerifier() = default;

Result<StreamVerifier> StreamVerifier::create(const PublicKey& key, Signature signature) {
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium could not be initialised"));
  // Key ids merely name the key, and a match proves nothing by itself. Comparing them early gives
  // a clear message for a wrong key before any of the body is hashed.
  if (signature.key_id != key.key_id)
    return std::unexpected("the update was signed with another key (key id " + key_id_text(signature.key_id) +
                           ", the updater's key id is " + key_id_text(key.key_id) + ")");
  // The signature is moved into the state, so the code below reads state->signature and not the
  // parameter.
  auto state = std::make_unique<State>(State{key, std::move(signature), {}, {}});
  if (state->signature.algorithm == SignatureAlgorithm::prehashed) {
    crypto_generichash_init(&state->blake2b, nullptr, 0, crypto_generichash_BYTES_MAX);
  } else {
    crypto_hash_sha512_init(&state->sha512);
    // R and A must enter the hash before the first byte of the file, since finish expects
    // SHA-512(R || A || file). These 64 bytes are why the signature has to be known before the
    // body streams.
    crypto_hash_sha512_update(&state->sha512, state->signature.signature.data(), 32);  // R
    crypto_hash_sha512_update(&state->sha512, state->key.key.data(), state->key.key.size());  // A
  }
  return StreamVerifier(std::move(state));
}

SignatureAlgorithm StreamVerifier::algorithm() const { return state_->signature.algorithm; }

// How the body is cut into chunks does not affect the result, but their order does. Bytes passed
// here are still unverified.
void StreamVerifier::update(std::span<const std::uint8_t> chunk) {
  if (state_->signature.algorithm == SignatureAlgorithm::prehashed)
    crypto_generichash_update(&state_->blake2b, chunk.data(), chunk.size());
  else
    crypto_hash_sha512_update(&state_->sha512, chunk.data(), chunk.size());
}

// Finalising ends the hash state, so this is called once and no update may follow. For the
// pre-hashed kind the signed message is the 64-byte digest itself, so libsodium's ordinary call
// can check it. For the legacy kind the file is no longer at hand, and the streamed hash goes
// through the group arithmetic.
Result<void> StreamVerifier::finish() {
  auto& s = *state_;
  if (s.signature.algorithm == SignatureAlgorithm::prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&s.blake2b, digest.data(), digest.size());
    return check_signature(s.key, s.signature, digest.data(), digest.size());
  }
  std::array<std::uint8_t, crypto_hash_sha512_BYTES> hram{};
  crypto_hash_sha512_final(&s.sha512, hram.data());
  return check_streamed_ed25519(s.key, s.signature, hram);
}

Result<void> verify_file(const PublicKey& key, const Signature& signature, int fd) {
  auto verifier = StreamVerifier::create(key, signature);
  if (!verifier) return std::unexpected(verifier.error());
  std::vector<std::uint8_t> block(1 << 20);
  // pread takes its own offset, so reading starts at byte 0 wherever the descriptor stands and
  // leaves its position unchanged. The descriptor must be seekable; a pipe gives the read error.
  for (off_t at = 0;;) {
    const auto n = pread(fd, block.data(), block.size(), at);
    // An interrupted read is retried at the same offset. A short read is fine too, because the
    // offset grows by the bytes actually read: 2.5 MiB in full blocks moves it to 1, 2 and 2.5
    // MiB, and the next read returns 0. An empty file goes straight to finish.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::string("cannot read the downloaded file: ") + std::strerror(errno));
    if (n == 0) break;
    verifier->update({block.data(), static_cast<std::size_t>(n)});
    at += n;
  }
  return verifier->finish();
}

}  // namespace shell::updater
