// Figures for the updater, run by updater_figures.sh (not a test):
//   updater_measure verify <pubkey-b64-file> <sig-b64-file> <file>
//       verifies the file as the installer would, from the file
//   updater_measure fetch <url> <pubkey-b64-file> <sig-b64-file> <ca-file> <connect-to> <tmp-dir>
//       downloads and verifies through the HTTPS client; prints, in KiB from /proc/self/status,
//       the peak resident size before and after, and the peaks of its private (RssAnon) and
//       file-backed (RssFile) parts, sampled every 2 ms
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "updater/download.hpp"
#include "updater/minisign.hpp"

namespace {

using namespace shell::updater;

std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  auto text = out.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

[[maybe_unused]] long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  return -1;
}

int fail(const std::string& why) {
  std::cerr << why << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "verify" && argc == 5) {
    auto key = decode_public_key(slurp(argv[2]));
    auto sig = decode_signature(slurp(argv[3]));
    if (!key || !sig) return fail(!key ? key.error() : sig.error());
    const int fd = open(argv[4], O_RDONLY | O_CLOEXEC);
    auto r = verify_file(*key, *sig, fd);
    close(fd);
    return r ? 0 : fail(r.error());
  }
#if HALVORINE_UPDATER_TEST_HOOKS
  if (mode == "fetch" && argc == 8) {
    auto key = decode_public_key(slurp(argv[3]));
    auto sig = decode_signature(slurp(argv[4]));
    if (!key || !sig) return fail(!key ? key.error() : sig.error());
    auto verifier = StreamVerifier::create(*key, *sig);
    if (!verifier) return fail(verifier.error());
    RequestOptions options;
    options.test_ca_file = argv[5];
    options.test_connect_to = {argv[6]};
    const long idle_hwm = status_kib("VmHWM");
    const long idle_anon = status_kib("RssAnon"), idle_file = status_kib("RssFile");
    std::atomic<bool> done{false};
    long peak_anon = idle_anon, peak_file = idle_file;
    std::thread sampler([&] {
      while (!done) {
        peak_anon = std::max(peak_anon, status_kib("RssAnon"));
        peak_file = std::max(peak_file, status_kib("RssFile"));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    std::size_t chunks = 0;
    const std::atomic<bool> cancel{false};
    DownloadObserver observer{nullptr, [&](std::size_t) { ++chunks; }, nullptr};
    auto file = download_verified(argv[2], options, std::move(*verifier), argv[7], observer, cancel);
    done = true;
    sampler.join();
    if (!file) return fail(file.error());
    std::cout << "{\"idle_hwm_kib\":" << idle_hwm << ",\"peak_hwm_kib\":" << status_kib("VmHWM")
              << ",\"idle_anon_kib\":" << idle_anon << ",\"peak_anon_kib\":" << peak_anon
              << ",\"idle_file_kib\":" << idle_file << ",\"peak_file_kib\":" << peak_file
              << ",\"bytes\":" << file->size() << ",\"chunks\":" << chunks << "}\n";
    return 0;
  }
#endif
  return fail("usage: updater_measure verify PUB SIG FILE | fetch URL PUB SIG CA CONNECT_TO TMPDIR");
}
