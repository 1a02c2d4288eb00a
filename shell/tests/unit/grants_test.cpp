// The grant check on a small hand-made table: label globs, the walk over a command's entries,
// and lookups of names that share prefixes. Page URLs are covered on the real table
// (app/tests/unit/grant_table_test.cpp).

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "shell/grants.hpp"

namespace shell::grants {
namespace {

// A pattern has to cover the whole label and case counts. "*" may stand for nothing, "?" needs
// exactly one character: "win-*" takes "win-" but not "win". In the last case the stars can share
// out the run of "a" in many ways, and none of them supplies the final "b".
TEST(Grants, LabelGlobs) {
  const struct {
    std::string_view pattern, label;
    bool match;
  } cases[] = {
      {"main", "main", true},   {"main", "mainx", false}, {"main", "Main", false}, {"main", "", false},
      {"", "", true},           {"", "x", false},         {"*", "", true},         {"*", "any label", true},
      {"win-*", "win-", true},  {"win-*", "win-7", true}, {"win-*", "win", false}, {"?", "a", true},
      {"?", "", false},         {"?", "ab", false},       {"a*b*c", "aXbYc", true}, {"a*b*c", "aXbY", false},
      {"*a", "bba", true},      {"**", "x", true},        {"a*a*a*b", std::string_view("aaaaaaaaaaaaaaaaaaaaaaaa"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_matches(c.pattern, c.label), c.match) << c.pattern << " vs " << c.label;
}

// Entries refer to this by address, which can be a constant expression because the object has
// static storage.
constexpr RemotePattern kExample{"https://*.example.com", "example.com"};
constexpr std::array<std::string_view, 1> kMain{"main"};
constexpr std::array<std::string_view, 1> kTools{"tool-*"};
// Two entries that differ in both page kind and window, so a call can match half of each.
constexpr std::array<Entry, 2> kRemoteForToolsThenLocal{{
    {PageKind::remote, &kExample, kTools, {}},
    {PageKind::local, nullptr, kMain, {}},
}};
constexpr std::array<Entry, 1> kLocal{{{PageKind::local, nullptr, kMain, {}}}};
// In name order, with "a" a prefix of "ab". The absent name "aa" falls between those two and "c"
// after the last.
constexpr std::array<CommandGrants, 3> kCommands{{
    {"a", kRemoteForToolsThenLocal},
    {"ab", kLocal},
    {"b", kLocal},
}};
constexpr Table kTable{kCommands};

// One entry must match on both counts. "a" from a remote page in "main" finds its page kind in the
// first entry and its window in the second, and is refused because neither entry has both.
TEST(Grants, AnyEntryMayAllowButOnlyWhenBothContextAndWindowMatch) {
  const struct {
    std::string_view command, label, url;
    bool local, allowed;
  } cases[] = {
      {"a", "tool-1", "https://x.example.com/", false, true},
      {"a", "main", "https://x.example.com/", false, false},  // remote, but only for tool windows
      {"a", "main", "app://localhost/", true, true},          // the second entry
      {"a", "tool-1", "app://localhost/", true, false},       // local, but only for "main"
      {"ab", "main", "app://localhost/", true, true},
      {"ab", "main", "https://x.example.com/", false, false},
      {"aa", "main", "app://localhost/", true, false},  // absent, between two names
      {"c", "main", "app://localhost/", true, false},   // absent, after the last
      {"", "main", "app://localhost/", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(allows(kTable, c.command, {.window_label = std::string(c.label), .url = std::string(c.url), .local = c.local}), c.allowed) << c.command << " " << c.label;
}

// A lookup takes whole names: "aa" yields an empty list, not the entries of "a". Names come back
// in table order.
TEST(Grants, LookupAndNames) {
  EXPECT_EQ(entries_of(kTable, "a").size(), 2u);
  EXPECT_EQ(entries_of(kTable, "ab").size(), 1u);
  EXPECT_TRUE(entries_of(kTable, "aa").empty());
  EXPECT_EQ(command_names(kTable), (std::vector<std::string_view>{"a", "ab", "b"}));
  EXPECT_TRUE(allows(kTable, "b", {.window_label = "main", .local = true}));
  // An empty table grants nothing, even to a local page.
  EXPECT_FALSE(allows(Table{}, "b", {.window_label = "main", .local = true}));
}

// The name goes into the message untouched. An empty one leaves two spaces in a row, and
// "{command}" is not taken for a placeholder.
TEST(Grants, RefusalNamesTheCommandAsSent) {
  EXPECT_EQ(not_allowed("plugin:x|y"), "Command plugin:x|y not allowed by ACL");
  EXPECT_EQ(not_allowed(""), "Command  not allowed by ACL");
  EXPECT_EQ(not_allowed("{command}"), "Command {command} not allowed by ACL");
}

}  // namespace
}  // namespace shell::grants
