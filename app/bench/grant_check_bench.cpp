// The grant check, which runs on every page call, on the application's real table: a local
// call, remote calls that are allowed (first and second pattern) and calls that are refused.
// Reference in the same run: parsing the same page URL with GLib's GUri, which the check must
// not need. "allocs" counts heap allocations per check and must stay 0.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include <glib.h>

#include "grants/grant_table.hpp"

namespace {

// Counts every operator new of the process; read around the timed loop only.
std::atomic<long> allocations{0};

}  // namespace

// GCC cannot tell that these replace the global pair and warns that free() meets new'd memory.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

void check(benchmark::State& state, const char* command, const char* label, const char* url, bool local, bool expect) {
  const auto table = halvorine::grant_table();
  const shell::Caller caller{.window_label = label, .url = url, .local = local};
  if (shell::grants::allows(table, command, caller) != expect) state.SkipWithError("unexpected answer");
  const long before = allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(shell::grants::allows(table, command, caller));
  }
  state.counters["allocs"] = benchmark::Counter(double(allocations.load() - before), benchmark::Counter::kAvgIterations);
}

constexpr const char* kWorkspace = "https://acme.halvorine.app/room/42?join=1#top";

void BM_LocalCall(benchmark::State& s) { check(s, "plugin:app|version", "main", "app://localhost/index.html", true, true); }
void BM_RemoteAllowedProduct(benchmark::State& s) { check(s, "start_remote_tap", "main", kWorkspace, false, true); }
void BM_RemoteAllowedSisterBrand(benchmark::State& s) {
  check(s, "plugin:updater|download_and_install", "main", "https://team.pellwick.app/room/42", false, true);
}
void BM_RefusedLocalOnlyCommand(benchmark::State& s) { check(s, "plugin:app|name", "main", kWorkspace, false, false); }
void BM_RefusedOtherHost(benchmark::State& s) {
  check(s, "start_remote_tap", "main", "https://x.halvorine.app.evil.test/room/42", false, false);
}
void BM_RefusedUnknownCommand(benchmark::State& s) { check(s, "plugin:fs|read_file", "main", kWorkspace, false, false); }

void BM_Reference_GUriParse(benchmark::State& state) {
  for (auto _ : state) {
    GUri* uri = g_uri_parse(kWorkspace, G_URI_FLAGS_NONE, nullptr);
    benchmark::DoNotOptimize(uri);
    g_uri_unref(uri);
  }
}

BENCHMARK(BM_Reference_GUriParse);
BENCHMARK(BM_LocalCall);
BENCHMARK(BM_RemoteAllowedProduct);
BENCHMARK(BM_RemoteAllowedSisterBrand);
BENCHMARK(BM_RefusedLocalOnlyCommand);
BENCHMARK(BM_RefusedOtherHost);
BENCHMARK(BM_RefusedUnknownCommand);

}  // namespace

BENCHMARK_MAIN();
