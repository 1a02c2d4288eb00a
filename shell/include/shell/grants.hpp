#pragma once
// The grant table: which calling page, in which window, may call which command. The table is
// constant data generated at build time (shell_grant_table() in shell/cmake/ShellGrants.cmake,
// file formats in shell/permissions/README.md); this header is the check the shell runs on every
// call before any handler sees it.
//
// A call is allowed when any entry of its command matches it: the entry's context matches the
// page (local: the shell serves the page itself; remote: the page's URL
// matches the entry's remote origin pattern) and the window label matches one of the entry's
// window label globs. A command absent from the table is refused for every page.
//
// Remote origin patterns are "https://*.<domain>" only. How a page URL is judged against one,
// strictest reading wherever the browser could see a different origin:
// - Scheme: "https", ASCII case-insensitive.
// - Authority: everything between "//" and the first "/", "?" or "#". It must be a host name,
//   optionally followed by ":443". Nothing else: no user-info ("@"), no other port (the pattern
//   names none, so only the default port matches; ":443" is that same default), no empty port.
// - Host: a DNS host name: labels of 1 to 63 letters, digits and hyphens, separated by single
//   dots, at most 253 characters. So no percent-encoding, no IP literals (no "[", and a domain
//   never ends in a numeric label, which the generator checks), no other characters. Letter case is ignored: the browser
//   lowercases the host, so "ACME.Example.COM" is the page "acme.example.com".
// - A trailing dot is refused: "acme.example.com." is a different origin to the browser, with
//   its own storage and cookies.
// - The host must end in "." followed by the domain, so any subdomain at any depth matches and
//   the bare domain never does.
// - Path, query and fragment are not looked at.
//
// The check allocates nothing and takes no lock: the table is read-only and shared by all calls.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/caller.hpp"

namespace shell::grants {

// A compiled "https://*.<domain>" pattern.
struct RemotePattern {
  std::string_view text;    // the pattern as written after expansion: "https://*.example.com"
  std::string_view domain;  // "example.com"
};

enum class PageKind : std::uint8_t { local, remote };

struct Entry {
  PageKind context;
  const RemotePattern* remote;  // set exactly when context is remote
  std::span<const std::string_view> windows;   // globs over window labels ("*", "?")
  std::span<const std::string_view> webviews;  // globs over webview labels; empty in every table
                                               // the generator accepts
};

struct CommandGrants {
  std::string_view command;       // as the page sends it: "list_tap_targets", "plugin:app|name"
  std::span<const Entry> entries;  // non-empty, in capability order
};

struct Table {
  std::span<const CommandGrants> commands;  // sorted by command, each command once
};

// Allow (true) or refuse (false) one call.
bool allows(const Table& table, std::string_view command, const Caller& caller);

// Whether the table grants this page, in its window, anything at all: some entry of some command
// matches it. Such a page is the application's own or one of its trusted remote pages.
bool trusts(const Table& table, const Caller& caller);

// The entries of a command; empty when the table does not name it.
std::span<const Entry> entries_of(const Table& table, std::string_view command);

// Whether a page URL matches a remote pattern, by the rules above.
bool matches(const RemotePattern& pattern, std::string_view url);

// Whether a label matches a glob: "*" any run of characters, "?" one character, others as is.
bool glob_matches(std::string_view pattern, std::string_view label);

// Every command name of the table, sorted (for checking them against what plug-ins serve;
// start-up only, so a copy is fine).
std::vector<std::string_view> command_names(const Table& table);

// The reply to a refused call; {command} stands for the command name as sent.
inline constexpr std::string_view kNotAllowed = "Command {command} not allowed by ACL";
std::string not_allowed(std::string_view command);

}  // namespace shell::grants
