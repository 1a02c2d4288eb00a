/*
 * Ties each page command name and its JSON keys to a body. The discovery bodies turn records into
 * a JSON array, the tap bodies pass the shared capture state on to the audio functions, and the
 * tray command calls set_state with the app.
 */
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

Json list_tap_targets_body() {
  // Starting from an array makes an empty list reach the page as [], where a default Json would be
  // null.
  Json out = Json::array();
  for (const auto& target : list_tap_targets()) out.push_back(to_json(target));
  return out;
}

Json probe_tap_levels_body(std::optional<std::uint64_t> dur_ms) {
  Json out = Json::array();
  for (const auto& level : probe_tap_levels(dur_ms)) out.push_back(to_json(level));
  return out;
}

// The state is registered at assembly, so it is missing only where no application runs.
constexpr const char* kNoCaptureState = "capture state is not available";

Result<void> start_remote_tap_body(CaptureStateRef state, std::optional<std::string> target_id,
                                   shell::Channel on_frames) {
  if (!state) return std::unexpected(kNoCaptureState);
  return audio::start_remote_tap(*state, std::move(target_id), std::move(on_frames));
}

Result<void> stop_remote_tap_body(CaptureStateRef state) {
  if (!state) return std::unexpected(kNoCaptureState);
  return audio::stop_remote_tap(*state);
}

}  // namespace

// Keys are given only for parameters read from the page, in the order the body takes them:
// start_remote_tap has three parameters but two keys, because its state comes from the shell.
shell::CommandTable command_table() {
  return {
      shell::command("list_tap_targets", list_tap_targets_body),
      shell::command<"durMs">("probe_tap_levels", probe_tap_levels_body),
      shell::command<"targetId", "onFrames">("start_remote_tap", start_remote_tap_body),
      shell::command("stop_remote_tap", stop_remote_tap_body),
      shell::command<"product", "status">(
          "set_tray_state",
          [](shell::App& app, const std::string& product, const std::string& status) { set_state(app, product, status); }),
  };
}

}  // namespace halvorine::commands
