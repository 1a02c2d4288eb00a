// Figures for the updater, run by updater_figures.sh (not a test):
//   updater_measure verify <pubkey-b64-file> <sig-b64-file> <file>
//       verifies the file as the installer would, from the file
//   updater_measure install <archive> <bundle> <version>
//       installs the archive over a bundle the caller may write, as the app does for a bundle
//       of the user's: unpack and swap, no signature checked (the reference the root
//       helper's install is measured against)
//   updater_measure fetch <pubkey-b64-file> <ca-file> <connect-to> <tmp-dir>
//       checks and downloads through the updater plug-in's commands (the service's manifest
//       names the file and its signature); prints, in KiB from /proc/self/status, the resident
//       size before, the peak resident size before and after, and the peaks of its private
//       (RssAnon) and file-backed (RssFile) parts, sampled every 2 ms
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "updater/minisign.hpp"
#include "linux/updater/install.hpp"
#include "updater/commands.hpp"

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

// A page's channel that only counts what it is sent.
struct EventCounter : shell::Channel::Transport {
  std::atomic<long> count{0};
  bool post(std::uint64_t, std::string) override {
    ++count;
    return true;
  }
};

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
  if (mode == "install" && argc == 5) {
    const int fd = open(argv[2], O_RDONLY | O_CLOEXEC);
    auto r = install_bundle(VerifiedArchive{fd, argv[4], {}, false}, std::filesystem::path(argv[3]), {});
    close(fd);
    return r ? 0 : fail(r.error());
  }
#if SHELL_UPDATER_TEST_HOOKS
  if (mode == "fetch" && argc == 6) {
    // Through the plug-in, as a page would: check (the server's manifest names the file),
    // then download, events going to a channel that only counts them.
    shell::UpdaterSettings settings;
    settings.endpoints = {"https://updates.test/api/desktop/update/{{target}}/{{arch}}/{{current_version}}"};
    settings.pubkey = slurp(argv[2]);
    settings.test_ca_file = argv[3];
    settings.test_connect_to = {argv[4]};
    auto slot = std::make_shared<ServiceSlot>();
    auto service = UpdaterService::create(settings, {"0.1.4", argv[5], linux_updater_platform(std::nullopt, {})});
    if (!service) return fail(service.error());
    slot->service = std::move(*service);
    const auto commands = updater_commands(slot);
    const auto events = std::make_shared<EventCounter>();
    // This thread plays the main thread: workers hand their results to the page's table here.
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<std::function<void()>> queue;
    shell::Resources page([&](std::function<void()> fn) {
      std::lock_guard lock(mutex);
      queue.push_back(std::move(fn));
      posted.notify_one();
    });
    const auto call = [&](const char* name, shell::Json args) -> std::pair<bool, shell::Json> {
      std::optional<std::pair<bool, shell::Json>> reply;
      shell::Invoke invoke(name, std::move(args), events,
                           [&](bool ok, const shell::Json& value) { reply.emplace(ok, value); });
      for (const auto& c : commands)
        if (c.name() == name) c.serve(shell::CallEnv{nullptr, nullptr, {}, &page}, invoke);
      while (!reply) {
        std::unique_lock lock(mutex);
        posted.wait(lock, [&] { return !queue.empty(); });
        auto fn = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        fn();
      }
      return *reply;
    };

    const long idle_hwm = status_kib("VmHWM");
    const long idle_rss = status_kib("VmRSS"), idle_anon = status_kib("RssAnon"), idle_file = status_kib("RssFile");
    std::atomic<bool> done{false};
    long peak_anon = idle_anon, peak_file = idle_file;
    std::thread sampler([&] {
      while (!done) {
        peak_anon = std::max(peak_anon, status_kib("RssAnon"));
        peak_file = std::max(peak_file, status_kib("RssFile"));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    const auto check = call("check", shell::Json::object());
    auto downloaded = check.first && check.second.is_object()
                          ? call("download", {{"rid", check.second["rid"]}, {"onEvent", {{shell::kChannelKey, std::uint64_t{1}}}}})
                          : check;
    done = true;
    sampler.join();
    if (!downloaded.first || !downloaded.second.is_number()) return fail("the update failed: " + downloaded.second.dump());
    std::cout << "{\"idle_rss_kib\":" << idle_rss << ",\"idle_hwm_kib\":" << idle_hwm
              << ",\"peak_hwm_kib\":" << status_kib("VmHWM") << ",\"idle_anon_kib\":" << idle_anon
              << ",\"peak_anon_kib\":" << peak_anon << ",\"idle_file_kib\":" << idle_file
              << ",\"peak_file_kib\":" << peak_file << ",\"events\":" << events->count << "}\n";
    return 0;
  }
#endif
  return fail("usage: updater_measure verify PUB SIG FILE | install ARCHIVE BUNDLE VERSION | fetch PUB CA CONNECT_TO TMPDIR");
}
