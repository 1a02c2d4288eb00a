#pragma once
// Handles the page holds for the updater's pending updates and downloaded bytes. A handle is
// bound to the webview that obtained it: the same number from another webview finds nothing.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace shell::updater {

// Any thread.
template <class T>
class Handles {
 public:
  void add(std::uint64_t webview, std::uint64_t rid, std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    entries_[{webview, rid}] = std::move(value);
  }
  // Null when the webview holds no such handle.
  std::shared_ptr<T> get(std::uint64_t webview, std::uint64_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find({webview, rid});
    return it == entries_.end() ? nullptr : it->second;
  }
  // Like get(), and the handle is released.
  std::shared_ptr<T> take(std::uint64_t webview, std::uint64_t rid) {
    std::lock_guard lock(mutex_);
    auto node = entries_.extract({webview, rid});
    return node ? std::move(node.mapped()) : nullptr;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::shared_ptr<T>> entries_;  // by (webview, rid)
};

}  // namespace shell::updater
