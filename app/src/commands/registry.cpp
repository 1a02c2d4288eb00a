#include "commands/registry.hpp"

#include <algorithm>
#include <array>

#include "audio/remote_tap.hpp"
#include "commands/discovery.hpp"
#include "shell/app.hpp"

namespace halvorine::commands {
namespace {

using K = ParamKind;

constexpr std::array<Param, 1> kProbeParams{{{"durMs", K::optional_u64}}};
constexpr std::array<Param, 3> kStartParams{{{"state", K::managed_state},
                                              {"targetId", K::optional_string},
                                              {"onFrames", K::channel}}};
constexpr std::array<Param, 1> kStopParams{{{"state", K::managed_state}}};
constexpr std::array<Param, 3> kTrayParams{{{"app", K::app_handle},
                                             {"product", K::required_string},
                                             {"status", K::required_string}}};

Reply list_tap_targets_body(shell::App*, Args&) {
  shell::Json out = shell::Json::array();
  for (const auto& target : list_tap_targets()) out.push_back(to_json(target));
  return out;
}

Reply probe_tap_levels_body(shell::App*, Args& args) {
  shell::Json out = shell::Json::array();
  for (const auto& level : probe_tap_levels(std::get<std::optional<std::uint64_t>>(args[0])))
    out.push_back(to_json(level));
  return out;
}

// The state is registered at assembly, so it is missing only where no application runs.
std::shared_ptr<audio::CaptureState> capture_state(shell::App* app) {
  return app ? app->state<audio::CaptureState>() : nullptr;
}

Reply start_remote_tap_body(shell::App* app, Args& args) {
  const auto state = capture_state(app);
  if (!state) return std::unexpected("capture state is not available");
  auto started = audio::start_remote_tap(*state, std::move(std::get<std::optional<std::string>>(args[1])),
                                         std::move(std::get<shell::Channel>(args[2])));
  if (!started) return std::unexpected(std::move(started.error()));
  return shell::Json(nullptr);
}

Reply stop_remote_tap_body(shell::App* app, Args&) {
  const auto state = capture_state(app);
  if (!state) return std::unexpected("capture state is not available");
  if (auto stopped = audio::stop_remote_tap(*state); !stopped) return std::unexpected(std::move(stopped.error()));
  return shell::Json(nullptr);
}

constexpr std::array<Command, 5> kCommands{{
    {"list_tap_targets", {}, list_tap_targets_body},
    {"probe_tap_levels", kProbeParams, probe_tap_levels_body},
    {"start_remote_tap", kStartParams, start_remote_tap_body},
    {"stop_remote_tap", kStopParams, stop_remote_tap_body},
    {"set_tray_state", kTrayParams, nullptr},
}};

}  // namespace

std::span<const Command> command_table() { return kCommands; }

bool dispatch(std::span<const Command> table, shell::App* app, shell::Invoke& call) {
  auto it = std::ranges::find(table, std::string_view(call.command()), &Command::name);
  if (it == table.end() || it->body == nullptr) return false;
  auto args = decode_args(it->name, it->params, call);
  if (!args) {
    call.reject(shell::Json(args.error()));
    return true;
  }
  auto reply = it->body(app, *args);
  if (reply)
    call.resolve(*reply);
  else
    call.reject(shell::Json(reply.error()));
  return true;
}

std::function<bool(shell::App&, shell::Invoke&)> make_handler() {
  return [](shell::App& app, shell::Invoke& call) { return dispatch(command_table(), &app, call); };
}

}  // namespace halvorine::commands
