#pragma once
// Threads for the updater's network and disk work: one per job, so a slow download never
// holds up a check, and nothing serialises independent calls. Destroying the set waits for
// every job; the owner makes them end first (the HTTP client's cancel flag).

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace shell::updater {

class Workers {
 public:
  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers();

  // Any thread but a worker's own. This is the one place a job's exception is caught: it is
  // handed to on_throw (with its text, when it has one) instead of ending the program.
  void spawn(std::move_only_function<void()> job, std::move_only_function<void(const std::string&)> on_throw);

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::vector<Worker> workers_;
};

}  // namespace shell::updater
