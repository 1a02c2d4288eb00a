/*
 * Checks a Markdown document's command tables against the granted names and a model of each
 * command's arguments, and returns the faults found with their lines. check parses the text with
 * cmark-gfm and passes each node to a Checker in document order, which matters: a heading sets the
 * section by which later tables are judged, and rows are remembered across tables. The raw lines
 * are kept beside the tree, because broken fences and tables show only in the source. Granted
 * names without a row can be reported only once the walk is over.
 */
#include "command_doc.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace command_doc {
namespace {

using Parser = std::unique_ptr<cmark_parser, decltype(&cmark_parser_free)>;
using Document = std::unique_ptr<cmark_node, decltype(&cmark_node_free)>;
using Iter = std::unique_ptr<cmark_iter, decltype(&cmark_iter_free)>;

constexpr std::string_view kPluginPrefix = "plugin:";

// Strips spaces and tabs only and returns a view into its argument. For "  ab " the first kept
// index is 2 and the last 3, so the length is 3 - 2 + 1 = 2.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The views point into text, which must outlive them. "a\n\nb\n" gives "a", "" and "b": empty
// lines count, to keep the numbering in step with cmark's, but a final newline adds no line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// What a reader sees of a node: its text and code spans, joined.
std::string text_of(cmark_node* node) {
  std::string out;
  for (auto* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
    switch (cmark_node_get_type(child)) {
      case CMARK_NODE_TEXT:
      case CMARK_NODE_CODE:
        out += cmark_node_get_literal(child);
        break;
      case CMARK_NODE_SOFTBREAK:
      case CMARK_NODE_LINEBREAK:
        // A line break in the source still separates words, so it must not glue them together.
        out += ' ';
        break;
      default:
        // Emphasis, links and the like hold their text in child nodes.
        out += text_of(child);
    }
  }
  return out;
}

void code_spans(cmark_node* node, std::vector<std::string>& out) {
  for (auto* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) {
    if (cmark_node_get_type(child) == CMARK_NODE_CODE) out.emplace_back(cmark_node_get_literal(child));
    else code_spans(child, out);
  }
}

bool is_plugin_command(std::string_view name) { return name.starts_with(kPluginPrefix); }

// The plug-in a "plugin:X|name" belongs to.
std::string_view plugin_of(std::string_view name) {
  // The name must start with the prefix, so callers test is_plugin_command first.
  // "plugin:app|version" gives "app"; without a "|" the whole rest is taken.
  name.remove_prefix(kPluginPrefix.size());
  return name.substr(0, name.find('|'));
}

// The names a command row's first cell lists; a bare name after "plugin:X|a" is X's.
std::vector<std::string> row_commands(cmark_node* cell) {
  std::vector<std::string> spans, names;
  code_spans(cell, spans);
  // A cell with `plugin:app|version` and `shell_version` gives "plugin:app|version" and
  // "plugin:app|shell_version". Bare names before the first prefixed one stay as they are. The
  // group is a copy, since the span it comes from is moved away at the end of the pass.
  std::optional<std::string> group;
  for (auto& span : spans) {
    if (is_plugin_command(span)) group = std::string(plugin_of(span));
    else if (group) span = std::string(kPluginPrefix) + *group + "|" + span;
    names.push_back(std::move(span));
  }
  return names;
}

// The arguments a cell documents: the keys of its first code span that opens with "{", split
// at the commas outside brackets; "?" right after a key marks it optional. None without one.
std::vector<Argument> cell_arguments(cmark_node* cell) {
  std::vector<std::string> spans;
  code_spans(cell, spans);
  const auto it = std::find_if(spans.begin(), spans.end(), [](const std::string& s) { return s.starts_with('{'); });
  if (it == spans.end()) return {};
  std::vector<Argument> out;
  std::string_view body(*it);
  // Keeps what lies between the opening brace and the last closing one: in "{ a, b? }" that is at
  // index 8, so 7 characters from index 1. Without a closing brace the rest of the span is used.
  body = body.substr(1, body.rfind('}') == std::string_view::npos ? body.size() - 1 : body.rfind('}') - 1);
  int depth = 0;
  std::size_t start = 0;
  // Only the leading key counts, so "count?: number" gives count, optional. A part that starts
  // with no key character, such as the empty one after a trailing comma, adds nothing.
  const auto part = [&](std::string_view text) {
    text = trim(text);
    std::size_t n = 0;
    while (n < text.size() && (std::isalnum(static_cast<unsigned char>(text[n])) || text[n] == '_' || text[n] == '$')) ++n;
    if (n > 0) out.push_back({std::string(text.substr(0, n)), n < text.size() && text[n] == '?'});
  };
  // The outer braces are gone already, so depth 0 is the argument list itself. In "a: [x, y], b?"
  // the first comma is at depth 1 and is passed over; the second one splits.
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '[' || c == '{' || c == '(') ++depth;
    else if (c == ']' || c == '}' || c == ')') --depth;
    else if (c == ',' && depth == 0) {
      part(body.substr(start, i - start));
      start = i + 1;
    }
  }
  // No comma follows the last argument, so the loop leaves it over.
  part(body.substr(start));
  return out;
}

std::string listed(const std::vector<Argument>& args) {
  if (args.empty()) return "none";
  std::string out = "{ ";
  // The opening "{ " is 2 characters long, so a greater size means that an argument has been
  // written and a comma is due.
  for (const auto& a : args) out += (out.size() > 2 ? ", " : "") + a.key + (a.optional ? "?" : "");
  return out + " }";
}

// Good for one document. It holds views into the markdown and a reference to the model, so both
// must outlive it.
class Checker {
 public:
  Checker(std::string_view markdown, const std::vector<std::string>& granted, const Model& model)
      : lines_(split_lines(markdown)), granted_(granted.begin(), granted.end()), model_(model) {}

  // The table type is registered by the extension at run time and is no constant for a switch,
  // hence the comparison by name.
  void visit(cmark_node* node) {
    const std::string_view type = cmark_node_get_type_string(node);
    if (type == "heading") heading(node);
    else if (type == "code_block") code_block(node);
    else if (type == "paragraph") paragraph(node);
    else if (type == "table") table(node);
  }

  std::vector<Fault> finish() {
    for (const auto& name : granted_)
      if (!rows_.contains(name)) fault(0, "`" + name + "` is granted but no command table has a row for it");
    return std::move(faults_);
  }

 private:
  void fault(int line, std::string text) { faults_.push_back({line, std::move(text)}); }

  // cmark counts lines from 1 and the vector from 0. A number out of range reads as an empty line.
  std::string_view line(int number) const {
    return number >= 1 && number <= int(lines_.size()) ? lines_[number - 1] : std::string_view{};
  }

  // A level-1 or level-2 heading starts a section; `(plug-in "X")` in it makes it X's.
  void heading(cmark_node* node) {
    // Deeper headings leave the section in force, so a plug-in's tables may sit under subheadings.
    if (cmark_node_get_heading_level(node) > 2) return;
    static constexpr std::string_view kOpen = "(plug-in \"";
    const std::string text = text_of(node);
    // Cleared before the search, so that a heading without the mark ends the plug-in's section.
    section_plugin_ = std::nullopt;
    const auto open = text.find(kOpen);
    if (open == std::string::npos) return;
    const auto name = open + kOpen.size();
    const auto close = text.find("\")", name);
    // The first quote after the opening one must be the closing one, and the name between them
    // must not be empty; otherwise the section counts as no plug-in's.
    if (close != std::string::npos && close > name && text.find('"', name) == close)
      section_plugin_ = text.substr(name, close - name);
  }

  void code_block(cmark_node* node) {
    int length = 0, offset = 0;
    char fence = 0;
    // Blocks made by indentation have no fence that could be missing.
    if (!cmark_node_get_fenced(node, &length, &offset, &fence)) return;
    const int start = cmark_node_get_start_line(node), end = cmark_node_get_end_line(node);
    // A closing fence may be indented by up to three spaces. Columns count from 1, so a block at
    // column 1 allows 3 and one at column 3, as in a list item, allows 5.
    const std::size_t indent = std::size_t(cmark_node_get_start_column(node) - 1) + 3;
    // The text after a run of at least `length` fence characters at the start of the line, or
    // nothing when the line is no fence of this block's kind.
    const auto after_fence = [&](std::string_view text) -> std::optional<std::string_view> {
      // min turns npos, the result for a blank line, into the line's length, so that cutting there
      // leaves an empty rest.
      const auto lead = std::min(text.find_first_not_of(' '), text.size());
      if (lead > indent) return std::nullopt;
      text.remove_prefix(lead);
      const auto run = std::min(text.find_first_not_of(fence), text.size());
      // For a block opened with four backticks, "```cpp" has a run of 3 and is plain content. For
      // one opened with three, it yields "cpp".
      if (run < std::size_t(length)) return std::nullopt;
      return trim(text.substr(run));
    };
    // cmark ends an unclosed block with its container or the document, so only the last line tells
    // whether a fence closed it. A block of a single line has just its opening fence, which must
    // not pass for the closing one.
    const auto closing = after_fence(line(end));
    const bool closed = end > start && closing && closing->empty();
    if (!closed) fault(start, "this code block is never closed: everything after it renders as code");
    for (int n = start + 1; n <= (closed ? end - 1 : end); ++n) {
      // A closing fence carries no info string, so cmark reads "```cpp" inside the block as
      // content. One such line is enough to report, since the fences after it are out of step too.
      if (auto info = after_fence(line(n)); info && !info->empty()) {
        fault(n, "a fence opens inside the code block of line " + std::to_string(start) +
                     ": that block's closing fence is missing");
        break;
      }
    }
  }

  void paragraph(cmark_node* node) {
    const int start = cmark_node_get_start_line(node);
    // Without its |---| row cmark takes a table for a paragraph, which shows in the source by a
    // leading "|".
    if (trim(line(start)).starts_with('|'))
      fault(start, "a table row outside a table: the table's header row and its |---| row are missing");
  }

  void table(cmark_node* node) {
    // Repeats in ordinary tables are sought within one table, while command rows go into rows_ and
    // must be unique in the whole document.
    std::map<std::string, int> seen;
    bool commands = false;
    int arguments = -1;  // the Arguments column of a command table
    for (auto* row = cmark_node_first_child(node); row; row = cmark_node_next(row)) {
      auto* cell = cmark_node_first_child(row);
      if (!cell) continue;
      const int at = cmark_node_get_start_line(row);
      const std::string first(trim(text_of(cell)));
      // The header comes first and decides how the rows below are judged.
      if (cmark_gfm_extensions_get_table_row_is_header(row)) {
        commands = first == "Command";
        arguments = -1;
        int column = 0;
        for (auto* c = cell; c; c = cmark_node_next(c), ++column)
          if (trim(text_of(c)) == "Arguments") arguments = column;
        continue;
      }
      if (commands) {
        cmark_node* args = nullptr;
        if (arguments >= 0) {
          args = cell;
          // With the columns Command, Arguments and Purpose the index is 1, so one step leads from
          // the first cell to the arguments.
          for (int column = 0; args && column < arguments; ++column) args = cmark_node_next(args);
        }
        command_row(cell, args, arguments >= 0, at);  // which judges repeated commands itself
      }
      else if (auto [it, fresh] = seen.emplace(first, at); !fresh)
        fault(at, "the row \"" + first + "\" repeats the row of line " + std::to_string(it->second));
    }
  }

  void command_row(cmark_node* cell, cmark_node* args, bool has_arguments, int at) {
    const auto names = row_commands(cell);
    // A cell without a braced code span documents no arguments, which is right for a command that
    // takes none. The comparison below is between whole lists, so order counts, and every command
    // sharing a row must take the same arguments.
    const auto documented = args ? cell_arguments(args) : std::vector<Argument>{};
    for (const auto& name : names) {
      const auto it = model_.find(name);
      // A command the model does not know has no arguments to compare, but its name is still
      // judged below.
      if (it == model_.end()) continue;
      if (!has_arguments && !it->second.empty())
        fault(at, "`" + name + "` takes " + listed(it->second) + " but its table has no Arguments column");
      else if (has_arguments && documented != it->second)
        fault(at, "`" + name + "` takes " + listed(it->second) + ", not " + listed(documented));
    }
    // An unescaped "|" splits a cell even within backticks, which breaks the code span apart and
    // leaves no name. A backtick in the raw line hints at this.
    if (names.empty()) {
      fault(at, std::string("the row names no command in a code span") +
                    (line(at).find('`') != std::string_view::npos ? " (inside a table a name's \"|\" is written \"\\|\")" : ""));
    }
    for (const auto& name : names) {
      if (section_plugin_ && (!is_plugin_command(name) || plugin_of(name) != *section_plugin_))
        fault(at, "`" + name + "` is no command of the plug-in \"" + *section_plugin_ + "\" whose section this is");
      if (!section_plugin_ && is_plugin_command(name))
        fault(at, "`" + name + "` belongs in the section of the plug-in \"" + std::string(plugin_of(name)) + "\"");
      if (!granted_.contains(name)) fault(at, "`" + name + "` is no command the grant table grants");
      // emplace keeps the first entry, so each repeat is reported with the line of the first row.
      if (auto [it, fresh] = rows_.emplace(name, at); !fresh)
        fault(at, "`" + name + "` has a row already, on line " + std::to_string(it->second));
    }
  }

  std::vector<std::string_view> lines_;
  std::set<std::string> granted_;
  const Model& model_;
  std::map<std::string, int> rows_;  // command -> the line of its row
  std::optional<std::string> section_plugin_;
  std::vector<Fault> faults_;
};

}  // namespace

std::vector<Fault> check(std::string_view markdown, const std::vector<std::string>& granted, const Model& model) {
  // Must precede the lookup of "table", which finds registered extensions only.
  cmark_gfm_core_extensions_ensure_registered();
  // The default options keep straight quotes as they are, and the search for (plug-in "X") in
  // headings relies on that.
  Parser parser(cmark_parser_new(CMARK_OPT_DEFAULT), &cmark_parser_free);
  // Without the extension tables would parse as paragraphs and be reported as rows outside a
  // table.
  cmark_parser_attach_syntax_extension(parser.get(), cmark_find_syntax_extension("table"));
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  Document document(cmark_parser_finish(parser.get()), &cmark_node_free);

  Checker checker(markdown, granted, model);
  // Declared after the document, so the iterator is freed before the tree it walks.
  Iter iter(cmark_iter_new(document.get()), &cmark_iter_free);
  // A node with children comes up twice, on entering and on leaving, and must be judged only once.
  for (auto event = cmark_iter_next(iter.get()); event != CMARK_EVENT_DONE; event = cmark_iter_next(iter.get()))
    if (event == CMARK_EVENT_ENTER) checker.visit(cmark_iter_get_node(iter.get()));
  return checker.finish();
}

}  // namespace command_doc
