/*
 * Checks the JSON arguments of a page's call and converts them to C++ values, then describes
 * commands for the page's client and runs them. ArgReader::member finds an argument and a
 * Value<T>::read converts it, or returns a detail text built by invalid_type or invalid_value,
 * which arg_error sets behind the key and command names. Command::serve runs the command body and
 * turns whatever it throws into a rejection. describe_commands lists the commands under full names
 * made by plugin_command_name, which parse_command_name splits again. Nothing here keeps state
 * between calls.
 */
#include "shell/commands.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>

namespace shell {
namespace {

template <class T>
std::string decimal(T value) {
  // 64 characters are enough for the shortest round-trip form of a double and for any 64-bit
  // integer.
  std::array<char, 64> buf{};
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  return ec == std::errc{} ? std::string(buf.data(), end) : std::string();
}

std::string float_text(double value) {
  std::string text = decimal(value);
  // Integral values keep a decimal point so they read as floating point, like "1.0".
  if (text.find_first_of(".eni") == std::string::npos) text += ".0";
  return text;
}

// A JSON integer as a signed 64-bit value when it is one (including "-0" and small unsigned).
std::optional<std::int64_t> as_i64(const Json& v) {
  // The unsigned test has to come first, because is_number_integer is true for unsigned values
  // too. Without it, 9223372036854775808 would reach the signed conversion and come out negative.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return "integer `" + decimal(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + decimal(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    // dump supplies the quotes and escapes; the replace handler substitutes bytes that are not
    // valid UTF-8, where the default handler would throw while an error text is being built.
    case Json::value_t::string: return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "unknown value";
}

// For a value of the wrong JSON kind; invalid_value is for one of the right kind that does not fit
// the range.
std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
  return "invalid value: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

// A member that is present but null gives a pointer to a null value, not nullptr, so callers can
// tell the two apart. The pointer leads into the call's own body and is good only as long as that
// body is.
Result<const Json*> ArgReader::member(std::string_view key) const {
  const auto* json = std::get_if<Json>(&call_.body());
  if (json == nullptr)
    return std::unexpected("command " + std::string(command_) + " expected a value for key " + std::string(key) +
                           " but the IPC call used a bytes payload");
  if (!json->is_object()) return nullptr;
  auto it = json->find(key);
  return it == json->end() ? nullptr : &*it;
}

std::string ArgReader::missing(std::string_view key) const {
  return "command " + std::string(command_) + " missing required key " + std::string(key);
}

Decoded<std::int32_t> Value<std::int32_t>::read(const Json& value, const ArgReader&) {
  if (!value.is_number_integer()) return std::unexpected(detail::fault(invalid_type(value, "i32")));
  const auto n = as_i64(value);
  // The empty case is tested before n is dereferenced. 3000000000 passes as_i64 but exceeds
  // 2147483647, so it is an invalid value; 1.0 is stored as floating point and was already refused
  // above as a type.
  if (!n || *n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max())
    return std::unexpected(detail::fault(invalid_value(value, "i32")));
  return static_cast<std::int32_t>(*n);
}

Decoded<std::int64_t> Value<std::int64_t>::read(const Json& value, const ArgReader&) {
  if (!value.is_number_integer()) return std::unexpected(detail::fault(invalid_type(value, "i64")));
  const auto n = as_i64(value);
  // Empty only for an unsigned number above 9223372036854775807.
  if (!n) return std::unexpected(detail::fault(invalid_value(value, "i64")));
  return *n;
}

Json Value<float>::write(float v) {
  if (!std::isfinite(v)) return nullptr;
  // The shortest text for the float, read back as the double nearest to it: the writer then
  // prints those digits and adds ".0" to integers. (from_chars, unlike strtod, ignores the
  // locale GTK installs.)
  std::array<char, 32> buf{};
  // Plain widening is the fallback, kept if the conversion to text fails.
  double nearest = v;
  if (auto out = std::to_chars(buf.data(), buf.data() + buf.size(), v); out.ec == std::errc{})
    std::from_chars(buf.data(), out.ptr, nearest);
  return nearest;
}

Decoded<Bytes> Value<Bytes>::read(const Json& value, const ArgReader&) {
  if (!value.is_array()) return std::unexpected(detail::fault(invalid_type(value, "an array of bytes")));
  Bytes out;
  out.reserve(value.size());
  for (const auto& b : value) {
    // The kind is tested before get, which would throw on a string or another non-number. A
    // negative number or 1.0 is not stored as unsigned and is refused, and one bad element refuses
    // the whole array.
    if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
      return std::unexpected(detail::fault(invalid_value(b, "a byte (an integer from 0 to 255)")));
    out.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
  }
  return out;
}

Decoded<std::vector<std::string>> Value<std::vector<std::string>>::read(const Json& value, const ArgReader&) {
  if (!value.is_array()) return std::unexpected(detail::fault(invalid_type(value, "a sequence of strings")));
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) return std::unexpected(detail::fault(invalid_type(item, "a string")));
    out.push_back(item.get<std::string>());
  }
  return out;
}

namespace detail {

Decoded<std::uint64_t> read_u64(const Json& v, std::string_view expected) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // A signed integer that is not negative ("-0", or one built in code) is still a u64.
  if (v.is_number_integer()) {
    if (const auto n = v.get<std::int64_t>(); n >= 0) return static_cast<std::uint64_t>(n);
    return std::unexpected(fault(invalid_value(v, expected)));
  }
  return std::unexpected(fault(invalid_type(v, expected)));
}

void reply_with(Invoke& call, Result<Json> result) {
  if (result) call.resolve(*result);
  else call.reject(Json(std::move(result.error())));
}

// For example: invalid args `id` for command `open`: invalid type: null, expected u64.
std::string arg_error(std::string_view key, std::string_view command, const std::string& detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + detail;
}

}  // namespace detail

Json Command::describe() const {
  Json params = Json::array();
  for (const auto& p : params_)
    if (p.kind == "value") params.push_back({{"key", std::string(p.key)}, {"type", p.type}, {"optional", p.optional}});
  Json out = {{"name", name_}};
  // The key is left out when no client name was set; describe_commands tests for its presence to
  // choose between this name and a derived one.
  if (!client_.empty()) out["client"] = client_;
  out["params"] = std::move(params);
  out["result"] = result_;
  return out;
}

namespace {

// "bundle_type" -> "bundleType".
std::string camel(std::string_view snake) {
  std::string out;
  bool up = false;
  for (char c : snake) {
    // An underscore only marks the next letter for upper case, and leading ones are dropped
    // without effect: "_a_b" gives "aB".
    if (c == '_') up = !out.empty();
    else out += up ? char(std::toupper(static_cast<unsigned char>(c))) : c, up = false;
  }
  return out;
}

}  // namespace

Json describe_commands(const std::vector<Plugin>& plugins, const CommandTable& own) {
  Json out = Json::array();
  const auto add = [&](const Command& c, std::string name, std::string plugin, std::string group) {
    Json d = c.describe();
    Json row = {{"name", std::move(name)}, {"plugin", std::move(plugin)}};
    // A command's own client name replaces the whole derived one, group included. Otherwise,
    // command "set_title" of a plugin "main_view" with no client name becomes "mainView.setTitle".
    row["client"] = d.contains("client") ? d["client"].get<std::string>() : group + "." + camel(c.name());
    row["params"] = std::move(d["params"]);
    row["result"] = std::move(d["result"]);
    out.push_back(std::move(row));
  };
  for (const auto& c : own) add(c, c.name(), "", "app");
  for (const auto& p : plugins)
    for (const auto& c : p.commands)
      add(c, plugin_command_name(p.name, c.name()), p.name, p.client.empty() ? camel(p.name) : p.client);
  return {{"commands", std::move(out)}};
}

void Command::serve(const CallEnv& env, Invoke& call) const noexcept {
  // The one place a command's failure turns into the page's error: nothing may unwind into
  // the webview's C callback that delivered the call.
  try {
    serve_(env, call);
    return;
  } catch (const std::exception& e) {
    call.reject(Json("command " + name_ + " failed: " + e.what()));
  } catch (...) {
    // Something thrown that is not a std::exception carries no text to pass on, so the page learns
    // only which command failed.
    call.reject(Json("command " + name_ + " failed"));
  }
}

// A name without the prefix is the application's own and gets an empty plugin part. "plugin:a|b"
// gives "a" and "b"; a missing bar, or nothing on either side of it, gives no name at all. The
// first bar splits, so later ones stay in the command part.
std::optional<CommandName> parse_command_name(std::string_view full) {
  constexpr std::string_view prefix = "plugin:";
  if (!full.starts_with(prefix)) return CommandName{{}, full};
  full.remove_prefix(prefix.size());
  const auto bar = full.find('|');
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == full.size()) return std::nullopt;
  return CommandName{full.substr(0, bar), full.substr(bar + 1)};
}

std::string plugin_command_name(std::string_view plugin, std::string_view command) {
  return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

}  // namespace shell
