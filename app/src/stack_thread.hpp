#pragma once
// Runs a function to completion on a new thread with a chosen stack size and returns its
// result. The context is built this way because generated data can need a deep stack.

#include <pthread.h>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace halvorine {

enum class StackThreadError { cannot_start, failed };

template <class F>
std::expected<std::invoke_result_t<F&>, StackThreadError> run_with_stack(std::size_t stack_bytes, F fn) {
  using T = std::invoke_result_t<F&>;
  struct Job {
    F& fn;
    std::optional<T> result;
  } job{fn, std::nullopt};

  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return std::unexpected(StackThreadError::cannot_start);
  const bool sized = pthread_attr_setstacksize(&attr, stack_bytes) == 0;
  pthread_t thread;
  const bool started = sized && pthread_create(&thread, &attr, [](void* p) -> void* {
    auto* j = static_cast<Job*>(p);
    // Nothing may unwind out of the thread: a failure is reported as an absent result.
    try {
      j->result.emplace(j->fn());
    } catch (...) {
    }
    return nullptr;
  }, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return std::unexpected(StackThreadError::cannot_start);
  pthread_join(thread, nullptr);
  if (!job.result) return std::unexpected(StackThreadError::failed);
  return std::move(*job.result);
}

}  // namespace halvorine
