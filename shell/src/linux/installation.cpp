/*
 * Finds out how this process was started and replaces it with the program to run next.
 * locate_launch records the executable, its bundle and the arguments in one platform::Launch, and
 * restart_target and exec_installed work from that record. It has to be taken before an update
 * moves the bundle, since /proc/self/exe follows the old file and not the path.
 */
#include "installation.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

namespace shell::gtk {
namespace fs = std::filesystem;

std::optional<fs::path> bundle_of(const fs::path& executable) {
  const auto bin = executable.parent_path();
  if (bin.filename() != "bin") return std::nullopt;
  const auto bundle = bin.parent_path();
  std::error_code ec;
  // The parent is empty for a relative "bin/tool". The error_code overload makes a directory that
  // cannot be examined count as no bundle instead of throwing.
  if (bundle.empty() || !fs::is_regular_file(bundle / kBundleMarker, ec)) return std::nullopt;
  return bundle;
}

std::string bundle_kind(const fs::path& bundle) {
  const auto marker = read_bundle_marker(bundle);
  return marker ? marker->kind : std::string(kDirectoryBundle);
}

namespace {

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  // The kernel ends each argument with a NUL: "tool\0--x\0" gives "tool" and "--x". Two NULs in a
  // row keep an empty argument.
  for (std::size_t pos = 0; pos < all.size();) {
    auto end = all.find('\0', pos);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, pos, end - pos);
    pos = end + 1;
  }
  return args;
}

}  // namespace

platform::Launch locate_launch() {
  platform::Launch launch;
  std::error_code ec;
  launch.installation.executable = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) launch.installation.bundle = bundle_of(launch.installation.executable);
  if (launch.installation.bundle) launch.installation.kind = bundle_kind(*launch.installation.bundle);
  launch.arguments = own_arguments();
  return launch;
}

fs::path restart_target(const platform::Launch& launch) {
  const auto& inst = launch.installation;
  if (inst.bundle) return *inst.bundle / "bin" / inst.executable.filename();
  return inst.executable.empty() ? fs::path("/proc/self/exe") : inst.executable;
}

std::string exec_installed(const platform::Launch& launch) {
  const auto target = restart_target(launch);
  auto args = launch.arguments;
  if (args.empty()) args.push_back(target.string());
  // These pointers lead into the strings of args, which must stay unchanged until execv.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execv(target.c_str(), argv.data());
  return "execv " + target.string() + ": " + std::strerror(errno);
}

}  // namespace shell::gtk
