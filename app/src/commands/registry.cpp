#include "commands/registry.hpp"

#include "audio/capture_state.hpp"
#include "audio/remote_tap.hpp"
#include "commands/discovery.hpp"
#include "tray/tray.hpp"

namespace halvorine::commands {
namespace {

using shell::Json;
using shell::Result;
using CaptureStateRef = shell::State<audio::CaptureState>;

// The state is registered at assembly, so it is missing only where no application runs.
constexpr const char* kNoCaptureState = "capture state is not available";

// Each message on the page's channel is one frame: two bytes per sample, low byte first.
Result<void> start_remote_tap_body(CaptureStateRef state, std::optional<std::string> target_id,
                                   shell::Sender<shell::Bytes> on_frames) {
  if (!state) return std::unexpected(kNoCaptureState);
  return audio::start_remote_tap(*state, std::move(target_id), std::move(on_frames));
}

Result<void> stop_remote_tap_body(CaptureStateRef state) {
  if (!state) return std::unexpected(kNoCaptureState);
  return audio::stop_remote_tap(*state);
}

}  // namespace

shell::CommandTable command_table() {
  return {
      shell::command("list_tap_targets", list_tap_targets).named("remoteTap.listTargets"),
      shell::command<"durMs">("probe_tap_levels", probe_tap_levels).named("remoteTap.probeLevels"),
      shell::command<"targetId", "onFrames">("start_remote_tap", start_remote_tap_body).named("remoteTap.start"),
      shell::command("stop_remote_tap", stop_remote_tap_body).named("remoteTap.stop"),
      shell::command<"product", "status">("set_tray_state",
                                          [](shell::App& app, const std::string& product, const std::string& status) {
                                            set_state(app, product, status);
                                          })
          .named("tray.setState"),
  };
}

}  // namespace halvorine::commands
