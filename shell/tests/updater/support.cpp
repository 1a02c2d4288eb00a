/*
 * Gives the updater's tests their file access, child commands and minisign keys and signatures.
 * Keys and signatures are made by running the CLI, reading the file it wrote and encoding that
 * text as Base64. Failures come back as an exit status or an empty string, not as exceptions.
 */
#include "support.hpp"

#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "testing/process.hpp"

namespace updater_test {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& p, const std::string& contents) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << contents;
}

int run(const std::vector<std::string>& argv) {
  const auto done = testing_support::run(argv, std::chrono::minutes(1));
  if (done.status != 0) std::fprintf(stderr, "%s: %s", argv[0].c_str(), done.err.c_str());
  return done.status;
}

std::string base64(const std::string& bytes) {
  // The length from libsodium counts a terminating NUL: three bytes need 5, of which 4 are text.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace updater_test

namespace updater_test {

std::string make_minisign_key(const std::filesystem::path& dir, const std::string& name) {
  if (run({"minisign", "-G", "-W", "-p", (dir / (name + ".pub")).string(), "-s", (dir / (name + ".sec")).string()}) != 0)
    return {};
  return base64(read_file(dir / (name + ".pub")));
}

std::string minisign_sign(const std::filesystem::path& file, const std::filesystem::path& dir, const std::string& name,
                          bool legacy, const std::string& trusted_comment) {
  // The two kinds get different names, so both signatures of one file can exist side by side.
  const auto sig = file.string() + (legacy ? ".legacy.minisig" : ".minisig");
  std::vector<std::string> argv{"minisign", "-S", "-s", (dir / (name + ".sec")).string(), "-m", file.string(), "-x", sig,
                                "-t", trusted_comment};
  if (legacy) argv.push_back("-l");
  if (run(argv) != 0) return {};
  return base64(read_file(sig));
}

}  // namespace updater_test
