#pragma once
// Page-supplied parameter kinds the built-in plug-ins need beyond the command model's own:
// a required number (any JSON number) and a required list of strings.

#include <string>
#include <vector>

#include "shell/commands.hpp"

namespace shell {

template <>
struct ArgDecoder<double> {
  static constexpr std::string_view kind = "number";
  static Result<double> decode(const ArgReader& in, std::string_view key) {
    auto v = in.required(key);
    if (!v) return std::unexpected(v.error());
    if (!(*v)->is_number()) return std::unexpected(invalid_type(**v, "a number"));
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
      if (!item.is_string()) return std::unexpected(invalid_type(item, "a string"));
      out.push_back(item.get<std::string>());
    }
    return out;
  }
};

}  // namespace shell
