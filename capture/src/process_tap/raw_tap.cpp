#include <array>
#include <utility>

#include "capture/process_tap.hpp"

namespace capture::process_tap {

namespace {


constexpr hal::PropertyAddress kTapUidAddress{hal::kAudioTapPropertyUID, hal::kAudioObjectPropertyScopeGlobal,
                                              hal::kAudioObjectPropertyElementMain};
constexpr hal::PropertyAddress kTapFormatAddress{hal::kAudioTapPropertyFormat,
                                                 hal::kAudioObjectPropertyScopeGlobal,
                                                 hal::kAudioObjectPropertyElementMain};

// What the device tells the engine about: losses it cannot show in the data, and its death.
constexpr std::array kDeviceEvents{
    hal::PropertyAddress{hal::kAudioDeviceProcessorOverload, hal::kAudioObjectPropertyScopeGlobal,
                         hal::kAudioObjectPropertyElementMain},
    hal::PropertyAddress{hal::kAudioDevicePropertyDeviceIsAlive, hal::kAudioObjectPropertyScopeGlobal,
                         hal::kAudioObjectPropertyElementMain}};

// A backend that cannot notify still captures; the engine then just hears nothing of
// overloads or of the device dying, so a refusal is not a start failure.
void listen_to_device(hal::AudioHal& hal, hal::ObjectId device, SharedSampleBuffer* buffer) {
  for (const auto& address : kDeviceEvents) hal.add_property_listener(device, address, &device_listener, buffer);
}

void stop_listening(hal::AudioHal& hal, hal::ObjectId device, SharedSampleBuffer* buffer) {
  for (const auto& address : kDeviceEvents) hal.remove_property_listener(device, address, &device_listener, buffer);
}

hal::AggregateDeviceDescription aggregate_description(const TapNames& names, std::string tap_uid) {
  return {.name = names.aggregate,
          .uid = names.aggregate_uid,
          .is_private = true,
          .tap_auto_start = true,
          .taps = {hal::SubTapDescription{.uid = std::move(tap_uid), .drift_compensation = false}}};
}

}  // namespace

std::expected<RawTap, std::string> RawTap::start(hal::AudioHal& hal, const TapNames& names,
                                                 std::optional<std::string> /*target*/,
                                                 std::shared_ptr<SharedSampleBuffer> buffer) {
  // Each failure undoes, in reverse order, what the steps before it created. `buffer`
  // is a by-value parameter, so returning on any path also releases it.
  constexpr std::array<hal::ProcessId, 0> kNoExclusions{};
  auto description = hal.init_mono_global_tap_but_exclude_processes(kNoExclusions);
  if (!description) return std::unexpected("CATapDescription init returned nil (macOS < 14.4?)");
  description->is_private = true;
  description->name = names.tap;

  RawTap tap;
  if (auto ok = ck("AudioHardwareCreateProcessTap", hal.create_process_tap(*description, &tap.tap_id)); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  const auto destroy_tap = [&] { hal.destroy_process_tap(tap.tap_id); };

  std::optional<std::string> uid;
  if (auto ok = ck("AudioObjectGetPropertyData(tap UID)", hal.get_property_string(tap.tap_id, kTapUidAddress, &uid));
      !ok) {
    destroy_tap();
    return std::unexpected(std::move(ok.error()));
  }
  if (!uid) {
    destroy_tap();
    return std::unexpected("tap UID was null");
  }

  hal::AudioStreamBasicDescription format{};
  if (auto ok = ck("AudioObjectGetPropertyData(tap format)",
                   hal.get_property_format(tap.tap_id, kTapFormatAddress, &format));
      !ok) {
    destroy_tap();
    return std::unexpected(std::move(ok.error()));
  }
  // Also catches NaN, which compares false.
  tap.sample_rate = format.mSampleRate > 0.0 ? format.mSampleRate : kFallbackSampleRate;
  buffer->sample_rate = tap.sample_rate;

  if (auto ok = ck("AudioHardwareCreateAggregateDevice",
                   hal.create_aggregate_device(aggregate_description(names, std::move(*uid)), &tap.aggregate_id));
      !ok) {
    destroy_tap();
    return std::unexpected(std::move(ok.error()));
  }
  const auto destroy_device = [&] { hal.destroy_aggregate_device(tap.aggregate_id); };

  if (const auto status = hal.create_io_proc_id(tap.aggregate_id, &io_proc, buffer.get(), &tap.io_proc_id);
      status != hal::kNoError) {
    buffer.reset();
    destroy_device();
    destroy_tap();
    return std::unexpected(ck("AudioDeviceCreateIOProcID", status).error());
  }

  listen_to_device(hal, tap.aggregate_id, buffer.get());

  if (auto ok = ck("AudioDeviceStart", hal.device_start(tap.aggregate_id, tap.io_proc_id)); !ok) {
    stop_listening(hal, tap.aggregate_id, buffer.get());
    hal.destroy_io_proc_id(tap.aggregate_id, tap.io_proc_id);
    buffer.reset();
    destroy_device();
    destroy_tap();
    return std::unexpected(std::move(ok.error()));
  }

  tap.buffer = std::move(buffer);
  return tap;
}

void teardown(hal::AudioHal& hal, RawTap tap) noexcept {
  // Statuses are ignored: a step that fails must not keep the next ones from running.
  hal.device_stop(tap.aggregate_id, tap.io_proc_id);
  stop_listening(hal, tap.aggregate_id, tap.buffer.get());
  hal.destroy_io_proc_id(tap.aggregate_id, tap.io_proc_id);
  hal.destroy_aggregate_device(tap.aggregate_id);
  hal.destroy_process_tap(tap.tap_id);
  // Only now may the IO procedure's and the listeners' client data go: no callback can
  // run any more.
  tap.buffer.reset();
}

}  // namespace capture::process_tap
