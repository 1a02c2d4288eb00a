#pragma once
// Running work on the main loop's thread from any thread, without waiting for it.

#include <functional>

namespace shell::gtk {

// Queues fn to run once on the default main context; never runs it inline.
void post_to_main(std::function<void()> fn);

}  // namespace shell::gtk
