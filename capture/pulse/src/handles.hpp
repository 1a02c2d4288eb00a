#pragma once
// Owning pointers for libpulse objects.

#include <pulse/pulseaudio.h>

#include <memory>

namespace capture::pulse {

template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* p) const noexcept {
    Release(p);
  }
};

using MainloopPtr = std::unique_ptr<pa_threaded_mainloop, Releaser<pa_threaded_mainloop_free>>;
using ContextPtr = std::unique_ptr<pa_context, Releaser<pa_context_unref>>;
using StreamPtr = std::unique_ptr<pa_stream, Releaser<pa_stream_unref>>;

// A pending operation is cancelled on release, so its callback (and the userdata it
// points at) is never reached afterwards. Release with the mainloop locked.
inline void cancel_and_unref(pa_operation* op) noexcept {
  if (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_operation_cancel(op);
  pa_operation_unref(op);
}
using OperationPtr = std::unique_ptr<pa_operation, Releaser<cancel_and_unref>>;

}  // namespace capture::pulse
