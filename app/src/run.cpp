#include "run.hpp"

#include <cstdio>
#include <cstdlib>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "audio/capture_state.hpp"
#include "capture/pulse_hal.hpp"
#include "commands/registry.hpp"
#include "build_context.hpp"
#include "halvorine/config.hpp"
#include "shell/app.hpp"
#include "shell/updater.hpp"
#include "stack_thread.hpp"
#include "startup.hpp"
#include "tray/tray_state.hpp"

namespace halvorine {

namespace {

// This is 8388608 bytes, or 8 MiB. The thread-creation message in run() spells out the size, so
// change both together.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::exit(shell::kStartupFailureStatus);
}

template <std::size_t N>
std::vector<std::string> strings(const std::array<std::string_view, N>& list) {
  return {list.begin(), list.end()};
}

// The updater, with the endpoints and the key from the configuration. A test build of the
// updater may also carry a test CA, a host mapping and a stand-in for the administrator
// prompt, fixed when it was built.
void register_updater(shell::Builder& builder) {
  shell::UpdaterSettings settings;
  settings.endpoints = strings(config::updater::endpoints);
  settings.pubkey = config::updater::pubkey;
#if SHELL_UPDATER_TEST_HOOKS
  settings.test_ca_file = config::updater_test_hooks::ca_file;
  settings.test_connect_to = strings(config::updater_test_hooks::connect_to);
  settings.test_prompt = config::updater_test_hooks::prompt;
#endif
  builder.plugin(shell::updater_plugin(std::move(settings)));
}

}  // namespace

shell::Builder make_builder() {
  shell::Builder builder;
  register_updater(builder);
  builder.plugin(shell::process_plugin());
  // Captures run on the PulseAudio backend; it connects only when a capture starts.
  capture::pulse::Options pulse;
  pulse.client_name = config::identity::product_name;
  namespace names = config::capture;
  builder.manage(std::make_shared<audio::CaptureState>(
      capture::pulse::make_hal(std::move(pulse)),
      capture::process_tap::TapNames{std::string(names::tap_name), std::string(names::aggregate_name),
                                     std::string(names::aggregate_uid)}));
  // Must be registered before the start-up callback runs: build_tray() looks this state up and
  // fails start-up when it is absent.
  builder.manage(std::make_shared<TrayState>());
  builder.setup(startup);
  builder.commands(commands::command_table());
  return builder;
}

void run() {
  auto builder = make_builder();

  auto context = run_with_stack(kContextStack, make_context);
  if (!context) {
    if (context.error() == StackThreadError::cannot_start) fatal("unable to create thread with 8MiB stack");
    fatal("the generated application context failed during creation");
  }

  auto status = builder.run(std::move(*context));
  if (!status) {
    // Run without a screen, the app can still be given a virtual one.
    const char* hint =
        status.error() == shell::kNoDisplay ? "; to run it without a screen: xvfb-run -a halvorine-desktop" : "";
    std::fprintf(stderr, "error while running Halvorine desktop: %s%s\n", status.error().c_str(), hint);
    std::exit(shell::kStartupFailureStatus);
  }
  std::exit(*status);
}

}  // namespace halvorine
