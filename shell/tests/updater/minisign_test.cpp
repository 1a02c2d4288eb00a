// Signatures made by Debian's minisign CLI, checked by the updater's verifier.
#include "updater/minisign.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include <functional>
#include <random>

#include "support.hpp"

namespace shell::updater {
namespace {

using updater_test::base64;
using updater_test::error_of;
using updater_test::read_file;
using updater_test::TempDir;
using updater_test::write_file;

// The tests share one directory holding key pairs a and b, and write their bodies and signatures
// into it. File names must therefore stay distinct between tests unless overwriting is meant.
class Minisign : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();  // key pairs once per suite: making them is the slow part
    for (auto name : {"a", "b"}) ASSERT_FALSE(updater_test::make_minisign_key(dir_->path(), name).empty());
  }
  static void TearDownTestSuite() { delete dir_; }

  // Encodes the whole .pub text, comment line included, since decode_public_key refuses a key line
  // on its own.
  static std::string pubkey(const char* name) { return base64(read_file(*dir_ / (std::string(name) + ".pub"))); }

  // The Base64 of the ".minisig" text made with key `name`; its trusted comment is "release".
  static std::string sign(const std::filesystem::path& file, const char* name, bool legacy) {
    return updater_test::minisign_sign(file, dir_->path(), name, legacy);
  }

  // Runs the full path from decoding to finish() and returns the error of the first stage that
  // fails, so callers compare one text whichever stage refused. The chunk size must be above zero,
  // or the loop would not advance.
  static Result<void> verify_chunked(const std::string& key_b64, const std::string& sig_b64,
                                     const std::filesystem::path& file, std::size_t chunk) {
    auto key = decode_public_key(key_b64);
    if (!key) return std::unexpected(key.error());
    auto sig = decode_signature(sig_b64);
    if (!sig) return std::unexpected(sig.error());
    auto verifier = StreamVerifier::create(*key, *sig);
    if (!verifier) return std::unexpected(verifier.error());
    const auto body = read_file(file);
    // The last piece is cut to what is left: 100000 bytes in chunks of 4096 give 24 full pieces
    // and one of 1696. An empty body skips the loop, so finish() has to cope without any update().
    for (std::size_t at = 0; at < body.size(); at += chunk) {
      const auto n = std::min(chunk, body.size() - at);
      verifier->update({reinterpret_cast<const std::uint8_t*>(body.data()) + at, n});
    }
    return verifier->finish();
  }

  // Owned by the suite: created in SetUpTestSuite and deleted in TearDownTestSuite, so it is valid
  // while the tests run.
  static TempDir* dir_;
};
TempDir* Minisign::dir_ = nullptr;

TEST_F(Minisign, AcceptsBothKindsMadeByTheCli) {
  std::string big(3 << 20, '\0');
  // Takes eight bits from the middle of a product, which gives varied bytes that are the same on
  // every run.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 2654435761u >> 13);
  const std::pair<const char*, std::string> bodies[] = {{"big", big}, {"empty", ""}, {"text", "hello\n"}};
  for (const auto& [name, body] : bodies) {
    const auto file = *dir_ / name;
    write_file(file, body);
    for (bool legacy : {false, true}) {
      const auto sig = sign(file, "a", legacy);
      auto decoded = decode_signature(sig);
      ASSERT_TRUE(decoded) << decoded.error();
      EXPECT_EQ(decoded->algorithm, legacy ? SignatureAlgorithm::legacy : SignatureAlgorithm::prehashed);
      EXPECT_EQ(decoded->trusted_comment, "release");
      // Tiny chunks only where they stay quick.
      for (std::size_t chunk : {std::size_t{1} << 16, body.size() < 4096 ? std::size_t{7} : std::size_t{1} << 20}) {
        EXPECT_EQ(error_of(verify_chunked(pubkey("a"), sig, file, chunk)), "<ok>") << name << " legacy=" << legacy;
      }
      // Opened anew for each signature kind, so that verify_file starts reading at offset 0. The
      // test closes the descriptor itself.
      const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
      EXPECT_EQ(error_of(verify_file(*decode_public_key(pubkey("a")), *decoded, fd)), "<ok>") << name;
      close(fd);
    }
  }
}

TEST_F(Minisign, RejectsTamperingAndBadTexts) {
  const auto file = *dir_ / "archive.tar.gz";
  const std::string body(100000, 'x');
  write_file(file, body);
  const auto flipped = *dir_ / "flipped.tar.gz";
  auto changed = body;
  // One bit turns an x into a y, well inside the file: at 4096 bytes per chunk it falls in the
  // fourteenth.
  changed[54321] ^= 0x01;
  write_file(flipped, changed);

  for (bool legacy : {false, true}) {
    const auto sig = sign(file, "a", legacy);
    // Reads the file that the sign() call above left beside the archive, so the two lines cannot
    // change places.
    const auto text = read_file(file.string() + (legacy ? ".legacy.minisig" : ".minisig"));
    auto edited_comment = text;
    // The 24 characters replaced are exactly "trusted comment: release". The archive and its main
    // signature stay valid, so the failure has to come from the global signature, which covers the
    // comment.
    edited_comment.replace(edited_comment.find("trusted comment: release"), 24, "trusted comment: released");
    const auto key_text = read_file(*dir_ / "a.pub");
    // Rows run from damaged content to damaged text. The byte 0xff cannot occur in UTF-8, so that
    // row is good Base64 with an unusable result. For the missing line, the search starts before
    // the final newline and finds the end of the third line, which leaves three lines.
    const struct {
      const char* what;
      std::string key;
      std::string sig;
      std::filesystem::path file;
      std::string error;
    } cases[] = {
        {"flipped byte", pubkey("a"), sig, flipped, "signature verification failed"},
        {"other key", pubkey("b"), sig, file, ""},  // checked by prefix below
        {"edited trusted comment", pubkey("a"), base64(edited_comment), file,
         "the signature's trusted comment failed verification"},
        {"bad Base64", pubkey("a"), sig.substr(1), file,
         "the update signature could not be decoded: it must be the Base64 text of the \".sig\" file the bundler produced"},
        {"not UTF-8", pubkey("a"), base64(text + "\xff"), file,
         "the update signature could not be decoded: it must be the Base64 text of the \".sig\" file the bundler produced"},
        {"missing global line", pubkey("a"), base64(text.substr(0, text.rfind('\n', text.size() - 2) + 1)), file,
         "invalid update signature: expected four lines"},
        {"bad key", "!!!!", sig, file,
         "the updater public key could not be decoded: it must be the Base64 text of a minisign public key file"},
        {"key without comment", base64(key_text.substr(key_text.find('\n') + 1)), sig, file,
         "invalid updater public key: expected a comment line and a key line"},
    };
    for (const auto& c : cases) {
      auto result = verify_chunked(c.key, c.sig, c.file, 4096);
      ASSERT_FALSE(result) << c.what << " legacy=" << legacy;
      // An empty error asks for a failure of any wording; the row for the other key uses it
      // because its message contains a key id that differs on each run.
      if (!c.error.empty()) {
        EXPECT_EQ(result.error(), c.error) << c.what;
      }
    }
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(verify_chunked(pubkey("b"), sig, file, 4096).error().rfind("the update was signed with another key (key id ", 0),
              0u);

    // Key b's signature relabelled with key a's id: the id matches, the signature does not.
    auto forged = decode_signature(sign(file, "b", legacy)).value();
    forged.key_id = decode_public_key(pubkey("a"))->key_id;
    auto verifier = StreamVerifier::create(*decode_public_key(pubkey("a")), forged);
    // create() has to succeed, because the key ids now agree; the mismatch can be seen only once
    // the body has been hashed and finish() checks the signature.
    ASSERT_TRUE(verifier);
    verifier->update({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
    EXPECT_EQ(error_of(verifier->finish()), "signature verification failed");
  }
}

TEST_F(Minisign, PrintsKeyIdsAsHexNumbers) {
  const auto text = read_file(*dir_ / "a.pub");
  // The CLI leaves out leading zeros; the text here always has 16 digits.
  const auto start = text.find("public key ") + 11;
  // The id runs from just after the words "public key " to the end of the comment line.
  const auto id = text.substr(start, text.find('\n', start) - start);
  const auto ours = key_id_text(decode_public_key(pubkey("a"))->key_id);
  EXPECT_EQ(ours.size(), 16u);
  // Comparing numbers makes letter case and dropped leading zeros irrelevant. Sixteen hex digits
  // are 64 bits, which fits stoull.
  EXPECT_EQ(std::stoull(ours, nullptr, 16), std::stoull(id, nullptr, 16)) << ours << " vs " << id;
}

// The legacy kind is checked by hand-assembled Ed25519 arithmetic over a streamed SHA-512, not
// by libsodium's one-shot call; this guards that the two reach the same verdict, on honest
// signatures and on every kind of damage to the signature, the message and the key.
TEST(LegacyStreaming, AgreesWithLibsodiumsOneShotCheck) {
  // sodium_init returns 1 when the library is already set up, so 1 counts as success and only a
  // negative value is a failure.
  ASSERT_GE(sodium_init(), 0);
  // The fixed seed repeats message lengths, contents and chunk sizes from run to run. The key
  // pairs come from libsodium's own generator and differ each time.
  std::mt19937 random(20240501);
  const std::string comment = "timestamp:1\tfile:app.tar.gz";
  // L, the order of the prime subgroup, little-endian.
  const std::array<std::uint8_t, 32> order{0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                           0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
  // Adds L to S, the second half of the signature. L times the base point is the identity, so the
  // sum still satisfies the curve equation, and only a check that S is below L can refuse it. The
  // array is passed by value, so the caller's copy stays as it was.
  const auto plus_order = [&](std::array<std::uint8_t, 64> sig) {
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
      // Byte-wise addition from the low end: 0x20 + 0xed is 0x10d, which stores 0x0d and carries
      // 1.
      const unsigned v = sig[32 + i] + order[i] + carry;
      sig[32 + i] = static_cast<std::uint8_t>(v);
      carry = v >> 8;
    }
    return sig;
  };
  using Damage = std::function<void(std::array<std::uint8_t, 64>&, std::string&, PublicKey&)>;
  // Each entry edits the raw signature, the message or the key in place. The identity rows use the
  // encoding of the neutral point, a 1 followed by zeros; for R this clears S as well.
  const struct {
    const char* what;
    Damage damage;
  } cases[] = {
      {"honest", [](auto&, auto&, auto&) {}},
      {"bit in R", [](auto& sig, auto&, auto&) { sig[5] ^= 0x10; }},
      {"bit in S", [](auto& sig, auto&, auto&) { sig[40] ^= 0x01; }},
      {"S + L", [&](auto& sig, auto&, auto&) { sig = plus_order(sig); }},
      {"top bits of S", [](auto& sig, auto&, auto&) { sig[63] |= 0xe0; }},
      {"R = identity", [](auto& sig, auto&, auto&) { sig.fill(0); sig[0] = 1; }},
      {"message byte", [](auto&, auto& message, auto&) { if (!message.empty()) message[message.size() / 2] ^= 0x40; }},
      {"message grown", [](auto&, auto& message, auto&) { message.push_back('\0'); }},
      {"key bit", [](auto&, auto&, auto& key) { key.key[7] ^= 0x02; }},
      {"key = identity", [](auto&, auto&, auto& key) { key.key.fill(0); key.key[0] = 1; }},
  };
  for (int round = 0; round < 12; ++round) {
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
    crypto_sign_keypair(pk.data(), sk.data());
    std::string message(random() % 3000, '\0');
    for (auto& c : message) c = static_cast<char>(random());
    for (const auto& c : cases) {
      Signature sig;
      sig.algorithm = SignatureAlgorithm::legacy;
      sig.trusted_comment = comment;
      std::array<std::uint8_t, 64> raw{};
      // Signed afresh for each case, so that one row's damage does not reach the next. For the
      // same reason the damage below works on a copy of the message.
      crypto_sign_detached(raw.data(), nullptr, reinterpret_cast<const std::uint8_t*>(message.data()), message.size(),
                           sk.data());
      PublicKey key;
      std::copy(pk.begin(), pk.end(), key.key.begin());
      auto body = message;
      c.damage(raw, body, key);
      sig.signature = raw;
      // A valid global signature over whatever R || S now is, so only the main check decides.
      std::string global_part(raw.begin(), raw.end());
      global_part += comment;
      // Has to come after the damage, because the global signature covers the 64 signature bytes
      // followed by the comment.
      crypto_sign_detached(sig.global_signature.data(), nullptr, reinterpret_cast<const std::uint8_t*>(global_part.data()),
                           global_part.size(), sk.data());
      // Gets the same damaged signature, body and key as the streaming verifier below; 0 means
      // accepted.
      const bool libsodium = crypto_sign_verify_detached(raw.data(), reinterpret_cast<const std::uint8_t*>(body.data()),
                                                         body.size(), key.key.data()) == 0;
      auto verifier = StreamVerifier::create(key, sig).value();
      // Uneven chunks, so the hash sees the body split anywhere.
      for (std::size_t at = 0; at < body.size();) {
        // Between 1 and 700 bytes, cut to what remains, so each pass moves forward and the last
        // one ends exactly at the end of the body.
        const auto n = std::min<std::size_t>(1 + random() % 700, body.size() - at);
        verifier.update({reinterpret_cast<const std::uint8_t*>(body.data()) + at, n});
        at += n;
      }
      const auto ours = verifier.finish();
      EXPECT_EQ(ours.has_value(), libsodium) << c.what << " round " << round << ": " << error_of(ours);
      // Agreement alone would also hold if both checks accepted damaged input, so libsodium's
      // verdict is pinned too: honest passes and all other rows fail.
      EXPECT_EQ(libsodium, std::string_view(c.what) == "honest") << c.what;
    }
  }
}

}  // namespace
}  // namespace shell::updater
