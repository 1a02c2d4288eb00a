#pragma once
// One connection to the sound server: a threaded mainloop and a ready context, with
// bounded waits on it.

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "capture/hal.hpp"
#include "handles.hpp"

namespace capture::pulse {

// The default sink as found when a tap is created.
struct SinkInfo {
  std::string sink;
  std::string monitor;
  pa_sample_spec spec{};
  pa_channel_map map{};
};

class Connection {
 public:
  // Connects (never autospawning) and waits until the context is ready.
  // 'nope' when refused or no server, 'tout' when the server does not answer.
  static std::expected<std::shared_ptr<Connection>, hal::Status> open(const std::string& client_name,
                                                                       const std::string& server,
                                                                     std::chrono::milliseconds timeout);
  struct Key {
   private:
    friend class Connection;
    Key() = default;
  };
  Connection(Key, MainloopPtr loop, ContextPtr context, std::chrono::milliseconds timeout);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Holds the mainloop lock. Never taken on the mainloop thread.
  class Lock {
   public:
    explicit Lock(const Connection& c) : loop_(c.loop_.get()) { pa_threaded_mainloop_lock(loop_); }
    ~Lock() { pa_threaded_mainloop_unlock(loop_); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  pa_threaded_mainloop* loop() const { return loop_.get(); }
  pa_context* context() const { return context_.get(); }

  // With the lock held: waits until done() holds. 'stop' if the context fails meanwhile,
  // 'tout' after the timeout. Whatever signals the mainloop wakes it to re-check.
  template <class Done>
  hal::Status wait(Done done);

  // With the lock held: waits for an operation to finish ('stop' if it could not start).
  hal::Status complete(OperationPtr op);

  // With the lock held: the default sink, its format and its monitor source, which must
  // exist. '!dev' if there is none, 'fmt?' if its format is unusable.
  std::expected<SinkInfo, hal::Status> default_sink();
  // With the lock held: looks up one sink by name (same errors as default_sink).
  std::expected<SinkInfo, hal::Status> sink(const std::string& name);

 private:
  hal::Status wait_impl(bool (*done)(void*), void* arg);

  MainloopPtr loop_;
  ContextPtr context_;
  std::chrono::milliseconds timeout_;
};

template <class Done>
hal::Status Connection::wait(Done done) {
  return wait_impl([](void* d) { return static_cast<bool>((*static_cast<Done*>(d))()); }, &done);
}

}  // namespace capture::pulse
