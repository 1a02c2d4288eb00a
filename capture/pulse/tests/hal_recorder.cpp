/*
 * Runs a capture through the HAL interface and records what its callbacks deliver, so tests can
 * check samples, overlap, late calls and deaths. The constructor chains tap, aggregate device and
 * IO procedure, each step using what the one before produced, then starts the device. From then on
 * the callbacks write to the caller's Recorder, which must outlive the capture. Teardown has one
 * path, shared by failed construction, an explicit stop and the destructor.
 */
#include "hal_recorder.hpp"

namespace capture::pulse::testing {

hal::Status record(hal::ObjectId, const hal::AudioTimeStamp*, const hal::AudioBufferList* input,
                   const hal::AudioTimeStamp*, hal::AudioBufferList*, const hal::AudioTimeStamp*, void* client) {
  auto* r = static_cast<Recorder*>(client);
  // fetch_add returns the count before this call, so anything but 0 means another call is still
  // inside.
  if (r->in_call.fetch_add(1) != 0) ++r->overlapping_calls;
  if (r->stopped) ++r->calls_after_stop;
  if (input && input->mNumberBuffers == 1 && input->mBuffers[0].mData) {
    const hal::AudioBuffer& b = input->mBuffers[0];
    // A channel count of 0 is taken as 1, which keeps the divisions below defined.
    const std::uint32_t channels = b.mNumberChannels ? b.mNumberChannels : 1;
    const auto* data = static_cast<const float*>(b.mData);
    // For example, 3840 bytes of stereo are 960 floats, so 480 frames.
    const std::size_t frames = b.mDataByteSize / sizeof(float) / channels;
    std::scoped_lock lock(r->mutex);
    r->channels_seen = channels;
    for (std::size_t f = 0; f < frames; ++f) {
      float sum = 0;
      for (std::uint32_t c = 0; c < channels; ++c) sum += data[f * channels + c];
      // The average, not the sum: 0.5 in both channels stays 0.5, so levels compare across
      // layouts.
      r->mono.push_back(sum / static_cast<float>(channels));
    }
  }
  r->in_call.fetch_sub(1);
  return hal::kNoError;
}

HalCapture::HalCapture(hal::AudioHal& hal, Recorder& recorder) : hal_(hal), recorder_(recorder) {
  const std::vector<hal::ProcessId> none;
  std::optional<hal::TapDescription> description = hal.init_mono_global_tap_but_exclude_processes(none);
  description->is_private = true;
  description->name = "Halvorine Remote Capture";
  if ((status_ = hal.create_process_tap(*description, &tap_))) return;

  std::optional<std::string> uid;
  const hal::PropertyAddress uid_address{hal::kAudioTapPropertyUID, hal::kAudioObjectPropertyScopeGlobal, 0};
  const hal::PropertyAddress format_address{hal::kAudioTapPropertyFormat, hal::kAudioObjectPropertyScopeGlobal, 0};
  // A nonzero status is a failure, and || skips the second query after one, so status_ keeps the
  // first error; the result of stop() is dropped.
  if ((status_ = hal.get_property_string(tap_, uid_address, &uid)) ||
      (status_ = hal.get_property_format(tap_, format_address, &format_))) {
    stop();
    return;
  }
  hal::AggregateDeviceDescription aggregate{"Halvorine Remote Aggregate", "com.halvorine.remote.aggregate", true, true,
                                            {{uid.value_or(""), false}}};
  if ((status_ = hal.create_aggregate_device(aggregate, &device_)) ||
      (status_ = hal.create_io_proc_id(device_, record, &recorder_, &proc_))) {
    stop();
    return;
  }
  // Set before the start, so that a start that fails still goes through device_stop.
  started_ = true;
  if ((status_ = hal.device_start(device_, proc_))) stop();
}

namespace {

constexpr hal::PropertyAddress kAlive{hal::kAudioDevicePropertyDeviceIsAlive, hal::kAudioObjectPropertyScopeGlobal, 0};

hal::Status count_death(hal::ObjectId, std::uint32_t, const hal::PropertyAddress*, void* client) {
  ++static_cast<Recorder*>(client)->deaths;
  return hal::kNoError;
}

}  // namespace

bool HalCapture::listen_for_death() {
  listening_ = started_ && hal_.add_property_listener(device_, kAlive, count_death, &recorder_) == hal::kNoError;
  return listening_;
}

// Each step runs even if an earlier one failed. The listener goes while device_ is still a valid
// id. Handles are cleared along the way, so a second call does nothing and returns kNoError.
hal::Status HalCapture::stop() {
  hal::Status first = hal::kNoError;
  auto keep = [&](hal::Status s) {
    if (!first) first = s;
  };
  if (started_) keep(hal_.device_stop(device_, proc_));
  if (listening_) keep(hal_.remove_property_listener(device_, kAlive, count_death, &recorder_));
  listening_ = false;
  started_ = false;
  // Only after device_stop has returned, so a callback that entered before then is not counted as
  // late.
  recorder_.stopped = true;
  if (proc_) keep(hal_.destroy_io_proc_id(device_, proc_));
  proc_ = nullptr;
  if (device_) keep(hal_.destroy_aggregate_device(device_));
  device_ = hal::kUnknownObject;
  if (tap_) keep(hal_.destroy_process_tap(tap_));
  tap_ = hal::kUnknownObject;
  return first;
}

}  // namespace capture::pulse::testing
