#pragma once
// Helpers shared by the updater's tests: temporary directories, files, child commands.

#include <filesystem>
#include <string>
#include <vector>

#include "shell/ipc.hpp"
#include "testing/temp_dir.hpp"

namespace updater_test {

// The error text, or "<ok>" when there was none: comparable in one EXPECT_EQ.
template <class T>
std::string error_of(const shell::Result<T>& r) {
  return r ? std::string("<ok>") : r.error();
}

using TempDir = testing_support::TempDir;

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& contents);

// Runs argv[0] (looked up on PATH) without a shell; returns the exit status, or -1 when it could
// not run or ran past a minute. A failure's standard error shows in the test's output.
int run(const std::vector<std::string>& argv);

std::string base64(const std::string& bytes);

}  // namespace updater_test

namespace updater_test {

// A minisign key pair made by the CLI in dir: <name>.pub and <name>.sec, no password.
// Returns the Base64 of the public key file's text, as the updater's setting holds it.
std::string make_minisign_key(const std::filesystem::path& dir, const std::string& name);

// Signs file with dir/<name>.sec (legacy: the "Ed" kind); returns the Base64 of the ".minisig"
// text, as a release manifest carries it.
std::string minisign_sign(const std::filesystem::path& file, const std::filesystem::path& dir, const std::string& name,
                          bool legacy, const std::string& trusted_comment = "release");

}  // namespace updater_test
