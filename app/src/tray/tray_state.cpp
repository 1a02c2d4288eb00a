/*
 * Both ways of taking the mutex pass through checked(), which reads the poison flag only while the
 * mutex is held.
 */
#include "tray/tray_state.hpp"

namespace halvorine {

shell::Result<TrayState::Lock> TrayState::checked(std::unique_lock<std::mutex> lock) {
  if (poisoned_) return std::unexpected(std::string(kTrayStateFault));
  return Lock(*this, std::move(lock));
}

shell::Result<TrayState::Lock> TrayState::lock() { return checked(std::unique_lock(mutex_)); }

shell::Result<std::optional<TrayState::Lock>> TrayState::try_lock() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  // A busy mutex is a success holding an empty optional, which keeps it distinct from the poison
  // error.
  if (!lock.owns_lock()) return std::optional<Lock>();
  auto locked = checked(std::move(lock));
  if (!locked) return std::unexpected(locked.error());
  return std::optional<Lock>(std::move(*locked));
}

}  // namespace halvorine
