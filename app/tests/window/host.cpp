// The application as assembled by run(), with a test page in place of the launcher and the
// version given on the command line (and optionally another start page); the page's "report"
// is printed on stdout and ends the run, "say" is printed and the run goes on.
#include <cstdio>
#include <span>

#include "context.hpp"
#include "run.hpp"

namespace halvorine_test {
std::span<const shell::Asset> pages();
}

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s VERSION [START_PAGE]\n", argv[0]);
    return 2;
  }
  auto context = halvorine::make_context();
  context.version = argv[1];
  if (argc == 3) context.windows.at(0).start_page = argv[2];
  const auto pages = halvorine_test::pages();
  context.assets.assign(pages.begin(), pages.end());

  auto builder = halvorine::make_builder();
  const auto print = [](const shell::Invoke& call) {
    std::printf("%s\n", std::get<shell::Json>(call.body()).dump().c_str());
    std::fflush(stdout);
  };
  builder.commands({
      shell::command<"app", "call">("report",
                                    [print](shell::App& app, shell::Invoke call) {
                                      print(call);
                                      call.resolve(shell::Json(nullptr));
                                      app.exit(0);
                                    }),
      shell::command<"call">("say",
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
