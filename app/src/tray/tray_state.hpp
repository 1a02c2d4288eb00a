#pragma once
// The tray's managed state: one lock around the status item, the first entry of the tray
// menu. Registered empty when the application is assembled, filled by build_tray, read by
// set_state, alive as long as the process.
//
// A holder that leaves by an exception poisons the state: the item may be half changed, so
// every later lock() answers kTrayStateFault instead, which the tray treats as an internal
// fault.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "poisoning_lock.hpp"
#include "shell/app.hpp"
#include "tray/tray_model.hpp"

namespace halvorine {

inline constexpr std::string_view kTrayStateFault = "tray state lock";

class TrayState {
 public:
  struct Guarded {
    std::optional<shell::MenuItemHandle> status_item;
  };
  using Lock = PoisoningLock<Guarded>::Guard;

  // Waits for the lock.
  shell::Result<Lock> lock() { return guarded_.lock(); }
  // Does not wait: nothing while another thread holds the lock.
  shell::Result<std::optional<Lock>> try_lock() { return guarded_.try_lock(); }

  // Main thread only: a status line left for later because another thread held the lock.
  std::optional<std::string>& deferred_line() { return deferred_line_; }

  // The mode set_state showed last, replaced by `mode`.
  TrayMode exchange_mode(TrayMode mode) { return mode_.exchange(mode); }

 private:
  PoisoningLock<Guarded> guarded_{kTrayStateFault};
  std::optional<std::string> deferred_line_;
  std::atomic<TrayMode> mode_{TrayMode::Idle};
};

}  // namespace halvorine
