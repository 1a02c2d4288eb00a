// One page call through the command handler, decoding to reply: the discovery commands
// answer at once whatever probe window the page asks for.
#include <benchmark/benchmark.h>

#include "commands/registry.hpp"

namespace {

using halvorine::commands::command_table;
using halvorine::commands::dispatch;

void run(benchmark::State& state, const char* command, const char* args) {
  const auto body = shell::Json::parse(args);
  std::size_t bytes = 0;
  for (auto _ : state) {
    shell::Invoke call(command, body, nullptr, [&](bool, const shell::Json& value) { bytes += value.dump().size(); });
    benchmark::DoNotOptimize(dispatch(command_table(), nullptr, call));
  }
  benchmark::DoNotOptimize(bytes);
}

void BM_ListTapTargets(benchmark::State& state) { run(state, "list_tap_targets", "{}"); }
void BM_ProbeTapLevels5000ms(benchmark::State& state) { run(state, "probe_tap_levels", R"({"durMs":5000})"); }
void BM_ProbeTapLevelsBadArgument(benchmark::State& state) { run(state, "probe_tap_levels", R"({"durMs":-1})"); }

BENCHMARK(BM_ListTapTargets);
BENCHMARK(BM_ProbeTapLevels5000ms);
BENCHMARK(BM_ProbeTapLevelsBadArgument);

}  // namespace

BENCHMARK_MAIN();
