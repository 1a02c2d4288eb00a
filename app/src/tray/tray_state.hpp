#pragma once
// The tray's managed state: one lock around the status item, the first entry of the tray
// menu. Registered empty when the application is assembled, filled by build_tray, read by
// set_state, alive as long as the process.
//
// A holder that leaves by an exception poisons the state: the item may be half changed, so
// every later lock() answers kTrayStateFault instead, which the tray treats as an internal
// fault.

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace halvorine {

inline constexpr std::string_view kTrayStateFault = "tray state lock";

class TrayState {
 public:
  class Lock {
   public:
    Lock(Lock&&) noexcept = default;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) state_->poisoned_ = true;
    }
    std::optional<shell::MenuItemHandle>& status_item() { return state_->status_item_; }

   private:
    friend class TrayState;
    Lock(TrayState& state, std::unique_lock<std::mutex> lock) : state_(&state), lock_(std::move(lock)) {}
    TrayState* state_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_ = std::uncaught_exceptions();
  };

  // Waits for the lock.
  shell::Result<Lock> lock();
  // Does not wait: nothing while another thread holds the lock.
  shell::Result<std::optional<Lock>> try_lock();

  // Main thread only: a status line left for later because another thread held the lock.
  std::optional<std::string>& deferred_line() { return deferred_line_; }

 private:
  shell::Result<Lock> checked(std::unique_lock<std::mutex> lock);

  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  std::optional<shell::MenuItemHandle> status_item_;  // guarded by mutex_
  std::optional<std::string> deferred_line_;
};

}  // namespace halvorine
