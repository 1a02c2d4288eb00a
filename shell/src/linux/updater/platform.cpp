// The Linux platform's side of the updater: directory bundles, replaced as install.hpp says.
#include "linux/updater/install.hpp"

namespace shell::updater {
namespace {

// The architecture's name in release platform keys.
constexpr std::string_view kArch =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#else
#error "name this architecture for the updater's platform keys"
#endif

}  // namespace

UpdaterPlatform linux_updater_platform(std::optional<std::filesystem::path> bundle, InstallOptions options) {
  UpdaterPlatform platform;
  platform.os = "linux";
  platform.arch = std::string(kArch);
  if (bundle) platform.bundle_type = std::string(kDirectoryBundle);
  platform.install = [bundle, options = std::move(options)](const VerifiedArchive& archive) {
    return install_bundle(archive, bundle, options);
  };
  platform.clean_leftovers = [bundle] {
    if (bundle) clean_install_leftovers(*bundle);
  };
  return platform;
}

UpdaterPlatform updater_platform(const Installation& installation) {
  const auto& bundle = installation.bundle;
  return linux_updater_platform(bundle, {bundle ? *bundle / std::string(kHelperPath) : std::filesystem::path(),
                                         pkexec_runner(), {}});
}

}  // namespace shell::updater
