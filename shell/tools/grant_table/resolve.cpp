// Turning capabilities into the table: each capability's permissions become commands, and each
// command gets one entry per page kind the capability admits (local first, then its remote
// patterns in order), appended in capability order.
#include <algorithm>
#include <set>

#include "model.hpp"
#include "shell/grants.hpp"

namespace grant_table {

namespace {

std::unexpected<std::string> fail(const Capability& c, const std::string& what) {
  return std::unexpected(c.file.string() + ": capability \"" + c.identifier + "\": " + what);
}

std::string plugin_command(const std::string& group, const std::string& command) {
  return "plugin:" + group + "|" + command;
}

// "download_and_install" is granted as "allow-download-and-install".
std::string allow_name(std::string command) {
  std::ranges::replace(command, '_', '-');
  return "allow-" + command;
}

class Resolver {
 public:
  explicit Resolver(const Inputs& in) : in_(in) {}

  // The commands a permission identifier stands for, in its order, appended to `out`.
  Result<void> expand(const Capability& c, const std::string& identifier, std::vector<std::string>& out,
                      std::set<std::string>& visiting) const {
    const auto colon = identifier.find(':');
    if (colon == std::string::npos) {
      const auto p = std::ranges::find(in_.permissions, identifier, &AppPermission::identifier);
      if (p == in_.permissions.end()) return fail(c, "unknown permission \"" + identifier + "\"");
      out.insert(out.end(), p->commands.begin(), p->commands.end());
      return {};
    }
    const auto group_name = identifier.substr(0, colon);
    const auto name = identifier.substr(colon + 1);
    const auto g = std::ranges::find(in_.groups, group_name, &Group::name);
    if (g == in_.groups.end())
      return fail(c, "permission \"" + identifier + "\" names \"" + group_name + "\", which is no known group or plug-in");
    if (name == "default") {
      if (!visiting.insert(identifier).second) return fail(c, "\"" + identifier + "\" includes itself");
      for (const auto& command : g->defaults) out.push_back(plugin_command(g->name, command));
      for (const auto& included : g->includes)
        if (auto r = expand(c, included, out, visiting); !r) return r;
      visiting.erase(identifier);
      return {};
    }
    const auto command = std::ranges::find_if(g->commands, [&](const std::string& cmd) { return allow_name(cmd) == name; });
    if (command == g->commands.end())
      return fail(c, "permission \"" + identifier + "\": the " + g->name + " group defines no such command");
    out.push_back(plugin_command(g->name, *command));
    return {};
  }

  // "https://*.{product}" -> the pattern for hosts below the product domain.
  Result<Pattern> compile(const Capability& c, const std::string& text) const {
    std::string expanded;
    for (std::size_t i = 0; i < text.size();) {
      if (text[i] != '{') {
        expanded += text[i++];
        continue;
      }
      const auto close = text.find('}', i);
      if (close == std::string::npos) return fail(c, "remote pattern \"" + text + "\" has an unclosed \"{\"");
      const auto name = text.substr(i + 1, close - i - 1);
      const auto value = in_.variables.find(name);
      if (value == in_.variables.end())
        return fail(c, "remote pattern \"" + text + "\" uses \"{" + name + "}\", which is not a known variable");
      expanded += value->second;
      i = close + 1;
    }
    // An empty or "/" path stands for any path; a port, a path, a query or a fragment would narrow
    // the pattern in ways the check does not implement.
    constexpr std::string_view prefix = "https://*.";
    std::string domain = expanded.starts_with(prefix) ? expanded.substr(prefix.size()) : "";
    if (domain.ends_with('/')) domain.pop_back();
    // The run-time check must accept a page just below the domain, or the domain is no host name;
    // a numeric last label would let IPv4 addresses ("1.2.3.4" below "2.3.4") match.
    const shell::grants::RemotePattern compiled{expanded, domain};
    const auto last_label = domain.substr(domain.rfind('.') + 1);
    if (domain.empty() || !shell::grants::matches(compiled, "https://x." + domain + "/") ||
        std::ranges::all_of(last_label, [](char c) { return c >= '0' && c <= '9'; }))
      return fail(c, "remote pattern \"" + expanded + "\" is not of the form https://*.<domain>, with no port, "
                     "path, query or fragment");
    return Pattern{"https://*." + domain, domain};
  }

  Result<Table> run() const {
    Table table;
    for (const auto& c : in_.capabilities) {
      std::vector<int> remote;
      for (const auto& text : c.remote) {
        auto pattern = compile(c, text);
        if (!pattern) return std::unexpected(pattern.error());
        auto at = std::ranges::find(table.patterns, pattern->text, &Pattern::text);
        if (at == table.patterns.end()) at = table.patterns.insert(at, std::move(*pattern));
        remote.push_back(static_cast<int>(at - table.patterns.begin()));
      }
      std::vector<std::string> commands;
      std::set<std::string> visiting;
      for (const auto& identifier : c.permissions)
        if (auto r = expand(c, identifier, commands, visiting); !r) return std::unexpected(r.error());
      // A command granted twice by one capability gets its entries once.
      std::set<std::string> done;
      for (const auto& command : commands) {
        if (!done.insert(command).second) continue;
        auto& entries = table.commands[command];
        if (c.local) entries.push_back(Entry{-1, c.windows});
        for (int r : remote) entries.push_back(Entry{r, c.windows});
      }
    }
    return table;
  }

 private:
  const Inputs& in_;
};

}  // namespace

Result<Table> resolve(const Inputs& inputs) { return Resolver(inputs).run(); }

}  // namespace grant_table
