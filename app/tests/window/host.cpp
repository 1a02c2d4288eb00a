// The application as assembled by run(), with a test page in place of the launcher and the
// version given on the command line (and optionally another start page); the page's "report"
// is printed on stdout and ends the run, "say" is printed and the run goes on. Native code
// answers every "ping" event with a "pong" carrying the same payload. With --served it
// prints, as a JSON array, every command the assembled application serves, and ends.
#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

#include "build_context.hpp"
#include "grants/grant_table.hpp"
#include "testing/calls.hpp"
#include "run.hpp"
#include "startup.hpp"

namespace halvorine_test {
std::span<const shell::Asset> pages();
}

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--served") {
    auto builder = halvorine::make_builder();
    builder.setup([](shell::App& app) -> shell::Result<void> {
      shell::Json names = shell::Json::array();
      for (const auto& c : app.served_commands()) names.push_back(c.name);
      std::printf("%s\n", names.dump().c_str());
      std::fflush(stdout);
      app.exit(0);
      return {};
    });
    auto status = builder.run(halvorine::make_context());
    return status ? *status : 101;
  }
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s VERSION [START_PAGE]\n", argv[0]);
    return 2;
  }
  auto context = halvorine::make_context();
  context.version = argv[1];
  if (argc == 3) context.windows.at(0).start_page = argv[2];
  const auto pages = halvorine_test::pages();
  context.assets.assign(pages.begin(), pages.end());
  // The application's own table, and "report" and "say" for the local test pages.
  const testing_support::TestGrants grants({"report", "say"}, halvorine::grant_table());
  context.grants = grants.table();

  // As a release build has it, whatever this build is: the web inspector stays shut.
  context.devtools = false;

  auto builder = halvorine::make_builder();
  // Native code in the round trip of events: every "ping" a page emits comes back as "pong".
  builder.setup([](shell::App& app) -> shell::Result<void> {
    auto listening = app.listen("ping", [&app](const shell::Event& e) { (void)app.emit("pong", e.payload); });
    if (!listening) return std::unexpected(listening.error());
    return halvorine::startup(app);
  });
  const auto print = [](const shell::Invoke& call) {
    std::printf("%s\n", std::get<shell::Json>(call.body()).dump().c_str());
    std::fflush(stdout);
  };
  builder.commands({
      shell::command("report",
                                    [print](shell::App& app, shell::Invoke call) {
                                      print(call);
                                      call.resolve(shell::Json(nullptr));
                                      app.exit(0);
                                    }),
      shell::command("say",
                             [print](shell::Invoke call) {
                               print(call);
                               call.resolve(shell::Json(nullptr));
                             }),
  });
  auto status = builder.run(std::move(context));
  if (!status) {
    std::fprintf(stderr, "%s\n", status.error().c_str());
    return 101;
  }
  return *status;
}
