#include "updater/minisign.hpp"

#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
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
constexpr std::string_view kKeyUndecodable =
    "the updater public key could not be decoded: it must be the Base64 text of a minisign public key file";

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (sodium_init() < 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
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
constexpr Algorithm kAlgorithms[] = {{"ED", SignatureAlgorithm::prehashed}, {"Ed", SignatureAlgorithm::legacy}};

// Closes a mapping of a whole file.
class Mapping {
 public:
  static Result<Mapping> of(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return std::unexpected(std::string("cannot read the downloaded file: ") + std::strerror(errno));
    Mapping m;
    m.size_ = static_cast<std::size_t>(st.st_size);
    if (m.size_ == 0) return m;
    void* p = mmap(nullptr, m.size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED) return std::unexpected(std::string("cannot map the downloaded file: ") + std::strerror(errno));
    m.data_ = static_cast<const std::uint8_t*>(p);
    // One front-to-back pass: read ahead, and let the pages go early.
    madvise(p, m.size_, MADV_SEQUENTIAL);
    return m;
  }
  Mapping(Mapping&& o) noexcept : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  Mapping& operator=(Mapping&&) = delete;
  ~Mapping() {
    if (data_) munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  Mapping() = default;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

Result<void> check_global(const PublicKey& key, const Signature& sig) {
  std::vector<std::uint8_t> signed_part(sig.signature.begin(), sig.signature.end());
  signed_part.insert(signed_part.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_part.data(), signed_part.size(),
                                  key.key.data()) != 0)
    return std::unexpected(std::string("the signature's trusted comment failed verification"));
  return {};
}

Result<void> check_signature(const PublicKey& key, const Signature& sig, const std::uint8_t* message, std::size_t size) {
  if (crypto_sign_verify_detached(sig.signature.data(), message, size, key.key.data()) != 0)
    return std::unexpected(std::string("signature verification failed"));
  return check_global(key, sig);
}

}  // namespace

std::string key_id_text(const KeyId& id) {
  // Stored little-endian; minisign prints the 64-bit number.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (auto it = id.rbegin(); it != id.rend(); ++it) {
    out += kHex[*it >> 4];
    out += kHex[*it & 0xF];
  }
  return out;
}

Result<PublicKey> decode_public_key(std::string_view base64_text) {
  auto text = decode_text(base64_text);
  if (!text) return std::unexpected(std::string(kKeyUndecodable));
  const auto lines = lines_of(*text);
  const auto invalid = [](std::string_view why) { return std::unexpected("invalid updater public key: " + std::string(why)); };
  if (lines.size() != 2) return invalid("expected a comment line and a key line");
  if (!starts_with(lines[0], kUntrusted)) return invalid("the first line must start with \"untrusted comment: \"");
  auto raw = base64_decode(lines[1]);
  if (!raw || raw->size() != 42) return invalid("the key line is not the Base64 of 42 bytes");
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return invalid("unsupported key algorithm");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<Signature> decode_signature(std::string_view base64_text) {
  auto text = decode_text(base64_text);
  if (!text) return std::unexpected(std::string(kSignatureUndecodable));
  const auto lines = lines_of(*text);
  const auto invalid = [](std::string_view why) { return std::unexpected("invalid update signature: " + std::string(why)); };
  if (lines.size() != 4) return invalid("expected four lines");
  if (!starts_with(lines[0], kUntrusted)) return invalid("the first line must start with \"untrusted comment: \"");
  if (!starts_with(lines[2], kTrusted)) return invalid("the third line must start with \"trusted comment: \"");
  auto raw = base64_decode(lines[1]);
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
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

struct StreamVerifier::State {
  PublicKey key;
  Signature signature;
  crypto_generichash_state hash;  // over-aligned: allocated with aligned new
};

StreamVerifier::StreamVerifier(std::unique_ptr<State> state) : state_(std::move(state)) {}
StreamVerifier::StreamVerifier(StreamVerifier&&) noexcept = default;
StreamVerifier& StreamVerifier::operator=(StreamVerifier&&) noexcept = default;
StreamVerifier::~StreamVerifier() = default;

Result<StreamVerifier> StreamVerifier::create(const PublicKey& key, Signature signature) {
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium could not be initialised"));
  if (signature.key_id != key.key_id)
    return std::unexpected("the update was signed with another key (key id " + key_id_text(signature.key_id) +
                           ", the updater's key id is " + key_id_text(key.key_id) + ")");
  auto state = std::make_unique<State>(State{key, std::move(signature), {}});
  crypto_generichash_init(&state->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  return StreamVerifier(std::move(state));
}

SignatureAlgorithm StreamVerifier::algorithm() const { return state_->signature.algorithm; }

void StreamVerifier::update(std::span<const std::uint8_t> chunk) {
  if (state_->signature.algorithm == SignatureAlgorithm::prehashed)
    crypto_generichash_update(&state_->hash, chunk.data(), chunk.size());
}

Result<void> StreamVerifier::finish(int fd) {
  const auto& s = *state_;
  if (s.signature.algorithm == SignatureAlgorithm::prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state_->hash, digest.data(), digest.size());
    return check_signature(s.key, s.signature, digest.data(), digest.size());
  }
  auto map = Mapping::of(fd);
  if (!map) return std::unexpected(map.error());
  return check_signature(s.key, s.signature, map->data(), map->size());
}

Result<void> verify_file(const PublicKey& key, const Signature& signature, int fd) {
  auto verifier = StreamVerifier::create(key, signature);
  if (!verifier) return std::unexpected(verifier.error());
  if (verifier->algorithm() == SignatureAlgorithm::prehashed) {
    std::vector<std::uint8_t> block(1 << 20);
    for (off_t at = 0;;) {
      const auto n = pread(fd, block.data(), block.size(), at);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(std::string("cannot read the downloaded file: ") + std::strerror(errno));
      if (n == 0) break;
      verifier->update({block.data(), static_cast<std::size_t>(n)});
      at += n;
    }
  }
  return verifier->finish(fd);
}

}  // namespace shell::updater
