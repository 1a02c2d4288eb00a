// Reading the permission and capability files into the model, with a message naming the file
// and the member for anything malformed.
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "model.hpp"

namespace grant_table {

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The result converts to a failed Result of whatever type the caller returns.
std::unexpected<std::string> fail(const fs::path& file, const std::string& what) {
  return std::unexpected(file.string() + ": " + what);
}

// The top level must be an object, since the loaders look members up by key.
Result<Json> read_json(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return fail(file, "cannot be read");
  // The `false` turns exceptions off: a syntax error comes back as a discarded value, which the
  // next line tests.
  auto json = Json::parse(in, nullptr, false);
  if (json.is_discarded()) return fail(file, "is not valid JSON");
  if (!json.is_object()) return fail(file, "must hold a JSON object");
  return json;
}

// An absent member, one of another type and an empty string fail alike, so callers need no
// emptiness check of their own.
Result<std::string> text(const Json& object, const char* key, const fs::path& file) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string() || it->get<std::string>().empty())
    return fail(file, std::string("\"") + key + "\" must be a non-empty string");
  return it->get<std::string>();
}

// An absent list is empty; a present one must hold non-empty strings, each once.
Result<std::vector<std::string>> texts(const Json& object, const char* key, const fs::path& file) {
  std::vector<std::string> out;
  const auto it = object.find(key);
  if (it == object.end()) return out;
  if (!it->is_array()) return fail(file, std::string("\"") + key + "\" must be a list of strings");
  std::set<std::string> seen;
  for (const auto& item : *it) {
    if (!item.is_string() || item.get<std::string>().empty())
      return fail(file, std::string("\"") + key + "\" must hold only non-empty strings");
    // insert reports whether the string was new, so the second copy of a name is refused rather
    // than dropped.
    if (!seen.insert(item.get<std::string>()).second)
      return fail(file, std::string("\"") + key + "\" names \"" + item.get<std::string>() + "\" twice");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// The default set is checked against the group's own commands here because Resolver::expand copies
// it into the table without looking the names up. The includes name sets of other groups, which
// may not be loaded yet, so they are left for expand to resolve.
Result<Group> load_group(const fs::path& file) {
  auto json = read_json(file);
  if (!json) return std::unexpected(json.error());
  Group g;
  g.file = file;
  auto name = text(*json, "group", file);
  if (!name) return std::unexpected(name.error());
  g.name = *name;
  // Pairs each JSON key with the field it fills; an absent key leaves its field empty, so a group
  // may do without defaults or includes.
  for (auto [key, list] : {std::pair{"commands", &g.commands}, {"default", &g.defaults}, {"include", &g.includes}}) {
    auto values = texts(*json, key, file);
    if (!values) return std::unexpected(values.error());
    *list = std::move(*values);
  }
  for (const auto& command : g.defaults)
    if (std::ranges::find(g.commands, command) == g.commands.end())
      return fail(file, "the default set names \"" + command + "\", which the group's \"commands\" do not define");
  return g;
}

// One file may hold several permissions. The first malformed one fails the whole file, and nothing
// read before it is returned.
Result<std::vector<AppPermission>> load_permissions(const fs::path& file) {
  auto json = read_json(file);
  if (!json) return std::unexpected(json.error());
  const auto list = json->find("permissions");
  if (list == json->end() || !list->is_array()) return fail(file, "\"permissions\" must be a list of objects");
  std::vector<AppPermission> out;
  for (const auto& item : *list) {
    if (!item.is_object()) return fail(file, "\"permissions\" must be a list of objects");
    AppPermission p;
    p.file = file;
    auto identifier = text(item, "identifier", file);
    if (!identifier) return std::unexpected(identifier.error());
    // Resolver::expand takes a name with ":" as "group:name" and looks it up among the groups, so
    // an application permission with one could never be found.
    if (identifier->find(':') != std::string::npos)
      return fail(file, "permission \"" + *identifier + "\": an application permission's identifier has no \":\"");
    p.identifier = *identifier;
    auto commands = texts(item, "commands", file);
    if (!commands) return std::unexpected(commands.error());
    if (commands->empty()) return fail(file, "permission \"" + p.identifier + "\" allows no command");
    p.commands = std::move(*commands);
    out.push_back(std::move(p));
  }
  return out;
}

// Reads the lists first, then applies the rules that span members: at least one window pattern, at
// least one permission, and at least one kind of page. Permission names and remote patterns stay
// plain text here; resolve() looks them up and expands them.
Result<Capability> load_capability(const fs::path& file) {
  auto json = read_json(file);
  if (!json) return std::unexpected(json.error());
  Capability c;
  c.file = file;
  auto identifier = text(*json, "identifier", file);
  if (!identifier) return std::unexpected(identifier.error());
  c.identifier = *identifier;
  // Read just to be refused when not empty, so it has no field in Capability.
  std::vector<std::string> webviews;
  for (auto [key, list] : {std::pair{"windows", &c.windows}, {"webviews", &webviews}, {"remote", &c.remote},
                           {"permissions", &c.permissions}}) {
    auto values = texts(*json, key, file);
    if (!values) return std::unexpected(values.error());
    *list = std::move(*values);
  }
  // The check is given a window label only; a webview pattern could never be judged.
  if (!webviews.empty()) return fail(file, "\"webviews\" must be empty: webview label patterns are not supported");
  if (c.windows.empty()) return fail(file, "\"windows\" must name at least one window label pattern");
  if (c.permissions.empty()) return fail(file, "\"permissions\" must name at least one permission");
  const auto local = json->find("local");
  if (local != json->end() && !local->is_boolean()) return fail(file, "\"local\" must be true or false");
  // An absent "local" counts as false, so a file with neither "local" nor "remote" is refused by
  // the next check.
  c.local = local != json->end() && local->get<bool>();
  // The resolver adds one entry for local pages and one per remote pattern; with neither, the
  // commands would stand in the table with empty entry lists.
  if (!c.local && c.remote.empty()) return fail(file, "grants no page: \"local\" is false and \"remote\" is empty");
  return c;
}

// "file.json#/json/pointer" -> an object of strings.
Result<std::map<std::string, std::string>> load_variables(const std::string& spec) {
  // "vars.json#/app/names" splits into the file and the pointer "/app/names". Without a "#",
  // substr takes the whole spec as the file and the top-level object holds the variables.
  const auto hash = spec.find('#');
  const fs::path file = spec.substr(0, hash);
  auto json = read_json(file);
  if (!json) return std::unexpected(json.error());
  Json object = *json;
  if (hash != std::string::npos) {
    const auto pointer = spec.substr(hash + 1);
    try {
      // A malformed pointer throws as a missing member does, and both end in the message below.
      object = json->at(Json::json_pointer(pointer));
    } catch (const Json::exception&) {
      return fail(file, "has no member " + pointer);
    }
  }
  std::map<std::string, std::string> out;
  // The pointer may lead to a string or a list, so the type is checked again here.
  if (!object.is_object()) return fail(file, "the variables must be an object of strings");
  for (const auto& [key, value] : object.items()) {
    if (!value.is_string()) return fail(file, "variable \"" + key + "\" must be a string");
    out[key] = value.get<std::string>();
  }
  return out;
}

}  // namespace

// Stops at the first fault and returns its message alone. Files are read in the order given, and
// for capabilities that order carries through to the table, where resolve() appends their entries
// in turn.
Result<Inputs> load(const std::vector<fs::path>& groups, const std::vector<fs::path>& permissions,
                    const std::vector<fs::path>& capabilities, const std::string& variables) {
  Inputs in;
  for (const auto& file : groups) {
    auto g = load_group(file);
    if (!g) return std::unexpected(g.error());
    // Names must be unique because the resolver takes the first group that matches; a second one
    // would be ignored without a word.
    for (const auto& other : in.groups)
      if (other.name == g->name) return fail(file, "group \"" + g->name + "\" is also defined in " + other.file.string());
    in.groups.push_back(std::move(*g));
  }
  for (const auto& file : permissions) {
    auto list = load_permissions(file);
    if (!list) return std::unexpected(list.error());
    // Each permission is added before the next is compared, so a repeat within one file is caught
    // as well as one across files.
    for (auto& p : *list) {
      for (const auto& other : in.permissions)
        if (other.identifier == p.identifier)
          return fail(file, "permission \"" + p.identifier + "\" is also defined in " + other.file.string());
      in.permissions.push_back(std::move(p));
    }
  }
  for (const auto& file : capabilities) {
    auto c = load_capability(file);
    if (!c) return std::unexpected(c.error());
    in.capabilities.push_back(std::move(*c));
  }
  // An empty spec means no variables; a remote pattern that uses "{name}" then fails in resolve().
  if (!variables.empty()) {
    auto v = load_variables(variables);
    if (!v) return std::unexpected(v.error());
    in.variables = std::move(*v);
  }
  return in;
}

}  // namespace grant_table
