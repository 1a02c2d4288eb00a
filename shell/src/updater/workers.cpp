#include "updater/workers.hpp"

#include <cstdio>
#include <exception>

namespace shell::updater {

void Workers::spawn(std::move_only_function<void()> job) {
  std::vector<Worker> finished;
  std::lock_guard lock(mutex_);
  // Threads whose job has ended are joined here rather than detached, so none outlives the set.
  std::erase_if(workers_, [&](Worker& w) {
    if (!w.done->load()) return false;
    finished.push_back(std::move(w));
    return true;
  });
  for (auto& w : finished) w.thread.join();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([job = std::move(job), done]() mutable {
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "an updater job failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "an updater job failed\n");
    }
    done->store(true);
  });
  workers_.push_back({std::move(thread), std::move(done)});
}

Workers::~Workers() {
  std::vector<Worker> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(workers_);
  }
  for (auto& w : all) w.thread.join();
}

}  // namespace shell::updater
