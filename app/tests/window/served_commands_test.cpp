// Every command the assembled application serves must be granted to some page by the real grant
// table: a served command nobody may call is a mistake in one of the two lists. The commands the
// table grants that nobody serves are listed too; the shell answers them "not found".
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "grants/grant_table.hpp"
#include "testing/process.hpp"

namespace {

std::set<std::string> served_by_the_application() {
  using namespace std::chrono_literals;
  const auto r = testing_support::run({HOST_EXE, "--served"}, 60s);
  EXPECT_EQ(r.status, 0) << r.err;
  const auto names = nlohmann::json::parse(r.out, nullptr, false);
  if (!names.is_array()) return {};
  return names.get<std::set<std::string>>();
}

TEST(ServedCommands, EveryServedCommandIsGrantedToSomePage) {
  const auto served = served_by_the_application();
  ASSERT_FALSE(served.empty()) << "the application did not list what it serves";
  const auto table = halvorine::grant_table();
  std::set<std::string> granted;
  for (auto name : shell::grants::command_names(table)) granted.emplace(name);

  std::string ungranted;
  for (const auto& name : served)
    if (!granted.contains(name)) ungranted += "\n  " + name;
  EXPECT_TRUE(ungranted.empty()) << "served, but no page may call them:" << ungranted;

  std::string unserved;
  int count = 0;
  for (const auto& name : granted)
    if (!served.contains(name)) unserved += (count++ % 6 ? " " : "\n  ") + name;
  std::printf("%d of the table's %zu commands are served; %d are granted but served by nobody:%s\n",
              int(granted.size()) - count, granted.size(), count, unserved.c_str());
}

}  // namespace
