#pragma once
// A loopback TCP port nobody listens on now, chosen by the kernel: no test needs a fixed port.

#include <cstdint>

namespace testing_support {

// 0 when none could be had.
std::uint16_t free_port();

}  // namespace testing_support
