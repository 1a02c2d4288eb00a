/*
 * Decides from a grant table whether a caller may run a command. allows() looks up the command's
 * entries and accepts the first that fits both the window label and the page; trusts() asks the
 * same of each command until one is allowed. The lookup is a binary search, so the table must be
 * sorted by command.
 */
#include <algorithm>
#include <optional>

#include "grants/page_url.hpp"
#include "shell/grants.hpp"

namespace shell::grants {

namespace {

bool window_matches(const Entry& entry, std::string_view label) {
  return std::ranges::any_of(entry.windows, [label](std::string_view glob) { return glob_matches(glob, label); });
}

}  // namespace

std::span<const Entry> entries_of(const Table& table, std::string_view command) {
  // Gives the first name not below the command: looking for "b" among "a" and "c" stops at "c",
  // hence the equality test.
  const auto at = std::ranges::lower_bound(table.commands, command, {}, &CommandGrants::command);
  if (at == table.commands.end() || at->command != command) return {};
  return at->entries;
}

bool allows(const Table& table, std::string_view command, const Caller& caller) {
  // The URL is read at most once, and only when a remote entry is reached.
  std::optional<std::optional<std::string_view>> host;
  for (const auto& entry : entries_of(table, command)) {
    if (!window_matches(entry, caller.window_label)) continue;
    if (entry.context == PageKind::local) {
      if (caller.local) return true;
      continue;
    }
    // The outer optional means "read already", the inner "has a host", so a URL without one is not
    // parsed again.
    if (!host) host = https_host(caller.url);
    if (*host && host_below(**host, entry.remote->domain)) return true;
  }
  return false;
}

bool trusts(const Table& table, const Caller& caller) {
  return std::ranges::any_of(table.commands,
                             [&](const CommandGrants& c) { return allows(table, c.command, caller); });
}

bool matches(const RemotePattern& pattern, std::string_view url) {
  const auto host = https_host(url);
  return host && host_below(*host, pattern.domain);
}

std::vector<std::string_view> command_names(const Table& table) {
  std::vector<std::string_view> names;
  names.reserve(table.commands.size());
  for (const auto& c : table.commands) names.push_back(c.command);
  return names;
}

std::string not_allowed(std::string_view command) {
  std::string text(kNotAllowed);
  constexpr std::string_view slot = "{command}";
  // kNotAllowed must contain the slot, as replace() throws when given npos.
  return text.replace(text.find(slot), slot.size(), command);
}

}  // namespace shell::grants
