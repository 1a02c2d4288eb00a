#pragma once
// The error boundary every callback from a platform, a thread or a C library runs inside.

#include <functional>

namespace shell {

// Runs fn and turns anything it throws into a line on stderr naming `what`; true when fn
// returned normally.
bool run_guarded(const char* what, const std::function<void()>& fn) noexcept;

}  // namespace shell
