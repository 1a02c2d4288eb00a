#pragma once
// Handing work to the main thread: the one type every part that does so takes (the platform's
// loop, channel and event delivery, a page's handles reached from a worker).

#include <functional>

namespace shell {

// Runs a closure once on the main thread, never inline; may be called from any thread.
using PostToMain = std::function<void(std::function<void()>)>;

}  // namespace shell
