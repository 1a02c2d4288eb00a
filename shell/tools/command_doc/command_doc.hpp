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

#include <string>
#include <string_view>
#include <vector>

namespace command_doc {

struct Fault {
  int line = 0;  // 1-based; 0 for the document as a whole
  std::string text;
};

// Faults in document order, then the granted commands that have no row.
std::vector<Fault> check(std::string_view markdown, const std::vector<std::string>& granted);

}  // namespace command_doc
