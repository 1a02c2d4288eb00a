#pragma once
// The property listeners of one device: added and removed on the capture's thread, called
// on the mainloop thread. A removal waits for a call in flight, so once it returns the
// listener's client data may go.

#include <cstdint>
#include <mutex>
#include <vector>

#include "capture/hal.hpp"

namespace capture::pulse {

class DeviceListeners {
 public:
  void add(hal::ObjectId device, const hal::PropertyAddress& address, hal::AudioObjectPropertyListenerProc proc,
           void* client_data);
  // False if no such listener was registered.
  bool remove(const hal::PropertyAddress& address, hal::AudioObjectPropertyListenerProc proc, void* client_data);
  // Calls every listener of `selector`, one at a time.
  void notify(std::uint32_t selector);

 private:
  struct Entry {
    hal::ObjectId device;
    std::uint32_t selector;
    hal::AudioObjectPropertyListenerProc proc;
    void* client_data;
  };
  std::mutex mutex_;  // held during calls; listeners never call back into the HAL
  std::vector<Entry> entries_;
};

}  // namespace capture::pulse
