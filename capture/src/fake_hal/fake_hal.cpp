/*
 * Plays the part of the audio HAL in memory: it hands out ids for taps, aggregate devices and IO
 * procedures, checks them on later calls, logs the calls and returns scripted failures.
 * device_start launches a thread that passes generated frames through Feeder to the client's IO
 * procedure; with a feed that is not automatic, deliver makes the callbacks instead. mutex_ guards
 * the objects, the script and the log, while listener_mutex_ guards the listeners and stays held
 * while they are called. The two are never held together, and IO threads are joined with mutex_
 * free, so callbacks may call methods that need it.
 */
#include "capture/fake_hal.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <numbers>
#include <string>
#include <system_error>
#include <utility>

namespace capture::fake {

namespace {

// Returned when an IO procedure is started while it already runs, or when its thread cannot be
// created.
constexpr hal::Status kIllegalOperation = hal::status_code("nope");

// Indexed by the value of Op, so the order must follow the enum. The assertion below checks the
// number of names, not their order.
constexpr std::array kOpNames{
    "init_tap_description",   "create_process_tap", "destroy_process_tap", "get_tap_uid",
    "get_tap_format",         "create_aggregate_device", "destroy_aggregate_device", "create_io_proc_id",
    "destroy_io_proc_id",     "device_start",       "device_stop",        "add_property_listener",
    "remove_property_listener",
};
static_assert(kOpNames.size() == static_cast<std::size_t>(Op::remove_property_listener) + 1);

// The scope and element must match too: the right selector under another scope counts as an
// unknown property.
bool same_address(const hal::PropertyAddress& a, std::uint32_t selector) {
  return a.mSelector == selector && a.mScope == hal::kAudioObjectPropertyScopeGlobal &&
         a.mElement == hal::kAudioObjectPropertyElementMain;
}

// Builds each callback's buffers from the feed's generator and hands them to the IO procedure.
class Feeder {
 public:
  // Interleaved data needs one buffer for all channels, other data one mono buffer per channel.
  // For 480 frames of 2 channels that is one buffer of 960 floats (3840 bytes) or two of 480 (1920
  // bytes each).
  Feeder(const Feed& feed, std::uint64_t start_frame)
      : feed_(feed), frame_(start_frame), storage_(feed.layout == Feed::Layout::interleaved ? 1 : feed.channels) {
    const bool interleaved = feed.layout == Feed::Layout::interleaved;
    for (auto& samples : storage_) {
      samples.resize(std::size_t(feed.frames_per_callback) * (interleaved ? feed.channels : 1));
      // Keeps a raw pointer into the sample vector, so the storage must not be resized after this,
      // and a copied Feeder would still point at the storage of the first.
      buffers_.push_back({.mNumberChannels = interleaved ? feed.channels : 1,
                          .mDataByteSize = static_cast<std::uint32_t>(samples.size() * sizeof(float)),
                          .mData = samples.data()});
    }
  }

  // Fills the next callback's worth of frames and returns the list describing them.
  hal::AudioBufferList next() {
    const bool interleaved = feed_.layout == Feed::Layout::interleaved;
    for (unsigned f = 0; f < feed_.frames_per_callback; ++f) {
      for (unsigned c = 0; c < feed_.channels; ++c) {
        const float value = feed_.generator(frame_ + f, c);
        if (interleaved) {
          storage_[0][std::size_t(f) * feed_.channels + c] = value;
        } else {
          storage_[c][f] = value;
        }
      }
    }
    // The position runs on across callbacks, so the generated signal has no seam between them.
    frame_ += feed_.frames_per_callback;
    // The list points into this object and is good only until the following call overwrites the
    // samples.
    return {.mNumberBuffers = static_cast<std::uint32_t>(buffers_.size()), .mBuffers = buffers_.data()};
  }

  std::uint64_t frame() const { return frame_; }
  // Moves the position without producing data, so the next time stamp jumps. With 480 frames per
  // callback, a hole of 100 before callback 3 makes it start at 1540 instead of 1440, and io_proc
  // counts 100 frames as a gap.
  void skip(std::uint64_t frames) { frame_ += frames; }

 private:
  Feed feed_;
  std::uint64_t frame_;
  std::vector<std::vector<float>> storage_;
  std::vector<hal::AudioBuffer> buffers_;
};

// Holds a mutex from a thread of its own for as long as it lives, like the pump does for
// its swap; the constructor returns once the mutex is held.
class LockHolder {
 public:
  explicit LockHolder(std::mutex& mutex) {
    std::promise<void> held;
    auto is_held = held.get_future();
    // The mutex is captured by reference and must outlive this object. It is locked and unlocked
    // on the same thread, as std::mutex demands.
    thread_ = std::thread([&mutex, held = std::move(held), release = release_.get_future()]() mutable {
      const std::lock_guard lock(mutex);
      held.set_value();
      release.wait();
    });
    // Without this wait the next callback could still find the mutex free.
    is_held.wait();
  }
  ~LockHolder() {
    // Must come before the join, since the thread sleeps on this promise while it holds the mutex.
    release_.set_value();
    thread_.join();
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  std::promise<void> release_;
  std::thread thread_;
};

}  // namespace

const char* op_name(Op op) { return kOpNames[static_cast<std::size_t>(op)]; }

// Computed from the absolute frame number, so no phase error builds up over a long run and a
// skipped range shows as a jump. The channel is ignored: all carry the same tone.
Generator sine(double frequency_hz, double sample_rate, float amplitude) {
  return [=](std::uint64_t frame, unsigned) {
    return amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency_hz *
                                                   static_cast<double>(frame) / sample_rate));
  };
}

// Makes a sample's origin readable from its value: with 0.5 per frame, frame 4 of channel 1 is 4 *
// 0.5 + 1 = 3.0.
Generator ramp(float per_frame) {
  return [=](std::uint64_t frame, unsigned channel) {
    return static_cast<float>(frame) * per_frame + static_cast<float>(channel);
  };
}

Generator constant(float value) {
  return [=](std::uint64_t, unsigned) { return value; };
}

// The id itself is stored in the pointer's bits. The handle is only ever turned back by
// from_proc_handle and must not be called or dereferenced.
hal::AudioDeviceIOProcID to_proc_handle(hal::ObjectId id) {
  return reinterpret_cast<hal::AudioDeviceIOProcID>(static_cast<std::uintptr_t>(id));
}

hal::ObjectId from_proc_handle(hal::AudioDeviceIOProcID handle) {
  return static_cast<hal::ObjectId>(reinterpret_cast<std::uintptr_t>(handle));
}

// The IO thread of one started device. Stopping it waits until its last callback has returned.
struct FakeHal::Running {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::thread thread;

  ~Running() {
    {
      // Setting the flag under the mutex means the IO thread cannot miss the wake-up between
      // testing the flag and going to sleep. The destructor must not run on that thread, which
      // cannot join itself.
      const std::lock_guard lock(mutex);
      stop = true;
    }
    wake.notify_all();
    // A device started without an automatic feed has no thread to join.
    if (thread.joinable()) thread.join();
  }

  void feed(hal::ObjectId device, IoProc proc, const Feed& feed, double rate, std::atomic<std::uint64_t>& fed) {
    Feeder feeder(feed, 0);
    // The time one callback's frames last: 480 frames at 48000 Hz give 10 ms.
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(feed.frames_per_callback / rate));
    auto deadline = std::chrono::steady_clock::now();
    std::unique_ptr<LockHolder> contention;
    std::unique_lock lock(mutex);
    for (std::uint64_t index = 0; !stop; ++index) {
      // Zero callbacks in the feed means no limit. Otherwise the feed falls silent after that
      // many, yet the device still counts as running.
      const bool silent = dead || (feed.callbacks > 0 && index >= feed.callbacks);
      // The callback runs unlocked, so that the destructor can set stop and kill_device can set
      // dead meanwhile.
      lock.unlock();
      if (!silent) {
        // Has to precede the time stamp, which must already show the jump.
        if (const auto hole = feed.holes.find(index); hole != feed.holes.end()) feeder.skip(hole->second);
        if (feed.contention.count > 0 && index == feed.contention.first) {
          // The mutex belongs to the client, and lock_of finds it from the client data. A range
          // with first 5 and count 2 holds it during callbacks 5 and 6.
          contention = std::make_unique<LockHolder>(feed.contention.lock_of(proc.client_data));
        }
        // Read before next() advances the position, so the stamp names the first frame of this
        // callback.
        const hal::AudioTimeStamp now{.mSampleTime = static_cast<double>(feeder.frame()),
                                      .mFlags = hal::kAudioTimeStampSampleTimeValid};
        const auto list = feeder.next();
        proc.proc(device, &now, &list, &now, nullptr, &now, proc.client_data);
        fed.fetch_add(feed.frames_per_callback, std::memory_order_relaxed);
        if (contention && index + 1 == feed.contention.first + feed.contention.count) contention.reset();
      }
      lock.lock();
      // A silent device parks its thread until it is stopped. A device killed during a paced wait
      // gets here on the following round.
      if (silent) {
        wake.wait(lock, [this] { return stop; });
      } else if (feed.paced) {
        // Counted from the previous deadline and not from the current time, so a slow callback is
        // caught up and the average rate holds. An unpaced feed skips the wait and runs as fast as
        // the callbacks return.
        deadline += period;
        wake.wait_until(lock, deadline, [this] { return stop; });
      }
    }
  }

  bool dead = false;  // guarded by mutex: the device fell silent for good
};

FakeHal::FakeHal() = default;

FakeHal::~FakeHal() {
  // Join any IO thread still feeding before the rest of the fake goes away.
  decltype(running_) running;
  {
    const std::lock_guard lock(mutex_);
    // The map is emptied under the lock but destroyed after it, so a callback waiting for mutex_
    // can finish and let its thread be joined.
    running.swap(running_);
  }
}

// Stays in force until clear_failures. The scripted status is returned before an object is created
// or removed, and the call is still logged.
void FakeHal::fail(Op op, hal::Status status) {
  const std::lock_guard lock(mutex_);
  failures_[op] = status;
}

void FakeHal::clear_failures() {
  const std::lock_guard lock(mutex_);
  failures_.clear();
  fail_tap_description_ = false;
  null_tap_uid_ = false;
}

// Needs a flag of its own, because making a description reports failure by an empty optional and
// not by a status.
void FakeHal::fail_tap_description() {
  const std::lock_guard lock(mutex_);
  fail_tap_description_ = true;
}

void FakeHal::null_tap_uid() {
  const std::lock_guard lock(mutex_);
  null_tap_uid_ = true;
}

void FakeHal::set_sample_rate(double rate) {
  const std::lock_guard lock(mutex_);
  sample_rate_ = rate;
}

// device_start copies the feed, so a change reaches only devices started afterwards.
void FakeHal::set_feed(Feed feed) {
  const std::lock_guard lock(mutex_);
  feed_ = std::move(feed);
}

std::vector<Call> FakeHal::calls() const {
  const std::lock_guard lock(mutex_);
  return calls_;
}

// The locks are taken one after the other, so the listener count may be slightly newer than the
// rest.
LiveObjects FakeHal::live() const {
  LiveObjects live;
  {
    const std::lock_guard lock(mutex_);
    live = {.taps = static_cast<int>(taps_.size()),
            .devices = static_cast<int>(devices_.size()),
            .io_procs = static_cast<int>(io_procs_.size()),
            .running = static_cast<int>(running_.size())};
  }
  const std::lock_guard lock(listener_mutex_);
  live.listeners = static_cast<int>(listeners_.size());
  return live;
}

void FakeHal::notify(std::uint32_t selector) {
  // Held through the calls so that remove_property_listener can wait for them. A listener must
  // therefore not add or remove listeners itself, as this mutex is not recursive.
  const std::lock_guard lock(listener_mutex_);
  for (const auto& l : listeners_) {
    if (l.selector != selector) continue;
    const hal::PropertyAddress address{selector, hal::kAudioObjectPropertyScopeGlobal,
                                       hal::kAudioObjectPropertyElementMain};
    l.proc(l.object, 1, &address, l.client_data);
  }
}

void FakeHal::kill_device() {
  {
    const std::lock_guard lock(mutex_);
    for (auto& [id, running] : running_) {
      const std::lock_guard running_lock(running->mutex);
      running->dead = true;
    }
  }
  // Sent once mutex_ is free, so a listener may call methods that take it. A callback already
  // under way can still deliver its frames after this.
  notify(hal::kAudioDevicePropertyDeviceIsAlive);
}

std::uint64_t FakeHal::frames_fed() const { return frames_fed_.load(std::memory_order_relaxed); }

std::optional<hal::TapDescription> FakeHal::last_tap_description() const {
  const std::lock_guard lock(mutex_);
  return last_tap_description_;
}

std::optional<hal::AggregateDeviceDescription> FakeHal::last_aggregate_description() const {
  const std::lock_guard lock(mutex_);
  return last_aggregate_description_;
}

std::optional<std::string> FakeHal::tap_uid(hal::ObjectId tap) const {
  const std::lock_guard lock(mutex_);
  const auto it = taps_.find(tap);
  if (it == taps_.end()) return std::nullopt;
  return it->second;
}

// Calls the IO procedure on the caller's thread and returns false if no started device is without
// a thread of its own.
bool FakeHal::deliver(const hal::AudioBufferList& list) {
  std::optional<std::pair<hal::ObjectId, IoProc>> target;
  {
    const std::lock_guard lock(mutex_);
    // Only a device without an IO thread of its own: two feeders would overlap.
    for (const auto& [proc_id, running] : running_) {
      if (running->thread.joinable()) continue;
      const auto& proc = io_procs_.at(proc_id);
      // Copied so that the call can be made after mutex_ is released.
      target.emplace(proc.device, proc);
      break;
    }
  }
  if (!target) return false;
  // Zeroed flags mark the sample time as not valid, so io_proc leaves these deliveries out of its
  // gap count.
  const hal::AudioTimeStamp now{};
  target->second.proc(target->first, &now, &list, &now, nullptr, &now, target->second.client_data);
  std::uint64_t frames = 0;
  if (list.mNumberBuffers > 0) {
    const auto& first = list.mBuffers[0];
    // Counted from the first buffer alone: 3840 bytes with 2 channels are 960 floats, or 480
    // frames. A channel count of 0 is taken as 1 to avoid dividing by zero.
    frames = first.mDataByteSize / sizeof(float) / std::max<std::uint32_t>(first.mNumberChannels, 1);
  }
  frames_fed_.fetch_add(frames, std::memory_order_relaxed);
  return true;
}

bool FakeHal::deliver_mono(std::span<const float> samples) {
  // The IO procedure only reads the data; the list's type is shared with capture, hence non-const.
  const hal::AudioBuffer buffer{.mNumberChannels = 1,
                                .mDataByteSize = static_cast<std::uint32_t>(samples.size_bytes()),
                                .mData = const_cast<float*>(samples.data())};
  // The procedure has returned by the time deliver does, so the buffer can live on this stack
  // frame.
  return deliver({.mNumberBuffers = 1, .mBuffers = &buffer});
}

// One counter serves taps, devices and IO procedures, so an id of one kind never matches another.
// Callers hold mutex_.
hal::ObjectId FakeHal::next_id() { return ++last_id_; }

// The caller must hold mutex_.
std::optional<hal::Status> FakeHal::scripted(Op op) const {
  const auto it = failures_.find(op);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

// Hands the status back so that callers can log and return in one statement. They must hold
// mutex_.
hal::Status FakeHal::log(Op op, hal::ObjectId id, hal::Status status) {
  calls_.push_back({op, id});
  return status;
}

std::optional<hal::TapDescription> FakeHal::init_mono_global_tap_but_exclude_processes(
    std::span<const hal::ProcessId> excluded) {
  const std::lock_guard lock(mutex_);
  calls_.push_back({Op::init_tap_description, hal::kUnknownObject});
  if (fail_tap_description_) return std::nullopt;
  return hal::TapDescription{.mono_mixdown = true,
                             .global = true,
                             .excluded_processes = {excluded.begin(), excluded.end()},
                             .is_private = false,
                             .name = {}};
}

hal::Status FakeHal::create_process_tap(const hal::TapDescription& description, hal::ObjectId* tap_id) {
  const std::lock_guard lock(mutex_);
  // Recorded even when the call then fails by script, so a test can still see what was asked for.
  last_tap_description_ = description;
  if (const auto status = scripted(Op::create_process_tap)) return log(Op::create_process_tap, 0, *status);
  const auto id = next_id();
  taps_[id] = "fake-tap-" + std::to_string(id);
  *tap_id = id;
  return log(Op::create_process_tap, id, hal::kNoError);
}

hal::Status FakeHal::destroy_process_tap(hal::ObjectId tap_id) {
  const std::lock_guard lock(mutex_);
  if (const auto status = scripted(Op::destroy_process_tap)) return log(Op::destroy_process_tap, tap_id, *status);
  // Destroying the same tap twice gives kBadObject the second time.
  if (taps_.erase(tap_id) == 0) return log(Op::destroy_process_tap, tap_id, kBadObject);
  return log(Op::destroy_process_tap, tap_id, hal::kNoError);
}

hal::Status FakeHal::get_property_string(hal::ObjectId object, const hal::PropertyAddress& address,
                                         std::optional<std::string>* value) {
  const std::lock_guard lock(mutex_);
  if (const auto status = scripted(Op::get_tap_uid)) return log(Op::get_tap_uid, object, *status);
  const auto tap = taps_.find(object);
  if (tap == taps_.end()) return log(Op::get_tap_uid, object, kBadObject);
  if (!same_address(address, hal::kAudioTapPropertyUID)) return log(Op::get_tap_uid, object, kUnknownProperty);
  // Reports success without a value, a case the caller must handle apart from an error status.
  if (null_tap_uid_) {
    value->reset();
  } else {
    *value = tap->second;
  }
  return log(Op::get_tap_uid, object, hal::kNoError);
}

hal::Status FakeHal::get_property_format(hal::ObjectId object, const hal::PropertyAddress& address,
                                         hal::AudioStreamBasicDescription* format) {
  const std::lock_guard lock(mutex_);
  if (const auto status = scripted(Op::get_tap_format)) return log(Op::get_tap_format, object, *status);
  if (!taps_.contains(object)) return log(Op::get_tap_format, object, kBadObject);
  // The answer is mono 32-bit float whatever the feed's layout and channels are. The rate is
  // passed on as set, even if it is zero.
  if (!same_address(address, hal::kAudioTapPropertyFormat)) return log(Op::get_tap_format, object, kUnknownProperty);
  *format = {.mSampleRate = sample_rate_,
             .mFormatID = hal::fourcc("lpcm"),
             .mFormatFlags = 1,  // float
             .mBytesPerPacket = 4,
             .mFramesPerPacket = 1,
             .mBytesPerFrame = 4,
             .mChannelsPerFrame = 1,
             .mBitsPerChannel = 32,
             .mReserved = 0};
  return log(Op::get_tap_format, object, hal::kNoError);
}

hal::Status FakeHal::create_aggregate_device(const hal::AggregateDeviceDescription& description,
                                             hal::ObjectId* device_id) {
  const std::lock_guard lock(mutex_);
  last_aggregate_description_ = description;
  if (const auto status = scripted(Op::create_aggregate_device)) {
    return log(Op::create_aggregate_device, 0, *status);
  }
  // The device is tied to a tap by the uid of the first tap in the description. If none matches,
  // it is still created, with kUnknownObject as its tap.
  hal::ObjectId tap = hal::kUnknownObject;
  for (const auto& [id, uid] : taps_) {
    if (!description.taps.empty() && description.taps.front().uid == uid) tap = id;
  }
  const auto id = next_id();
  devices_[id] = tap;
  *device_id = id;
  return log(Op::create_aggregate_device, id, hal::kNoError);
}

hal::Status FakeHal::destroy_aggregate_device(hal::ObjectId device_id) {
  // Locals are destroyed in reverse order, so this has to be declared before the lock. Joining
  // under mutex_ would hang if a callback were waiting for it.
  std::vector<std::unique_ptr<Running>> stopped;  // joined after the lock is released
  const std::lock_guard lock(mutex_);
  if (const auto status = scripted(Op::destroy_aggregate_device)) {
    return log(Op::destroy_aggregate_device, device_id, *status);
  }
  // The device's IO procedures stay registered and can still be destroyed afterwards, because
  // destroy_io_proc_id does not look the device up.
  if (devices_.erase(device_id) == 0) return log(Op::destroy_aggregate_device, device_id, kBadObject);
  // A destroyed device stops feeding whatever still runs on it.
  for (auto it = running_.begin(); it != running_.end();) {
    if (io_procs_.at(it->first).device == device_id) {
      stopped.push_back(std::move(it->second));
      it = running_.erase(it);
    } else {
      ++it;
    }
  }
  return log(Op::destroy_aggregate_device, device_id, hal::kNoError);
}

hal::Status FakeHal::create_io_proc_id(hal::ObjectId device_id, hal::AudioDeviceIOProc proc, void* client_data,
                                       hal::AudioDeviceIOProcID* proc_id) {
  const std::lock_guard lock(mutex_);
  if (const auto status = scripted(Op::create_io_proc_id)) return log(Op::create_io_proc_id, 0, *status);
  if (!devices_.contains(device_id) || proc == nullptr) return log(Op::create_io_proc_id, 0, kBadObject);
  const auto id = next_id();
  io_procs_[id] = {device_id, proc, client_data};
  *proc_id = to_proc_handle(id);
  return log(Op::create_io_proc_id, id, hal::kNoError);
}

hal::Status FakeHal::destroy_io_proc_id(hal::ObjectId device_id, hal::AudioDeviceIOProcID proc_id) {
  const auto id = from_proc_handle(proc_id);
  std::unique_ptr<Running> stopped;  // joined after the lock is released
  const std::lock_guard lock(mutex_);
  if (const auto status = scripted(Op::destroy_io_proc_id)) return log(Op::destroy_io_proc_id, id, *status);
  const auto proc = io_procs_.find(id);
  if (proc == io_procs_.end() || proc->second.device != device_id) {
    return log(Op::destroy_io_proc_id, id, kBadObject);
  }
  // The running entry goes together with the procedure, because deliver and
  // destroy_aggregate_device look up the procedure of each running entry and expect to find it.
  if (const auto running = running_.find(id); running != running_.end()) {
    stopped = std::move(running->second);
    running_.erase(running);
  }
  io_procs_.erase(proc);
  return log(Op::destroy_io_proc_id, id, hal::kNoError);
}

hal::Status FakeHal::device_start(hal::ObjectId device_id, hal::AudioDeviceIOProcID proc_id) {
  const auto id = from_proc_handle(proc_id);
  const std::lock_guard lock(mutex_);
  if (const auto status = scripted(Op::device_start)) return log(Op::device_start, device_id, *status);
  const auto proc = io_procs_.find(id);
  if (!devices_.contains(device_id) || proc == io_procs_.end() || proc->second.device != device_id) {
    return log(Op::device_start, device_id, kBadObject);
  }
  if (running_.contains(id)) return log(Op::device_start, device_id, kIllegalOperation);
  auto running = std::make_unique<Running>();
  if (feed_.automatic) {
    // A rate of zero or less gives no usable callback period, so the thread is paced by the
    // fallback rate.
    const double rate = sample_rate_ > 0.0 ? sample_rate_ : process_tap::kFallbackSampleRate;
    try {
      // The thread works on copies of the procedure and feed. The raw pointer stays good when the
      // unique_ptr moves into the map, since the Running object itself does not move.
      running->thread = std::thread([r = running.get(), device_id, io = proc->second, feed = feed_, rate,
                                     fed = &frames_fed_] { r->feed(device_id, io, feed, rate, *fed); });
    } catch (const std::system_error&) {
      return log(Op::device_start, device_id, kIllegalOperation);
    }
  }
  // Without an automatic feed this entry has no thread, which is how deliver recognises a device
  // it may feed.
  running_[id] = std::move(running);
  return log(Op::device_start, device_id, hal::kNoError);
}

hal::Status FakeHal::device_stop(hal::ObjectId device_id, hal::AudioDeviceIOProcID proc_id) {
  const auto id = from_proc_handle(proc_id);
  std::unique_ptr<Running> stopped;  // joined after the lock is released
  const std::lock_guard lock(mutex_);
  if (const auto status = scripted(Op::device_stop)) return log(Op::device_stop, device_id, *status);
  const auto proc = io_procs_.find(id);
  if (!devices_.contains(device_id) || proc == io_procs_.end() || proc->second.device != device_id) {
    return log(Op::device_stop, device_id, kBadObject);
  }
  // Stopping a procedure that is not running succeeds too. If it was running, its last callback
  // has returned by the time this method does.
  if (const auto running = running_.find(id); running != running_.end()) {
    stopped = std::move(running->second);
    running_.erase(running);
  }
  return log(Op::device_stop, device_id, hal::kNoError);
}

hal::Status FakeHal::add_property_listener(hal::ObjectId object, const hal::PropertyAddress& address,
                                           hal::AudioObjectPropertyListenerProc proc, void* client_data) {
  {
    // Released before listener_mutex_ is taken: a listener runs under that one and may want
    // mutex_, so nesting them here could deadlock.
    const std::lock_guard lock(mutex_);
    if (const auto status = scripted(Op::add_property_listener)) return log(Op::add_property_listener, object, *status);
    if (!devices_.contains(object) || proc == nullptr) return log(Op::add_property_listener, object, kBadObject);
    log(Op::add_property_listener, object, hal::kNoError);
  }
  const std::lock_guard lock(listener_mutex_);
  listeners_.push_back({object, address.mSelector, proc, client_data});
  return hal::kNoError;
}

hal::Status FakeHal::remove_property_listener(hal::ObjectId object, const hal::PropertyAddress& address,
                                              hal::AudioObjectPropertyListenerProc proc, void* client_data) {
  {
    const std::lock_guard lock(mutex_);
    // A scripted failure leaves the listener registered, so live still counts it.
    if (const auto status = scripted(Op::remove_property_listener)) {
      return log(Op::remove_property_listener, object, *status);
    }
  }
  std::size_t removed = 0;
  {
    // Waits for a listener call in flight: after this, none runs.
    const std::lock_guard lock(listener_mutex_);
    // Removes every equal registration at once. The device is not looked up, so this also works
    // after it was destroyed.
    removed = std::erase(listeners_, Listener{object, address.mSelector, proc, client_data});
  }
  const std::lock_guard lock(mutex_);
  return log(Op::remove_property_listener, object, removed > 0 ? hal::kNoError : kBadObject);
}

}  // namespace capture::fake
