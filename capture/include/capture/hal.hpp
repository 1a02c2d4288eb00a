#pragma once
// The audio-HAL seam. Its operations mirror the Core Audio calls a system-output
// process tap is built from, so the tap's start and teardown rules (process_tap)
// are written once and every backend reports failures with the same 32-bit status
// values, which keeps error texts identical on every platform.
//
// Backend contract:
//  - Operations on one capture's objects are called from one thread at a time (the thread
//    that starts or stops the capture, or the capture's keeper, which makes a new tap when a
//    device dies); other captures' objects may be worked on meanwhile from other threads.
//    Operations must not block for long: a missing or dead audio server fails fast with a
//    non-zero status.
//  - Between a successful device_start and the return of device_stop the backend calls
//    the registered IO procedure from one IO thread of its own, never concurrently with
//    itself. Once device_stop (or destroy_io_proc_id) has returned, no call is running
//    and none will follow, so the client data may be freed.
//  - The IO procedure is given a view of the captured data as it came, 32-bit float
//    samples, in one interleaved buffer or one buffer per channel; the view is valid only
//    during the call. The IO procedure never blocks and returns quickly.
//  - Losses on the backend's side are reported, never hidden:
//      * Data the server skipped (a hole in the stream) shows as a jump in the input time
//        stamp: the next call's mSampleTime is ahead of the previous call's by more than
//        that call's frames. A backend that counts frames sets kAudioTimeStampSampleTimeValid.
//      * An overflow (the server dropped data because it was read too late, and does not
//        say how much) calls the device's kAudioDeviceProcessorOverload listeners.
//      * A device that dies (its server went away, or stopped the stream) calls its
//        kAudioDevicePropertyDeviceIsAlive listeners once; it delivers nothing afterwards
//        and still has to be stopped and destroyed as usual.
//    Listeners run on a thread of the backend, never concurrently with themselves, and
//    must not block or call back into the HAL. Once remove_property_listener has
//    returned the listener is not running and will not be called again. A backend that
//    cannot notify answers add_property_listener with an error status.
//  - Each create_* operation has a destroy_* counterpart; the caller destroys what it
//    created exactly once, in reverse order. Destroying an unknown id returns an error
//    status and changes nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace capture::hal {

// Like Core Audio's OSStatus: 0 is success, other values are mostly four-character codes.
using Status = std::int32_t;
using ObjectId = std::uint32_t;
using ProcessId = std::int32_t;

inline constexpr Status kNoError = 0;
inline constexpr ObjectId kUnknownObject = 0;

// 'abcd' as a big-endian 32-bit value, the way Core Audio spells its codes.
constexpr std::uint32_t fourcc(const char (&code)[5]) {
  return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
         (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}
constexpr Status status_code(const char (&code)[5]) { return static_cast<Status>(fourcc(code)); }

struct AudioBuffer {
  std::uint32_t mNumberChannels = 0;
  std::uint32_t mDataByteSize = 0;
  void* mData = nullptr;
};

// Core Audio's list ends in a variable-length array; here it is a count and a pointer.
struct AudioBufferList {
  std::uint32_t mNumberBuffers = 0;
  const AudioBuffer* mBuffers = nullptr;
};

struct AudioTimeStamp {
  double mSampleTime = 0.0;
  std::uint64_t mHostTime = 0;
  std::uint32_t mFlags = 0;
};
inline constexpr std::uint32_t kAudioTimeStampSampleTimeValid = 1u << 0;
inline constexpr std::uint32_t kAudioTimeStampHostTimeValid = 1u << 1;

// The 40-byte stream description a tap reports as its format.
struct AudioStreamBasicDescription {
  double mSampleRate = 0.0;
  std::uint32_t mFormatID = 0;
  std::uint32_t mFormatFlags = 0;
  std::uint32_t mBytesPerPacket = 0;
  std::uint32_t mFramesPerPacket = 0;
  std::uint32_t mBytesPerFrame = 0;
  std::uint32_t mChannelsPerFrame = 0;
  std::uint32_t mBitsPerChannel = 0;
  std::uint32_t mReserved = 0;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

struct PropertyAddress {
  std::uint32_t mSelector = 0;
  std::uint32_t mScope = 0;
  std::uint32_t mElement = 0;
};

inline constexpr std::uint32_t kAudioTapPropertyUID = fourcc("tuid");
inline constexpr std::uint32_t kAudioTapPropertyFormat = fourcc("tfmt");
inline constexpr std::uint32_t kAudioObjectPropertyScopeGlobal = fourcc("glob");
inline constexpr std::uint32_t kAudioObjectPropertyElementMain = 0;
inline constexpr std::uint32_t kAudioDevicePropertyDeviceIsAlive = fourcc("livn");
inline constexpr std::uint32_t kAudioDeviceProcessorOverload = fourcc("over");

// Opaque registration handle of an IO procedure; null means none.
struct IOProcRegistration;
using AudioDeviceIOProcID = IOProcRegistration*;

using AudioDeviceIOProc = Status (*)(ObjectId device, const AudioTimeStamp* now, const AudioBufferList* input_data,
                                     const AudioTimeStamp* input_time, AudioBufferList* output_data,
                                     const AudioTimeStamp* output_time, void* client_data);

// Called with the addresses whose properties changed (Core Audio's AudioObjectPropertyListenerProc).
using AudioObjectPropertyListenerProc = Status (*)(ObjectId object, std::uint32_t number_addresses,
                                                   const PropertyAddress* addresses, void* client_data);

// What a process tap captures (Core Audio's CATapDescription).
struct TapDescription {
  bool mono_mixdown = false;
  bool global = false;                       // all processes but the excluded ones
  std::vector<ProcessId> excluded_processes;
  bool is_private = false;
  std::string name;
};

struct SubTapDescription {
  std::string uid;
  bool drift_compensation = false;
};

// A private aggregate device made of taps only (no sub-device, main device or clock).
struct AggregateDeviceDescription {
  std::string name;
  std::string uid;
  bool is_private = false;
  bool tap_auto_start = false;
  std::vector<SubTapDescription> taps;
};

class AudioHal {
 public:
  virtual ~AudioHal() = default;

  // CATapDescription initMonoGlobalTapButExcludeProcesses:; nullopt plays the part of nil.
  virtual std::optional<TapDescription> init_mono_global_tap_but_exclude_processes(
      std::span<const ProcessId> excluded) = 0;

  // AudioHardwareCreateProcessTap / AudioHardwareDestroyProcessTap
  virtual Status create_process_tap(const TapDescription& description, ObjectId* tap_id) = 0;
  virtual Status destroy_process_tap(ObjectId tap_id) = 0;

  // AudioObjectGetPropertyData for a string property; a successful read may still yield
  // no string (Core Audio's null CFStringRef).
  virtual Status get_property_string(ObjectId object, const PropertyAddress& address,
                                     std::optional<std::string>* value) = 0;
  // AudioObjectGetPropertyData for the stream-format property (*format is zero-filled by the caller).
  virtual Status get_property_format(ObjectId object, const PropertyAddress& address,
                                     AudioStreamBasicDescription* format) = 0;

  // AudioHardwareCreateAggregateDevice / AudioHardwareDestroyAggregateDevice
  virtual Status create_aggregate_device(const AggregateDeviceDescription& description, ObjectId* device_id) = 0;
  virtual Status destroy_aggregate_device(ObjectId device_id) = 0;

  // AudioDeviceCreateIOProcID / AudioDeviceDestroyIOProcID
  virtual Status create_io_proc_id(ObjectId device_id, AudioDeviceIOProc proc, void* client_data,
                                   AudioDeviceIOProcID* proc_id) = 0;
  virtual Status destroy_io_proc_id(ObjectId device_id, AudioDeviceIOProcID proc_id) = 0;

  // AudioDeviceStart / AudioDeviceStop
  virtual Status device_start(ObjectId device_id, AudioDeviceIOProcID proc_id) = 0;
  virtual Status device_stop(ObjectId device_id, AudioDeviceIOProcID proc_id) = 0;

  // AudioObjectAddPropertyListener / AudioObjectRemovePropertyListener; a listener is
  // known by its address, procedure and client data together.
  virtual Status add_property_listener(ObjectId object, const PropertyAddress& address,
                                       AudioObjectPropertyListenerProc proc, void* client_data) = 0;
  virtual Status remove_property_listener(ObjectId object, const PropertyAddress& address,
                                          AudioObjectPropertyListenerProc proc, void* client_data) = 0;
};

}  // namespace capture::hal
