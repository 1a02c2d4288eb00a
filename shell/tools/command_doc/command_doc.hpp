#pragma once
// Checks a page-command document (Markdown) as GitHub renders it (cmark-gfm with its table
// extension) against the commands the grant table grants:
//   - every fenced code block ends with its own closing fence, and none holds a line that opens
//     another fence (the sign of a block above it left open);
//   - no table row stands outside a table (a table that lost its header rows);
//   - no table repeats a row (the same first cell twice);
//   - the command tables (those whose first header cell reads "Command") name, in code spans in
//     their first cells, every granted command exactly once and nothing else. A section headed
//     `... (plug-in "X")` names only X's commands ("plugin:X|..."); the other sections only the
//     application's own, bare names. In one cell, a bare name after "plugin:X|a" is X's too
//     ("`plugin:window|is_closable`, `is_focused`"). Inside a table a name's "|" is written "\|".
//   - given the command model's description (the arguments each command decodes), each
//     command's Arguments cell names exactly its page arguments, in decoding order, with "?"
//     after those a page may leave out: the first code span of the cell that opens with "{"
//     (`{ rid, items: [rid], position? }`); a cell without one says the command takes none. A
//     command that takes arguments sits in a table with an Arguments column.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace command_doc {

struct Fault {
  int line = 0;  // 1-based; 0 for the document as a whole
  std::string text;
};

// A page argument as the command model describes it.
struct Argument {
  std::string key;
  bool optional = false;
  friend bool operator==(const Argument&, const Argument&) = default;
};
// Command name (as the page sends it) -> its page arguments in decoding order.
using Model = std::map<std::string, std::vector<Argument>>;

// Faults in document order, then the granted commands that have no row. Without a model the
// arguments are not checked.
std::vector<Fault> check(std::string_view markdown, const std::vector<std::string>& granted, const Model& model = {});

}  // namespace command_doc
