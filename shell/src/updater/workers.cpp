/*
 * Gives each job its own thread and joins them all in the end. A thread raises its shared done
 * flag as its last step; the next spawn joins the threads so marked, and the destructor waits for
 * the rest.
 */
#include "updater/workers.hpp"

#include <cstdio>
#include <exception>

namespace shell::updater {

void Workers::spawn(std::move_only_function<void()> job, std::move_only_function<void(const std::string&)> on_throw) {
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
  std::thread thread([job = std::move(job), on_throw = std::move(on_throw), done]() mutable {
    std::string what;
    try {
      job();
      done->store(true);
      return;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    // An exception that left the thread function would end the program, so one thrown by on_throw
    // is caught too.
    try {
      on_throw(what);
    } catch (...) {
      std::fprintf(stderr, "an updater job failed: %s\n", what.c_str());
    }
    // Raised only after on_throw, because a spawn that sees it joins this thread while holding
    // mutex_.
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
