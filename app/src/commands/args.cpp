/*
 * Converts the JSON body of a page call into a list with one Arg per Param. decode_args hands each
 * table entry to a Decoder, which looks the key up in the body, checks the JSON type found there
 * and converts the value. Lower levels return only the detail text of an error; decode_args adds
 * the key and command name around it, and a failure discards the values decoded so far.
 */
#include "commands/args.hpp"

#include <array>
#include <charconv>
#include <utility>

namespace halvorine::commands {
namespace {

using shell::Json;
using shell::Result;

template <class T>
std::string decimal(T value) {
  // 64 characters are ample: a 64-bit integer needs at most 20 and the shortest form of a double
  // at most 24, so the empty fallback is not reached for the types used here.
  std::array<char, 64> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  return ec == std::errc{} ? std::string(buf.data(), end) : std::string();
}

std::string float_text(double value) {
  // The letters searched for below also cover exponents, inf and nan: 1e+30 stays as it is, while
  // 100 becomes 100.0.
  std::string text = decimal(value);
  // Integral values keep a decimal point so they read as floating point, like "1.0".
  if (text.find_first_of(".eni") == std::string::npos) text += ".0";
  return text;
}

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

Result<std::string> decode_string(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::unexpected(invalid_type(value, "a string"));
}

// The parser stores a nonnegative integer as unsigned, so 5000 returns from the second check. -1
// is stored signed and gives "invalid value: integer `-1`, expected u64"; 1.5 is no integer and
// gives "invalid type: floating point `1.5`, expected u64".
Result<std::optional<std::uint64_t>> decode_optional_u64(const Json* value) {
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  // A signed integer that is not negative ("-0", or one built in code) is still a u64.
  if (value->is_number_integer()) {
    if (const auto n = value->get<std::int64_t>(); n >= 0) return static_cast<std::uint64_t>(n);
    return std::unexpected("invalid value: " + describe_unexpected(*value) + ", expected u64");
  }
  return std::unexpected(invalid_type(*value, "u64"));
}

// Holds a view of the command name and a reference to the call, so it must not outlive either.
class Decoder {
 public:
  Decoder(std::string_view command, const shell::Invoke& call) : command_(command), call_(call) {}

  Result<Arg> decode(const Param& param) const {
    switch (param.kind) {
      case ParamKind::managed_state:
      case ParamKind::app_handle:
        // The empty Arg keeps the place of a parameter the shell supplies, so positions in Args
        // match those in the parameter table.
        return Arg{};
      case ParamKind::required_string: {
        auto value = required_member(param.key);
        if (!value) return std::unexpected(value.error());
        // The first star opens the Result, the second the pointer, which required_member has
        // checked. An explicit null counts as present and fails here as "invalid type: null,
        // expected a string".
        auto text = decode_string(**value);
        if (!text) return std::unexpected(text.error());
        return Arg{std::move(*text)};
      }
      case ParamKind::optional_string: {
        auto value = member(param.key);
        if (!value) return std::unexpected(value.error());
        if (*value == nullptr || (*value)->is_null()) return Arg{std::optional<std::string>{}};
        auto text = decode_string(**value);
        if (!text) return std::unexpected(text.error());
        // Wrapping in std::optional selects the optional string alternative of Arg; a bare string
        // would select the one for required strings.
        return Arg{std::optional{std::move(*text)}};
      }
      case ParamKind::optional_u64: {
        auto value = member(param.key);
        if (!value) return std::unexpected(value.error());
        auto number = decode_optional_u64(*value);
        if (!number) return std::unexpected(number.error());
        return Arg{*number};
      }
      case ParamKind::channel: {
        auto value = required_member(param.key);
        if (!value) return std::unexpected(value.error());
        auto channel = call_.channel(**value);
        if (!channel) return std::unexpected(channel.error());
        return Arg{std::move(*channel)};
      }
    }
    // Each kind returns above. Reaching this point is undefined behaviour, so a new ParamKind
    // needs its own case.
    std::unreachable();
  }

 private:
  // The member for `key`, nullptr when absent (a body that is not an object has no
  // members); an error when the call carried raw bytes instead of JSON.
  Result<const Json*> member(std::string_view key) const {
    const auto* json = std::get_if<Json>(&call_.body());
    if (json == nullptr)
      return std::unexpected("command " + std::string(command_) + " expected a value for key " + std::string(key) +
                             " but the IPC call used a bytes payload");
    if (!json->is_object()) return nullptr;
    auto it = json->find(key);
    // The pointer refers into the call's own body and copies nothing, so it is good only while
    // that body lives.
    return it == json->end() ? nullptr : &*it;
  }

  Result<const Json*> required_member(std::string_view key) const {
    auto value = member(key);
    if (value && *value == nullptr)
      return std::unexpected("command " + std::string(command_) + " missing required key " + std::string(key));
    return value;
  }

  std::string_view command_;
  const shell::Invoke& call_;
};

}  // namespace

std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + decimal(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + decimal(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    // dump adds the quotes and escapes; the replace handler substitutes invalid UTF-8, where the
    // default one would throw while an error text is being built.
    case Json::value_t::string: return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "unknown value";
}

Result<Args> decode_args(std::string_view command, std::span<const Param> params, const shell::Invoke& call) {
  const Decoder decoder(command, call);
  Args args;
  args.reserve(params.size());
  for (const auto& param : params) {
    auto arg = decoder.decode(param);
    if (!arg)
      return std::unexpected("invalid args `" + std::string(param.key) + "` for command `" + std::string(command) +
                             "`: " + arg.error());
    args.push_back(std::move(*arg));
  }
  return args;
}

}  // namespace halvorine::commands
