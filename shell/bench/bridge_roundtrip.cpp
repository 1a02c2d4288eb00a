// Measures the invoke round trip page -> native -> page in a real webview. The page makes
// 1100 calls one after another, each as soon as the previous reply arrived; the time between
// two arrivals at native code is one full round trip. The page's own clock is too coarse
// (1 ms), so the steady clock of this process times the last 1000. Needs a display (Xvfb).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "../tests/window/harness.hpp"

int main() {
  shell_test::Harness h;
  h.identifier = "bench.shell.bridge";
  h.scenario = "perf";
  auto status = h.run();
  if (!status || *status != 0 || h.echo_arrivals.size() < 1001) {
    std::fprintf(stderr, "measurement failed: %s\n", status ? "page did not report" : status.error().c_str());
    return 1;
  }
  std::vector<double> ms;
  const auto& t = h.echo_arrivals;
  for (auto i = t.size() - 1000; i < t.size(); ++i)
    ms.push_back(std::chrono::duration<double, std::milli>(t[i] - t[i - 1]).count());
  std::ranges::sort(ms);
  std::printf("invoke round trip over 1000 calls: median %.3f ms, p99 %.3f ms, max %.3f ms\n", ms[500], ms[990],
              ms[999]);
  return 0;
}
