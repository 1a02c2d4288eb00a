#pragma once
// The grant-table generator's data: what the permission and capability files say (load.cpp),
// the table they resolve to (resolve.cpp), and its C++ form (emit.cpp). The file formats are in
// shell/permissions/README.md.

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace grant_table {

template <class T>
using Result = std::expected<T, std::string>;

// A permission group of the shell or of a plug-in (shell/permissions/<group>.json).
struct Group {
  std::string name;                   // "window"; its commands are sent as "plugin:window|<command>"
  std::vector<std::string> commands;  // every command the group defines
  std::vector<std::string> defaults;  // its "default" set, commands of this group
  std::vector<std::string> includes;  // other sets the default set contains: "app:default"
  std::filesystem::path file;
};

// One of the application's own permissions: bare command names.
struct AppPermission {
  std::string identifier;  // "allow-tray"
  std::vector<std::string> commands;
  std::filesystem::path file;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;      // globs over window labels
  bool local = false;                    // the shell's own pages
  std::vector<std::string> remote;       // pattern texts, variables not yet expanded
  std::vector<std::string> permissions;  // "core:default", "app:allow-version", "allow-tray"
  std::filesystem::path file;
};

struct Inputs {
  std::vector<Group> groups;
  std::vector<AppPermission> permissions;
  std::vector<Capability> capabilities;       // in order: their entries are appended in this order
  std::map<std::string, std::string> variables;  // "{product}" in a pattern -> the value of "product"
};

// A resolved table: one list of entries per command, in capability order.
struct Pattern {
  std::string text;    // "https://*.example.com"
  std::string domain;  // "example.com"
};

struct Entry {
  int remote = -1;  // index into Table::patterns, or -1 for a local entry
  std::vector<std::string> windows;
};

struct Table {
  std::vector<Pattern> patterns;
  std::map<std::string, std::vector<Entry>> commands;  // sorted by name, as the check needs
};

Result<Inputs> load(const std::vector<std::filesystem::path>& groups, const std::vector<std::filesystem::path>& permissions,
                    const std::vector<std::filesystem::path>& capabilities, const std::string& variables);
Result<Table> resolve(const Inputs& inputs);
std::string emit(const Table& table, const std::string& function, const std::vector<std::string>& sources);
// The granted command names, one a line in the table's order: what documents and other tools
// check themselves against.
std::string emit_list(const Table& table);

}  // namespace grant_table
