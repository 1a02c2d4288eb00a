// One page call through the command table, decoding to reply: the discovery commands answer
// at once whatever probe window the page asks for.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "commands/registry.hpp"

namespace {

void run(benchmark::State& state, const char* name, const char* args) {
  const auto table = halvorine::commands::command_table();
  const auto& command = *std::ranges::find(table, std::string(name), &shell::Command::name);
  const auto body = shell::Json::parse(args);
  std::size_t bytes = 0;
  for (auto _ : state) {
    shell::Invoke call(name, body, nullptr, [&](bool, const shell::Json& value) { bytes += value.dump().size(); });
    command.serve({}, call);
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
