/*
 * Keeps a mutex-guarded list of listeners and runs those matching a selector in the order they
 * were added, on notify's calling thread.
 */
#include "device_listeners.hpp"

#include <algorithm>

namespace capture::pulse {

void DeviceListeners::add(hal::ObjectId device, const hal::PropertyAddress& address,
                          hal::AudioObjectPropertyListenerProc proc, void* client_data) {
  const std::scoped_lock lock(mutex_);
  // Scope and element are dropped; a listener added twice is called twice per notify.
  entries_.push_back({device, address.mSelector, proc, client_data});
}

bool DeviceListeners::remove(const hal::PropertyAddress& address, hal::AudioObjectPropertyListenerProc proc,
                             void* client_data) {
  const std::scoped_lock lock(mutex_);
  // Erases every match, so one removal undoes repeated adds.
  return std::erase_if(entries_, [&](const Entry& e) {
           return e.selector == address.mSelector && e.proc == proc && e.client_data == client_data;
         }) > 0;
}

void DeviceListeners::notify(std::uint32_t selector) {
  const std::scoped_lock lock(mutex_);
  // Listeners get this address whatever scope they registered with; it is a local, so the pointer
  // dies with this call.
  const hal::PropertyAddress address{selector, hal::kAudioObjectPropertyScopeGlobal,
                                     hal::kAudioObjectPropertyElementMain};
  for (const Entry& e : entries_) {
    if (e.selector == selector) e.proc(e.device, 1, &address, e.client_data);
  }
}

}  // namespace capture::pulse
