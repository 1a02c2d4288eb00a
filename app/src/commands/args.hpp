#pragma once
// Turning a page call's JSON arguments into typed parameter values. Each command declares
// its parameters as a table of (key, kind); decoding walks that table in order and stops
// at the first failure, whose text is the one the page receives.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/ipc.hpp"

namespace halvorine::commands {

enum class ParamKind {
  managed_state,    // supplied by the shell; the key only names it
  app_handle,       // supplied by the shell
  required_string,  // absent: error; not a string: error
  optional_string,  // absent or null: no value
  optional_u64,     // absent or null: no value; negative: invalid value; other: invalid type
  channel,          // {"$channel": id}, turned into a sender bound to the calling webview
};

struct Param {
  std::string_view key;  // matched case-sensitively
  ParamKind kind;
};

// One decoded parameter, in the alternative its kind gives: std::monostate for the kinds
// the shell supplies (a body fetches those from the App itself).
using Arg = std::variant<std::monostate, std::string, std::optional<std::string>, std::optional<std::uint64_t>,
                         shell::Channel>;
using Args = std::vector<Arg>;

// Decodes `params` in order from the call's body. Errors read
// "invalid args `{key}` for command `{command}`: {detail}".
shell::Result<Args> decode_args(std::string_view command, std::span<const Param> params, const shell::Invoke& call);

// The decoder's description of an unexpected JSON value, e.g. "floating point `1.5`",
// "string \"100\"", "map".
std::string describe_unexpected(const shell::Json& value);

}  // namespace halvorine::commands
