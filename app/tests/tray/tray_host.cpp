// The application as assembled by run() (tray included), on a page that runs the calls the
// test writes to standard input, one JSON object {"command", "args"} a line, and prints each
// outcome on standard output. Test-only commands:
//   next_step        the page's next call, once a line has arrived
//   say              prints its arguments
//   hold_tray_state  another thread takes TrayState's lock and, holding it, sets the status
//                    text (so it waits for the main thread); meanwhile the main thread shows
//                    "connecting". Guards against the main thread waiting for that lock.
//   poison_tray_state  another thread fails (throws) while it holds TrayState's lock
#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <iostream>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "build_context.hpp"
#include "grants/grant_table.hpp"
#include "testing/calls.hpp"
#include "run.hpp"
#include "tray/tray.hpp"
#include "tray/tray_state.hpp"

namespace halvorine_test {
std::span<const shell::Asset> pages();
}

namespace {

// Lines from standard input, handed to the page's waiting next_step call.
struct Steps {
  std::mutex mutex;
  std::deque<std::string> lines;
  std::optional<shell::Invoke> waiting;

  void serve(std::optional<shell::Invoke> call, std::optional<std::string> line) {
    std::lock_guard lock(mutex);
    if (call) waiting = std::move(call);
    if (line) lines.push_back(std::move(*line));
    if (!waiting || lines.empty()) return;
    auto step = shell::Json::parse(lines.front(), nullptr, false);
    lines.pop_front();
    std::exchange(waiting, std::nullopt)->resolve(step);
  }
};

void print(const shell::Json& value) {
  std::printf("%s\n", value.dump().c_str());
  std::fflush(stdout);
}

void hold_tray_state(shell::App& app, std::vector<std::jthread>& threads) {
  auto state = app.state<halvorine::TrayState>();
  auto locked = std::make_shared<std::latch>(1);
  threads.emplace_back([state, locked] {
    auto held = state->lock();
    locked->count_down();
    if (held && (*held)->status_item) (void)(*held)->status_item->set_text("held by another thread");
  });
  locked->wait();
  halvorine::set_state(app, "", "connecting");
}

void poison_tray_state(shell::App& app) {
  auto state = app.state<halvorine::TrayState>();
  std::jthread([state] {
    try {
      auto held = state->lock();
      throw std::runtime_error("a fault while holding the lock");
    } catch (const std::runtime_error&) {
    }
  }).join();
}

}  // namespace

int main() {
  auto context = halvorine::make_context();
  context.windows.at(0).start_page = "steps.html";
  const auto pages = halvorine_test::pages();
  context.assets.assign(pages.begin(), pages.end());
  // The application's own table, and the test commands for the local test page.
  const testing_support::TestGrants grants({"next_step", "say", "hold_tray_state", "poison_tray_state"}, halvorine::grant_table());
  context.grants = grants.table();

  auto steps = std::make_shared<Steps>();
  std::jthread reader([steps] {
    for (std::string line; std::getline(std::cin, line);) steps->serve(std::nullopt, line);
  });
  std::vector<std::jthread> threads;

  auto builder = halvorine::make_builder();
  builder.commands({
      shell::command("next_step", [steps](shell::Invoke call) { steps->serve(std::move(call), std::nullopt); }),
      shell::command("say",
                             [](shell::Invoke call) {
                               print(std::get<shell::Json>(call.body()));
                               call.resolve(nullptr);
                             }),
      shell::command("hold_tray_state", [&threads](shell::App& app) { hold_tray_state(app, threads); }),
      shell::command("poison_tray_state", poison_tray_state),
  });
  auto status = builder.run(std::move(context));
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().c_str());
    return 101;
  }
  // The reader may still be waiting for input that never comes.
  std::fflush(stdout);
  std::_Exit(*status);
}
