#include "linux/paths.hpp"

#include <gtest/gtest.h>

#include <map>

namespace shell {
namespace {

TEST(DataDir, FollowsTheBaseDirectoryRules) {
  const struct {
    std::map<std::string, std::string> env;
    const char* id;
    const char* expected;  // nullptr: an error
  } cases[] = {
      {{{"HOME", "/home/u"}}, "com.example.app", "/home/u/.local/share/com.example.app"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}}, "com.example.app", "/data/com.example.app"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "relative"}}, "com.example.app", "/home/u/.local/share/com.example.app"},
      {{}, "com.example.app", nullptr},
      {{{"HOME", "relative"}}, "com.example.app", nullptr},
      {{{"HOME", "/home/u"}}, "", nullptr},
      {{{"HOME", "/home/u"}}, "../escape", nullptr},
      {{{"HOME", "/home/u"}}, "..", nullptr},
  };
  for (const auto& c : cases) {
    auto env = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      return it == c.env.end() ? std::nullopt : std::optional(it->second);
    };
    auto dir = data_dir_for(c.id, env);
    if (c.expected)
      EXPECT_EQ(dir.value_or("<error>"), c.expected) << c.id;
    else
      EXPECT_FALSE(dir) << c.id << " -> " << dir.value_or("");
  }
}

}  // namespace
}  // namespace shell
