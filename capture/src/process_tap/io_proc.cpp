#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <new>
#include <span>

#include "capture/process_tap.hpp"

namespace capture::process_tap {

namespace {

std::span<const float> samples_of(const hal::AudioBuffer& buffer) {
  return {static_cast<const float*>(buffer.mData), buffer.mDataByteSize / sizeof(float)};
}

// One buffer: interleaved frames of `mNumberChannels` channels (0 is taken as mono).
void append_interleaved(const hal::AudioBuffer& buffer, std::vector<float>& out) {
  if (buffer.mData == nullptr) return;
  const auto samples = samples_of(buffer);
  const std::size_t channels = std::max<std::uint32_t>(buffer.mNumberChannels, 1);
  if (channels == 1) {
    out.insert(out.end(), samples.begin(), samples.end());
    return;
  }
  const std::size_t frames = samples.size() / channels;  // a trailing partial frame is dropped
  const auto divisor = static_cast<float>(channels);
  const std::size_t start = out.size();
  out.resize(start + frames);
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += samples[f * channels + c];
    out[start + f] = sum / divisor;
  }
}

// Several buffers: each one with data is one channel; the mix is as long as the shortest.
void append_per_channel(std::span<const hal::AudioBuffer> buffers, std::vector<float>& out) {
  std::size_t counted = 0;
  std::size_t frames = SIZE_MAX;
  for (const auto& buffer : buffers) {
    if (buffer.mData == nullptr) continue;
    ++counted;
    frames = std::min(frames, samples_of(buffer).size());
  }
  if (counted == 0 || frames == 0) return;
  const std::size_t start = out.size();
  out.resize(start + frames, 0.0f);
  const std::span<float> mix(out.data() + start, frames);
  // Adding buffer by buffer into zeros keeps the per-sample order of a running sum from 0.0.
  for (const auto& buffer : buffers) {
    if (buffer.mData == nullptr) continue;
    const auto samples = samples_of(buffer);
    for (std::size_t i = 0; i < frames; ++i) mix[i] += samples[i];
  }
  const auto divisor = static_cast<float>(counted);
  for (float& sample : mix) sample /= divisor;
}

// The frames a callback carries: what it appends when the lock is free.
std::size_t frames_in(std::span<const hal::AudioBuffer> buffers) {
  if (buffers.size() == 1) {
    const auto& buffer = buffers.front();
    if (buffer.mData == nullptr) return 0;
    return samples_of(buffer).size() / std::max<std::uint32_t>(buffer.mNumberChannels, 1);
  }
  std::size_t frames = SIZE_MAX;
  for (const auto& buffer : buffers) {
    if (buffer.mData != nullptr) frames = std::min(frames, samples_of(buffer).size());
  }
  return frames == SIZE_MAX ? 0 : frames;
}

// A callback that starts later than the previous one ended means the device skipped
// input (a hole in the server's stream). Time running backwards is a restart, not a loss.
// Returns the frames skipped.
std::uint64_t count_gap(SharedSampleBuffer& shared, const hal::AudioTimeStamp* input_time, std::size_t frames) {
  if (input_time == nullptr || (input_time->mFlags & hal::kAudioTimeStampSampleTimeValid) == 0) return 0;
  const double at = input_time->mSampleTime;
  std::uint64_t skipped = 0;
  if (shared.next_sample_time >= 0.0 && at > shared.next_sample_time) {
    skipped = static_cast<std::uint64_t>(std::max<long long>(std::llround(at - shared.next_sample_time), 0));
    shared.lost.gaps.fetch_add(skipped, std::memory_order_relaxed);
  }
  shared.next_sample_time = at + static_cast<double>(frames);
  return skipped;
}

}  // namespace

hal::Status io_proc(hal::ObjectId, const hal::AudioTimeStamp*, const hal::AudioBufferList* input_data,
                    const hal::AudioTimeStamp* input_time, hal::AudioBufferList*, const hal::AudioTimeStamp*,
                    void* client_data) {
  if (input_data == nullptr || client_data == nullptr || input_data->mNumberBuffers == 0 ||
      input_data->mBuffers == nullptr) {
    return hal::kNoError;
  }
  auto& shared = *static_cast<SharedSampleBuffer*>(client_data);
  const std::span buffers(input_data->mBuffers, input_data->mNumberBuffers);
  const std::size_t frames = frames_in(buffers);
  // What is lost is made up with silence before the next samples, so that the buffer keeps
  // the device's time.
  shared.owed_frames += count_gap(shared, input_time, frames);
  // Never wait on the IO thread: the pump holds the lock only for a swap, so losing one
  // callback's samples now and then is the price of never blocking here. It is counted.
  const std::unique_lock lock(shared.mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    shared.lost.dropped.fetch_add(frames, std::memory_order_relaxed);
    shared.owed_frames += frames;
    return hal::kNoError;
  }
  try {
    if (shared.owed_frames > 0) {
      shared.samples.resize(shared.samples.size() + shared.owed_frames, 0.0f);
      shared.owed_frames = 0;
    }
    if (buffers.size() == 1) {
      append_interleaved(buffers.front(), shared.samples);
    } else {
      append_per_channel(buffers, shared.samples);
    }
  } catch (const std::bad_alloc&) {
    // Growing the vector failed: this callback's samples are lost, but nothing may escape
    // into the audio server's thread.
    shared.lost.dropped.fetch_add(frames, std::memory_order_relaxed);
    shared.owed_frames += frames;
  }
  return hal::kNoError;
}

void pay_owed_silence(SharedSampleBuffer& shared) {
  const std::lock_guard lock(shared.mutex);
  if (shared.owed_frames == 0) return;
  try {
    shared.samples.resize(shared.samples.size() + shared.owed_frames, 0.0f);
  } catch (const std::bad_alloc&) {
    // Left unpaid: the clock's own filling covers the time instead.
  }
  shared.owed_frames = 0;
}

}  // namespace capture::process_tap

namespace capture::process_tap {

hal::Status device_listener(hal::ObjectId, std::uint32_t number_addresses, const hal::PropertyAddress* addresses,
                            void* client_data) {
  if (addresses == nullptr || client_data == nullptr) return hal::kNoError;
  auto& shared = *static_cast<SharedSampleBuffer*>(client_data);
  for (const auto& address : std::span(addresses, number_addresses)) {
    if (address.mSelector == hal::kAudioDeviceProcessorOverload) {
      shared.lost.overloads.fetch_add(1, std::memory_order_relaxed);
    } else if (address.mSelector == hal::kAudioDevicePropertyDeviceIsAlive) {
      // Told once by the backend; the exchange keeps a second report from calling again.
      if (!shared.device_lost.exchange(true, std::memory_order_acq_rel) && shared.on_device_lost) {
        try {
          shared.on_device_lost();
        } catch (...) {
          // Nothing may escape into the backend's thread.
        }
      }
    }
  }
  return hal::kNoError;
}

}  // namespace capture::process_tap
