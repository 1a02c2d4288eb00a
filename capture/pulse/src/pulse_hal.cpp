#include "capture/pulse_hal.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

#include "connection.hpp"
#include "record_stream.hpp"

namespace capture::pulse {
namespace {

using hal::ObjectId;
using hal::Status;

// The record fragment: how much audio the server gathers before it wakes our IO thread. The
// pump hands the page what arrived every 100 ms; half that keeps tone-to-page latency in budget
// without waking the server more than the playing streams already do. Measured side by side
// with app/bench/sound_server_share.sh (a call's stream playing at 200 ms, 2 shared cores under
// load, December 2026), sound server CPU capturing vs playing only, tone-to-page p50/p95:
//   PulseAudio  20 ms + ADJUST_LATENCY  1.86 vs 0.60 %, 89/168 ms, sink pulled from 50 to 20 ms
//               50 ms                   0.79 vs 0.53 %, 114/159 ms, sink latency unchanged
//               100 ms                  0.79 vs 0.67 %, 112/159 ms
//   PipeWire    20 ms + ADJUST_LATENCY  3.70 vs 1.13 %, 147/226 ms
//               50 ms                   1.00 vs 0.92 %, 193/256 ms
//               100 ms                  1.26 vs 1.07 %, 215/269 ms
#ifdef HALVORINE_CAPTURE_FRAGMENT_MS  // a build that measures another size
constexpr std::chrono::milliseconds kDefaultFragment{HALVORINE_CAPTURE_FRAGMENT_MS};
#else
constexpr std::chrono::milliseconds kDefaultFragment{50};
#endif

// 'lpcm', float | packed, as Core Audio describes interleaved float32.
constexpr std::uint32_t kLinearPcm = hal::fourcc("lpcm");
constexpr std::uint32_t kFloatPacked = (1u << 0) | (1u << 3);

struct Tap {
  std::shared_ptr<Connection> connection;
  SinkInfo sink;
  std::string uid;
  std::string name;
  bool in_use = false;  // by an aggregate device; one stream per connection
};

struct Device {
  std::shared_ptr<Tap> tap;  // keeps the connection open while the device lives
  hal::AudioDeviceIOProcID proc_id = nullptr;
  IoTarget target;
  std::shared_ptr<DeviceListeners> listeners = std::make_shared<DeviceListeners>();
  std::unique_ptr<RecordStream> stream;  // present while started
};

// The device properties whose changes are told to listeners.
bool notified(std::uint32_t selector) {
  return selector == hal::kAudioDevicePropertyDeviceIsAlive || selector == hal::kAudioDeviceProcessorOverload;
}

class PulseHal final : public hal::AudioHal {
 public:
  explicit PulseHal(Options options) : options_(std::move(options)) {
    if (options_.fragment <= std::chrono::milliseconds::zero()) options_.fragment = kDefaultFragment;
  }

  ~PulseHal() override {
    // Streams first, then the connections they run on.
    std::scoped_lock lock(mutex_);
    devices_.clear();
    taps_.clear();
  }

  std::optional<hal::TapDescription> init_mono_global_tap_but_exclude_processes(
      std::span<const hal::ProcessId> excluded) override {
    hal::TapDescription d;
    d.mono_mixdown = true;
    d.global = true;
    d.excluded_processes.assign(excluded.begin(), excluded.end());
    return d;
  }

  Status create_process_tap(const hal::TapDescription& description, ObjectId* tap_id) override {
    if (!tap_id) return kBadRequest;
    // A monitor hears every stream; it cannot leave some processes out.
    if (!description.excluded_processes.empty()) return kBadRequest;
    auto connection = Connection::open(options_.client_name, options_.server, options_.timeout);
    if (!connection) return connection.error();
    std::expected<SinkInfo, Status> sink = [&] {
      Connection::Lock lock(**connection);
      return (*connection)->default_sink();
    }();
    if (!sink) return sink.error();

    std::scoped_lock lock(mutex_);
    const ObjectId id = next_id_++;
    taps_[id] = std::make_shared<Tap>(
        Tap{std::move(*connection), std::move(*sink), "pulse-tap-" + std::to_string(id), description.name});
    *tap_id = id;
    return hal::kNoError;
  }

  Status destroy_process_tap(ObjectId tap_id) override {
    std::shared_ptr<Tap> tap;
    {
      std::scoped_lock lock(mutex_);
      auto it = taps_.find(tap_id);
      if (it == taps_.end()) return kUnknownObject;
      tap = std::move(it->second);
      taps_.erase(it);
    }
    return hal::kNoError;  // the connection closes once no device holds it
  }

  Status get_property_string(ObjectId object, const hal::PropertyAddress& address,
                             std::optional<std::string>* value) override {
    if (!value) return kBadRequest;
    std::scoped_lock lock(mutex_);
    auto it = taps_.find(object);
    if (it == taps_.end()) return kUnknownObject;
    if (address.mSelector != hal::kAudioTapPropertyUID) return kUnknownProperty;
    *value = it->second->uid;
    return hal::kNoError;
  }

  Status get_property_format(ObjectId object, const hal::PropertyAddress& address,
                             hal::AudioStreamBasicDescription* format) override {
    if (!format) return kBadRequest;
    std::scoped_lock lock(mutex_);
    auto it = taps_.find(object);
    if (it == taps_.end()) return kUnknownObject;
    if (address.mSelector != hal::kAudioTapPropertyFormat) return kUnknownProperty;
    const pa_sample_spec& spec = it->second->sink.spec;
    const std::uint32_t frame = static_cast<std::uint32_t>(sizeof(float)) * spec.channels;
    *format = hal::AudioStreamBasicDescription{static_cast<double>(spec.rate), kLinearPcm, kFloatPacked, frame, 1, frame,
                                               spec.channels, 32, 0};
    return hal::kNoError;
  }

  Status create_aggregate_device(const hal::AggregateDeviceDescription& description, ObjectId* device_id) override {
    if (!device_id) return kBadRequest;
    if (description.taps.size() != 1) return kBadRequest;
    std::scoped_lock lock(mutex_);
    auto tap = std::find_if(taps_.begin(), taps_.end(),
                            [&](const auto& t) { return t.second->uid == description.taps.front().uid; });
    if (tap == taps_.end()) return kBadRequest;
    if (tap->second->in_use) return kBusy;
    tap->second->in_use = true;
    const ObjectId id = next_id_++;
    auto device = std::make_shared<Device>();
    device->tap = tap->second;
    devices_[id] = std::move(device);
    *device_id = id;
    return hal::kNoError;
  }

  Status destroy_aggregate_device(ObjectId device_id) override {
    std::shared_ptr<Device> device;
    {
      std::scoped_lock lock(mutex_);
      auto it = devices_.find(device_id);
      if (it == devices_.end()) return kUnknownObject;
      device = std::move(it->second);
      devices_.erase(it);
      device->tap->in_use = false;
    }
    device->stream.reset();
    return hal::kNoError;
  }

  Status create_io_proc_id(ObjectId device_id, hal::AudioDeviceIOProc proc, void* client_data,
                           hal::AudioDeviceIOProcID* proc_id) override {
    if (!proc || !proc_id) return kBadRequest;
    std::scoped_lock lock(mutex_);
    auto it = devices_.find(device_id);
    if (it == devices_.end()) return kUnknownObject;
    Device& device = *it->second;
    if (device.proc_id) return kBusy;
    // The handle is only compared, never dereferenced: a counter dressed as a pointer.
    device.proc_id = reinterpret_cast<hal::AudioDeviceIOProcID>(static_cast<std::uintptr_t>(next_id_++));
    device.target = IoTarget{device_id, proc, client_data, device.listeners};
    *proc_id = device.proc_id;
    return hal::kNoError;
  }

  Status destroy_io_proc_id(ObjectId device_id, hal::AudioDeviceIOProcID proc_id) override {
    std::shared_ptr<Device> device = find_device(device_id, proc_id);
    if (!device) return kUnknownObject;
    device->stream.reset();
    std::scoped_lock lock(mutex_);
    device->proc_id = nullptr;
    device->target = {};
    return hal::kNoError;
  }

  Status device_start(ObjectId device_id, hal::AudioDeviceIOProcID proc_id) override {
    std::shared_ptr<Device> device = find_device(device_id, proc_id);
    if (!device) return kUnknownObject;
    if (device->stream) return hal::kNoError;
    const Tap& tap = *device->tap;
    auto stream = RecordStream::open(tap.connection, tap.sink, tap.name, options_.fragment, device->target);
    if (!stream) return stream.error();
    device->stream = std::move(*stream);
    return hal::kNoError;
  }

  Status device_stop(ObjectId device_id, hal::AudioDeviceIOProcID proc_id) override {
    std::shared_ptr<Device> device = find_device(device_id, proc_id);
    if (!device) return kUnknownObject;
    device->stream.reset();
    return hal::kNoError;
  }

  Status add_property_listener(ObjectId object, const hal::PropertyAddress& address,
                               hal::AudioObjectPropertyListenerProc proc, void* client_data) override {
    if (!proc) return kBadRequest;
    if (!notified(address.mSelector)) return kUnknownProperty;
    std::shared_ptr<Device> device = find_device(object);
    if (!device) return kUnknownObject;
    device->listeners->add(object, address, proc, client_data);
    return hal::kNoError;
  }

  Status remove_property_listener(ObjectId object, const hal::PropertyAddress& address,
                                  hal::AudioObjectPropertyListenerProc proc, void* client_data) override {
    std::shared_ptr<Device> device = find_device(object);
    if (!device) return kUnknownObject;
    // Not under mutex_: this waits for a listener call on the mainloop thread.
    return device->listeners->remove(address, proc, client_data) ? hal::kNoError : kBadRequest;
  }

 private:
  std::shared_ptr<Device> find_device(ObjectId device_id) {
    std::scoped_lock lock(mutex_);
    auto it = devices_.find(device_id);
    return it == devices_.end() ? nullptr : it->second;
  }

  // The device, if `proc_id` is registered on it.
  std::shared_ptr<Device> find_device(ObjectId device_id, hal::AudioDeviceIOProcID proc_id) {
    std::scoped_lock lock(mutex_);
    auto it = devices_.find(device_id);
    if (it == devices_.end() || !proc_id || it->second->proc_id != proc_id) return nullptr;
    return it->second;
  }

  Options options_;
  std::mutex mutex_;  // guards the maps and the id counter; never held across server waits
  ObjectId next_id_ = 1;
  std::map<ObjectId, std::shared_ptr<Tap>> taps_;
  std::map<ObjectId, std::shared_ptr<Device>> devices_;
};

}  // namespace

std::unique_ptr<hal::AudioHal> make_hal(Options options) { return std::make_unique<PulseHal>(std::move(options)); }

}  // namespace capture::pulse
