#include "updater/endpoint.hpp"

#include <gtest/gtest.h>

namespace shell::updater {
namespace {

TEST(Endpoint, FillsEveryVariableInBothForms) {
  const EndpointVars linux_dir{"0.1.4", "linux", "x86_64", "directory"};
  const struct {
    const char* url_template;
    EndpointVars vars;
    const char* expected;
  } cases[] = {
      {"https://u.example/api/desktop/update/{{target}}/{{arch}}/{{current_version}}", linux_dir,
       "https://u.example/api/desktop/update/linux/x86_64/0.1.4"},
      {"https://u.example/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D?b=%7B%7Bbundle_type%7D%7D",
       linux_dir, "https://u.example/linux/x86_64/0.1.4?b=directory"},
      {"https://u.example/{{bundle_type}}/{{target}}/{{target}}", linux_dir,
       "https://u.example/directory/linux/linux"},
      {"https://u.example/{{bundle_type}}", {"0.1.4", "linux", "x86_64", std::nullopt}, "https://u.example/unknown"},
      // Values are encoded so each stays one path segment.
      {"https://u.example/{{target}}/{{current_version}}", {"1.0.0-rc.1+b.2", "a/b?c#d e", "x86_64", "directory"},
       "https://u.example/a%2Fb%3Fc%23d%20e/1.0.0-rc.1%2Bb.2"},
      {"https://u.example/{{unknown}}/{{ target }}", linux_dir, "https://u.example/{{unknown}}/{{ target }}"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill_endpoint(c.url_template, c.vars), c.expected) << c.url_template;
}

// The encoded forms go first: a value that itself reads like an encoded variable is not
// replaced again by the second pass, and the plain pass cannot create an encoded name.
TEST(Endpoint, ReplacesEncodedFormsBeforePlainOnes) {
  EXPECT_EQ(fill_endpoint("https://u.example/{{target}}%7B%7Barch%7D%7D", {"0.1.4", "{{arch}}", "x86_64", "directory"}),
            "https://u.example/%7B%7Barch%7D%7Dx86_64");
}

}  // namespace
}  // namespace shell::updater
