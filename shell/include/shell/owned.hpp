#pragma once
// One owning pointer for every C resource: `Owned<T, release>` frees with the library's own
// release function, so no resource needs a hand-written deleter struct.

#include <memory>

namespace shell {

template <auto Release>
struct Releaser {
  template <class T>
  void operator()(T* p) const noexcept {
    Release(p);
  }
};

template <class T, auto Release>
using Owned = std::unique_ptr<T, Releaser<Release>>;

}  // namespace shell
