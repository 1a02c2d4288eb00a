/*
 * Runs a closure and reports anything it throws as a line on stderr, with the what() text for a
 * std::exception.
 */
#include "guard.hpp"

#include <cstdio>
#include <exception>

namespace shell {

bool run_guarded(const char* what, const std::function<void()>& fn) noexcept {
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s failed: %s\n", what, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s failed\n", what);
  }
  std::fflush(stderr);
  return false;
}

}  // namespace shell
