#pragma once
// Helpers shared by the updater's tests.

#include <string>

#include "shell/ipc.hpp"

namespace updater_test {

// The error text, or "<ok>" when there was none: comparable in one EXPECT_EQ.
template <class T>
std::string error_of(const shell::Result<T>& r) {
  return r ? std::string("<ok>") : r.error();
}

}  // namespace updater_test
