/*
 * Extends the parameter types a command can take by specialising ArgDecoder: a decoder looks up
 * its key, checks the JSON type before converting, and returns a mismatch as an error. One bad
 * element fails a whole list, so no partial list comes back. Include this header before
 * registering a command with such a parameter, since a specialisation must be declared before its
 * first use.
 */
#pragma once
// Argument forms the built-in plug-ins read besides the command model's own: a required
// boolean, bytes as a JSON array of 0..255, lists of handles, an optional channel, a required
// number (any JSON number) and a required list of strings.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/commands.hpp"

namespace shell {

template <>
struct ArgDecoder<bool> {
  static constexpr std::string_view kind = "bool";
  static Result<bool> decode(const ArgReader& in, std::string_view key) {
    auto v = in.required(key);
    if (!v) return std::unexpected(v.error());
    // Only true and false pass; 0, 1 and "true" are refused rather than converted.
    if (!(*v)->is_boolean()) return std::unexpected(invalid_type(**v, "a boolean"));
    return (*v)->get<bool>();
  }
};

// Bytes as a page sends them: an array of integers 0..255 (Array.from(uint8Array)).
template <>
struct ArgDecoder<Bytes> {
  static constexpr std::string_view kind = "bytes";
  static Result<Bytes> decode(const ArgReader& in, std::string_view key) {
    auto v = in.required(key);
    if (!v) return std::unexpected(v.error());
    const Json& value = **v;
    if (!value.is_array()) return std::unexpected(invalid_type(value, "an array of bytes"));
    Bytes out;
    out.reserve(value.size());
    for (const auto& b : value) {
      // The range is checked on the 64-bit value, before the cast below: 256 cast first would
      // become 0 and pass. Negative numbers and fractions already fail the unsigned test.
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255)
        return std::unexpected(invalid_value(b, "a byte (an integer from 0 to 255)"));
      out.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    return out;
  }
};

// A list of handles.
template <>
struct ArgDecoder<std::vector<std::uint64_t>> {
  static constexpr std::string_view kind = "[u64]";
  static Result<std::vector<std::uint64_t>> decode(const ArgReader& in, std::string_view key) {
    auto v = in.required(key);
    if (!v) return std::unexpected(v.error());
    const Json& value = **v;
    if (!value.is_array()) return std::unexpected(invalid_type(value, "an array of resource ids"));
    std::vector<std::uint64_t> out;
    for (const auto& id : value) {
      // A negative or fractional number fails here, so the conversion below cannot wrap it into
      // another handle.
      if (!id.is_number_unsigned()) return std::unexpected(invalid_type(id, "a resource id"));
      out.push_back(id.get<std::uint64_t>());
    }
    return out;
  }
};

template <>
struct ArgDecoder<std::optional<Channel>> {
  static constexpr std::string_view kind = "channel?";
  static Result<std::optional<Channel>> decode(const ArgReader& in, std::string_view key) {
    auto v = in.member(key);
    if (!v) return std::unexpected(v.error());
    // A missing member and an explicit null both mean that no channel was given; a value of the
    // wrong form is still an error.
    if (!*v || (*v)->is_null()) return std::optional<Channel>();
    auto channel = in.channel(**v);
    if (!channel) return std::unexpected(channel.error());
    return std::optional<Channel>(std::move(*channel));
  }
};

template <>
struct ArgDecoder<double> {
  static constexpr std::string_view kind = "number";
  static Result<double> decode(const ArgReader& in, std::string_view key) {
    auto v = in.required(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_number()) return std::unexpected(invalid_type(**v, "a number"));
    // Integers are accepted too and converted; above 2^53 a double no longer holds each integer
    // exactly.
    return (*v)->get<double>();
  }
};

template <>
struct ArgDecoder<std::vector<std::string>> {
  static constexpr std::string_view kind = "string[]";
  static Result<std::vector<std::string>> decode(const ArgReader& in, std::string_view key) {
    auto v = in.required(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_array()) return std::unexpected(invalid_type(**v, "a sequence of strings"));
    std::vector<std::string> out;
    for (const auto& item : **v) {
      // Numbers among the items are not turned into text; the first item that is not a string
      // fails the list.
      if (!item.is_string()) return std::unexpected(invalid_type(item, "a string"));
      out.push_back(item.get<std::string>());
    }
    return out;
  }
};

}  // namespace shell
