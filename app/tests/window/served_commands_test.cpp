// The assembled application serves exactly what the real grant table grants: a served command
// nobody may call, or a granted one nobody serves (a page would get "not found"), is a mistake
// in one of the two lists.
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

TEST(ServedCommands, EveryServedCommandIsGrantedAndEveryGrantedOneServed) {
  const auto served = served_by_the_application();
  ASSERT_FALSE(served.empty()) << "the application did not list what it serves";
  const auto table = halvorine::grant_table();
  std::set<std::string> granted;
  for (auto name : shell::grants::command_names(table)) granted.emplace(name);

  std::string ungranted;
  for (const auto& name : served)
    if (!granted.contains(name)) ungranted += "\n  " + name;
  EXPECT_TRUE(ungranted.empty()) << "served, but no page may call them:" << ungranted;

  // The shell's built-in plug-ins and the application together serve everything the table grants.
  std::string unserved;
  for (const auto& name : granted)
    if (!served.contains(name)) unserved += "\n  " + name;
  EXPECT_TRUE(unserved.empty()) << "granted, but nobody serves them (pages get \"not found\"):" << unserved;
}

}  // namespace
