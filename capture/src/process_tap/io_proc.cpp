#include <algorithm>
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

}  // namespace

hal::Status io_proc(hal::ObjectId, const hal::AudioTimeStamp*, const hal::AudioBufferList* input_data,
                    const hal::AudioTimeStamp*, hal::AudioBufferList*, const hal::AudioTimeStamp*,
                    void* client_data) {
  if (input_data == nullptr || client_data == nullptr || input_data->mNumberBuffers == 0 ||
      input_data->mBuffers == nullptr) {
    return hal::kNoError;
  }
  auto& shared = *static_cast<SharedSampleBuffer*>(client_data);
  // Never wait on the IO thread: the pump holds the lock only for a swap, so losing one
  // callback's samples now and then is the price of never blocking here.
  const std::unique_lock lock(shared.mutex, std::try_to_lock);
  if (!lock.owns_lock()) return hal::kNoError;
  const std::span buffers(input_data->mBuffers, input_data->mNumberBuffers);
  try {
    if (buffers.size() == 1) {
      append_interleaved(buffers.front(), shared.samples);
    } else {
      append_per_channel(buffers, shared.samples);
    }
  } catch (const std::bad_alloc&) {
    // Growing the vector failed: this callback's samples are lost, but nothing may escape
    // into the audio server's thread.
  }
  return hal::kNoError;
}

}  // namespace capture::process_tap
