#pragma once
// Watches one transfer from a thread of its own and cancels it (through its GCancellable)
// when the caller's cancel flag is set, the request's time is up, or it has moved fewer
// bytes than the low-speed limit over a whole window. The reason becomes the request's error.

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "updater/http_client.hpp"

namespace shell::updater {

class TransferWatch {
 public:
  TransferWatch(GCancellable* cancellable, const std::atomic<bool>& cancel, std::optional<std::chrono::milliseconds> timeout,
                LowSpeedLimit low_speed);
  ~TransferWatch();
  TransferWatch(const TransferWatch&) = delete;
  TransferWatch& operator=(const TransferWatch&) = delete;

  // The transfer's thread, for every chunk of body that arrives.
  void received(std::size_t bytes) { bytes_.fetch_add(bytes, std::memory_order_relaxed); }
  // Why the watch cancelled the transfer, if it did.
  std::optional<std::string> reason() const;

 private:
  void run(std::stop_token stop);
  std::optional<std::string> verdict(std::chrono::steady_clock::time_point now);

  GCancellable* cancellable_;
  const std::atomic<bool>& cancel_;
  std::optional<std::chrono::milliseconds> timeout_;
  LowSpeedLimit low_speed_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::atomic<std::uint64_t> bytes_{0};
  mutable std::mutex mutex_;
  std::condition_variable_any wake_;
  std::optional<std::string> reason_;
  std::jthread thread_;  // last: it uses everything above
};

}  // namespace shell::updater
