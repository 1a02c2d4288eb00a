#pragma once
// A scripted audio HAL for tests: any step can be made to fail with any status, every
// call is logged with the id it acted on, live objects are counted, and while a device
// runs an IO thread of its own feeds the registered IO procedure synthetic buffers.
// It honours the backend contract of hal.hpp, including "no IO call in flight once
// device_stop or destroy_io_proc_id has returned" and "no listener call in flight once
// remove_property_listener has returned". Faults a real server shows during a capture
// can be scripted too: holes in the stream, the buffer lock held while the IO thread
// delivers, overloads and the device dying.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "capture/hal.hpp"
#include "capture/process_tap.hpp"

namespace capture::fake {

enum class Op {
  init_tap_description,
  create_process_tap,
  destroy_process_tap,
  get_tap_uid,
  get_tap_format,
  create_aggregate_device,
  destroy_aggregate_device,
  create_io_proc_id,
  destroy_io_proc_id,
  device_start,
  device_stop,
  add_property_listener,
  remove_property_listener,
};

const char* op_name(Op op);

// One logged HAL call and the object it acted on: the new id for a successful create,
// 0 for a failed one; the IO procedure's id for IO procedure calls; the device for start/stop.
struct Call {
  Op op;
  hal::ObjectId id = hal::kUnknownObject;
  bool operator==(const Call&) const = default;
};

struct LiveObjects {
  int taps = 0;
  int devices = 0;
  int io_procs = 0;
  int running = 0;  // devices whose IO thread is feeding
  int listeners = 0;
  bool operator==(const LiveObjects&) const = default;
};

// Sample value for a frame (counted from the device's start) and a channel.
using Generator = std::function<float(std::uint64_t frame, unsigned channel)>;
Generator sine(double frequency_hz, double sample_rate, float amplitude);
Generator ramp(float per_frame);  // frame * per_frame + channel, for checking the layout
Generator constant(float value);

// Callbacks [first, first + count) are delivered while another thread holds the mutex
// that lock_of names for the IO procedure's client data, the way the pump holds the
// buffer's lock for a swap. A count of 0 holds nothing.
struct Contention {
  std::uint64_t first = 0;
  std::uint64_t count = 0;
  std::function<std::mutex&(void* client_data)> lock_of{};
};

struct Feed {
  enum class Layout { interleaved, buffer_per_channel };
  Layout layout = Layout::interleaved;
  unsigned channels = 2;
  unsigned frames_per_callback = 480;
  Generator generator = constant(0.0f);
  // Paced: one callback per frames_per_callback / sample rate of wall time. Unpaced: as
  // fast as the IO thread can go, to stress the lock between the IO thread and the pump.
  bool paced = true;
  // Off: no IO thread; the test calls deliver() itself and so controls every sample.
  bool automatic = true;
  // Callbacks to deliver before the IO thread falls silent; 0 for no end.
  std::uint64_t callbacks = 0;
  // Frames the device skips before the callback of that index (a hole in the stream):
  // the time stamps jump, the frames are never delivered.
  std::map<std::uint64_t, std::uint64_t> holes{};
  Contention contention{};
};

class FakeHal final : public hal::AudioHal {
 public:
  FakeHal();
  ~FakeHal() override;
  FakeHal(const FakeHal&) = delete;
  FakeHal& operator=(const FakeHal&) = delete;

  // Scripting; call these while no device runs.
  void fail(Op op, hal::Status status);  // every later call of `op` returns `status`
  void clear_failures();                 // back to a HAL on which every step succeeds
  void fail_tap_description();           // the initialiser returns nullopt
  void null_tap_uid();                   // the UID read succeeds but yields no string
  void set_sample_rate(double rate);     // the tap format's mSampleRate (default 48000)
  void set_feed(Feed feed);

  // Faults while a device runs. notify() calls every listener registered for `selector`
  // on the caller's thread, as the backend's own thread would. kill_device() makes every
  // running device fall silent, then tells its kAudioDevicePropertyDeviceIsAlive listeners.
  void notify(std::uint32_t selector);
  void kill_device();

  // Observation.
  std::vector<Call> calls() const;
  LiveObjects live() const;
  std::uint64_t frames_fed() const;  // frames handed to IO procedures so far
  std::optional<hal::TapDescription> last_tap_description() const;
  std::optional<hal::AggregateDeviceDescription> last_aggregate_description() const;
  std::optional<std::string> tap_uid(hal::ObjectId tap) const;  // the UID the fake gave that tap

  // With Feed::automatic off: calls the running device's IO procedure once, on the
  // caller's thread, with `list`. Returns false if no device runs. Call it only from the
  // thread that stops the device, so that it never overlaps device_stop.
  bool deliver(const hal::AudioBufferList& list);
  bool deliver_mono(std::span<const float> samples);

  // AudioHal
  std::optional<hal::TapDescription> init_mono_global_tap_but_exclude_processes(
      std::span<const hal::ProcessId> excluded) override;
  hal::Status create_process_tap(const hal::TapDescription& description, hal::ObjectId* tap_id) override;
  hal::Status destroy_process_tap(hal::ObjectId tap_id) override;
  hal::Status get_property_string(hal::ObjectId object, const hal::PropertyAddress& address,
                                  std::optional<std::string>* value) override;
  hal::Status get_property_format(hal::ObjectId object, const hal::PropertyAddress& address,
                                  hal::AudioStreamBasicDescription* format) override;
  hal::Status create_aggregate_device(const hal::AggregateDeviceDescription& description,
                                      hal::ObjectId* device_id) override;
  hal::Status destroy_aggregate_device(hal::ObjectId device_id) override;
  hal::Status create_io_proc_id(hal::ObjectId device_id, hal::AudioDeviceIOProc proc, void* client_data,
                                hal::AudioDeviceIOProcID* proc_id) override;
  hal::Status destroy_io_proc_id(hal::ObjectId device_id, hal::AudioDeviceIOProcID proc_id) override;
  hal::Status device_start(hal::ObjectId device_id, hal::AudioDeviceIOProcID proc_id) override;
  hal::Status device_stop(hal::ObjectId device_id, hal::AudioDeviceIOProcID proc_id) override;
  hal::Status add_property_listener(hal::ObjectId object, const hal::PropertyAddress& address,
                                    hal::AudioObjectPropertyListenerProc proc, void* client_data) override;
  hal::Status remove_property_listener(hal::ObjectId object, const hal::PropertyAddress& address,
                                       hal::AudioObjectPropertyListenerProc proc, void* client_data) override;

  // Status codes the fake answers with for misuse, as Core Audio would.
  static constexpr hal::Status kBadObject = hal::status_code("!obj");
  static constexpr hal::Status kUnknownProperty = hal::status_code("who?");

 private:
  struct IoProc {
    hal::ObjectId device;
    hal::AudioDeviceIOProc proc;
    void* client_data;
  };
  struct Running;  // a device's IO thread
  struct Listener {
    hal::ObjectId object;
    std::uint32_t selector;
    hal::AudioObjectPropertyListenerProc proc;
    void* client_data;
    bool operator==(const Listener&) const = default;
  };

  hal::ObjectId next_id();
  std::optional<hal::Status> scripted(Op op) const;
  hal::Status log(Op op, hal::ObjectId id, hal::Status status);  // caller holds mutex_

  mutable std::mutex mutex_;  // guards everything below but the IO thread's own state
  std::map<Op, hal::Status> failures_;
  bool fail_tap_description_ = false;
  bool null_tap_uid_ = false;
  double sample_rate_ = process_tap::kFallbackSampleRate;
  Feed feed_;
  hal::ObjectId last_id_ = 100;
  std::map<hal::ObjectId, std::string> taps_;  // id -> UID
  std::map<hal::ObjectId, hal::ObjectId> devices_;  // id -> its tap's id (0 if none matched)
  std::map<hal::ObjectId, IoProc> io_procs_;
  std::map<hal::ObjectId, std::unique_ptr<Running>> running_;  // by IO procedure id
  std::vector<Call> calls_;
  std::optional<hal::TapDescription> last_tap_description_;
  std::optional<hal::AggregateDeviceDescription> last_aggregate_description_;
  std::atomic<std::uint64_t> frames_fed_{0};

  // Held while listeners run, so that removing one waits for a call in flight. Never
  // taken together with mutex_.
  mutable std::mutex listener_mutex_;
  std::vector<Listener> listeners_;
};

// The opaque IO procedure handle is the fake's object id carried in the pointer.
hal::AudioDeviceIOProcID to_proc_handle(hal::ObjectId id);
hal::ObjectId from_proc_handle(hal::AudioDeviceIOProcID handle);

}  // namespace capture::fake
