// The Linux platform's side of the updater: directory bundles, replaced as install.hpp says,
// and bundles a Debian package installed, updated through the package manager.
#include "linux/updater/install.hpp"
#include "linux/updater/release_platform.hpp"
#include "updater/soup_http_client.hpp"

namespace shell::updater {

UpdaterPlatform linux_updater_platform(std::optional<std::filesystem::path> bundle, InstallOptions options,
                                       std::string_view kind) {
  UpdaterPlatform platform;
  platform.os = std::string(kOs);
  platform.arch = std::string(kArch);
  if (bundle) platform.bundle_type = std::string(kind);
  // A kind given without a bundle has no effect: bundle_type stays unset and the install goes to
  // install_bundle, which is handed the empty optional.
  const bool package = bundle && kind == kDebPackage;
  platform.generic_key = !package;
  platform.http = soup_http_client();
  const auto install = package ? install_package : install_bundle;
  // The closures hold their own copies of bundle and options, because they run after this
  // function's parameters are gone.
  platform.install = [bundle, install, options = std::move(options)](const VerifiedArchive& archive) {
    return install(archive, bundle, options);
  };
  platform.clean_leftovers = [bundle] {
    if (bundle) clean_install_leftovers(*bundle);
  };
  return platform;
}

UpdaterPlatform updater_platform(const Installation& installation, [[maybe_unused]] const UpdaterSettings& settings) {
  std::filesystem::path prompt(kPkexec);
#if SHELL_UPDATER_TEST_HOOKS
  if (!settings.test_prompt.empty()) prompt = settings.test_prompt;
#endif
  // With no bundle there is no directory to look for the helper in, so its path stays empty. The
  // reference is only used during this call; linux_updater_platform takes its bundle by value, so
  // the platform keeps no tie to installation.
  const auto& bundle = installation.bundle;
  return linux_updater_platform(bundle,
                                {bundle ? *bundle / std::string(kHelperPath) : std::filesystem::path(),
                                 pkexec_runner(std::move(prompt)), {}},
                                installation.kind);
}

}  // namespace shell::updater
