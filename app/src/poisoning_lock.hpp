#pragma once
// A value behind one lock that poisons: a holder that leaves by an exception may have left the
// value half changed, so from then on every use answers the lock's fault text instead of
// reaching the value.

#include <exception>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace halvorine {

template <class T>
class PoisoningLock {
 public:
  explicit PoisoningLock(std::string_view fault) : fault_(fault) {}
  PoisoningLock(const PoisoningLock&) = delete;
  PoisoningLock& operator=(const PoisoningLock&) = delete;

  // The value while the lock is held.
  class Guard {
   public:
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisoningLock;
    Guard(PoisoningLock& owner, std::unique_lock<std::mutex> lock) : owner_(&owner), lock_(std::move(lock)) {}
    PoisoningLock* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_ = std::uncaught_exceptions();
  };

  // Waits for the lock.
  std::expected<Guard, std::string> lock() { return checked(std::unique_lock(mutex_)); }
  // Does not wait: nothing while another thread holds the lock.
  std::expected<std::optional<Guard>, std::string> try_lock() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::optional<Guard>();
    auto guard = checked(std::move(lock));
    if (!guard) return std::unexpected(guard.error());
    return std::optional<Guard>(std::move(*guard));
  }
  // Runs body(T&) with the lock held; a body that throws poisons the lock and gets the fault
  // text as its answer, as does every use after.
  template <class Body>
  std::expected<void, std::string> with(Body&& body) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(std::string(fault_));
    try {
      return body(value_);
    } catch (...) {
      poisoned_ = true;
      return std::unexpected(std::string(fault_));
    }
  }

 private:
  std::expected<Guard, std::string> checked(std::unique_lock<std::mutex> lock) {
    if (poisoned_) return std::unexpected(std::string(fault_));
    return Guard(*this, std::move(lock));
  }

  std::string_view fault_;
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  T value_{};              // guarded by mutex_
};

}  // namespace halvorine
