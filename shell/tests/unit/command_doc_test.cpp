// The page-command document check: each fault a merge can leave in the document (a fence left
// open, a table without its header, a row twice, a table in another plug-in's section, a
// command missing or unknown, a name whose "|" splits its cell) is reported at its line.
#include "command_doc.hpp"

#include <gtest/gtest.h>

namespace {

// The names hold a bare "|", while a table cell writes it as "\|": the row `plugin:event\|emit`
// stands for the entry plugin:event|emit. The expected texts below name commands without a row in
// the order of this list.
const std::vector<std::string> kGranted{"set_tray_state", "plugin:event|emit", "plugin:event|listen",
                                        "plugin:window|is_closable", "plugin:window|is_focused"};

// Every granted command once, each in its own section, one example per section.
constexpr const char* kGood = R"(# Commands

## Own commands

| Command | Arguments |
|---|---|
| `set_tray_state` | `{ product, status }` |

## Events (plug-in "event")

```js
await window.shell.invoke("plugin:event|emit", { event: "x" });
```

| Command | Result |
|---|---|
| `plugin:event\|emit` | `null` |
| `plugin:event\|listen` | an id |

### Errors

| Error | When |
|---|---|
| `a` | one |
| `b` | another |

## Windows (plug-in "window")

| Command | Result |
|---|---|
| `plugin:window\|is_closable`, `is_focused` | `true` or `false` |
)";

// Changes only the first occurrence of from, so from has to reach far enough to be unique: the
// event and window tables open with the same header, and a case that changes one includes the
// start of its first row.
std::string replace(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  // After a rewording of kGood this names the piece that no longer matches. EXPECT_NE does not
  // leave the function, so the next line still needs its guard: std::string::replace throws for
  // npos.
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Joins the faults to one text, so a single comparison covers their lines, wording, number and
// order. No model is passed, which is why kGood's event and window tables may lack an Arguments
// column.
std::string faults_of(const std::string& markdown) {
  std::string out;
  for (const auto& f : command_doc::check(markdown, kGranted)) out += std::to_string(f.line) + ": " + f.text + "\n";
  return out;
}

// The cases below are built from kGood, so it has to be free of faults itself. It also covers a
// row with two commands, where the bare `is_focused` takes its plug-in from the name before it.
TEST(CommandDoc, AWholeDocumentHasNoFault) { EXPECT_EQ(faults_of(kGood), ""); }

TEST(CommandDoc, ReportsEachFaultAtItsLine) {
  const struct {
    const char* name;
    std::string markdown;
    const char* faults;
  } cases[] = {
      {"a fence never closed", std::string(kGood) + "\n```js\nconst a = 1;\n",
       "33: this code block is never closed: everything after it renders as code\n"},
      // The next example's fence closes the open one: every count balances, and the tables
      // between render as code.
      {"a fence left open before another example",
       replace(kGood, "{ event: \"x\" });\n```\n", "{ event: \"x\" });\n") + "\n```js\nmore();\n```\n",
       "32: a fence opens inside the code block of line 11: that block's closing fence is missing\n"
       "0: `plugin:event|emit` is granted but no command table has a row for it\n"
       "0: `plugin:event|listen` is granted but no command table has a row for it\n"
       "0: `plugin:window|is_closable` is granted but no command table has a row for it\n"
       "0: `plugin:window|is_focused` is granted but no command table has a row for it\n"},
      {"a table without its header",
       replace(kGood, "| Command | Result |\n|---|---|\n| `plugin:event", "| `plugin:event"),
       "15: a table row outside a table: the table's header row and its |---| row are missing\n"
       "0: `plugin:event|emit` is granted but no command table has a row for it\n"
       "0: `plugin:event|listen` is granted but no command table has a row for it\n"},
      {"a row twice", replace(kGood, "| `b` | another |", "| `a` | another |"),
       "25: the row \"a\" repeats the row of line 24\n"},
      {"a command twice", replace(kGood, "| `plugin:event\\|listen` | an id |", "| `plugin:event\\|emit` | an id |"),
       "18: `plugin:event|emit` has a row already, on line 17\n"
       "0: `plugin:event|listen` is granted but no command table has a row for it\n"},
      {"a table under another plug-in's heading", replace(kGood, "## Events (plug-in \"event\")", "## Events (plug-in \"menu\")"),
       "17: `plugin:event|emit` is no command of the plug-in \"menu\" whose section this is\n"
       "18: `plugin:event|listen` is no command of the plug-in \"menu\" whose section this is\n"},
      {"a plug-in's command among the own ones",
       replace(kGood, "| `set_tray_state` |", "| `set_tray_state`, `plugin:event\\|emit` |"),
       "7: `plugin:event|emit` belongs in the section of the plug-in \"event\"\n"
       "17: `plugin:event|emit` has a row already, on line 7\n"},
      {"a command that does not exist", replace(kGood, "`plugin:event\\|listen`", "`plugin:event\\|unlisten`"),
       "18: `plugin:event|unlisten` is no command the grant table grants\n"
       "0: `plugin:event|listen` is granted but no command table has a row for it\n"},
      // Unescaped, the "|" ends the cell: GitHub shows "`plugin:event" and drops the rest.
      {"a name's pipe not escaped in a table", replace(kGood, "`plugin:event\\|emit`", "`plugin:event|emit`"),
       "17: the row names no command in a code span (inside a table a name's \"|\" is written \"\\|\")\n"
       "0: `plugin:event|emit` is granted but no command table has a row for it\n"},
      {"a bare name after a plug-in's is that plug-in's", replace(kGood, ", `is_focused`", ", `is_hidden`"),
       "31: `plugin:window|is_hidden` is no command the grant table grants\n"
       "0: `plugin:window|is_focused` is granted but no command table has a row for it\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(faults_of(c.markdown), c.faults) << c.name;
}

// Given the command model, each command's Arguments cell must name the keys it decodes, in
// order, with "?" on those a page may leave out.
TEST(CommandDoc, ArgumentCellsNameWhatTheCommandDecodes) {
  // Keys are in decoding order, and true marks one that may be left out: event false, payload true
  // is written `{ event, payload? }`. An empty list is written none.
  const command_doc::Model model{
      {"set_tray_state", {{"product", false}, {"status", false}}},
      {"plugin:event|emit", {{"event", false}, {"payload", true}}},
      {"plugin:event|listen", {}},
      {"plugin:window|is_closable", {{"label", true}}},
      {"plugin:window|is_focused", {{"label", true}}},
  };
  // Same text form as faults_of, but with the model, so the Arguments cells are checked too.
  const auto faults = [&](const std::string& markdown) {
    std::string out;
    for (const auto& f : command_doc::check(markdown, kGranted, model)) out += std::to_string(f.line) + ": " + f.text + "\n";
    return out;
  };
  // Each replacement has as many lines as the text it replaces, so 17, 18 and 31 remain the rows'
  // numbers. The table of own commands has its Arguments column in kGood already.
  const auto with_arguments =
      replace(replace(kGood, "| Command | Result |\n|---|---|\n| `plugin:event\\|emit` | `null` |\n| `plugin:event\\|listen` | an id |",
                      "| Command | Arguments | Result |\n|---|---|---|\n| `plugin:event\\|emit` | `{ event, payload? }` | `null` |\n"
                      "| `plugin:event\\|listen` | none | an id |"),
              "| Command | Result |\n|---|---|\n| `plugin:window\\|is_closable`, `is_focused` | `true` or `false` |",
              "| Command | Arguments | Result |\n|---|---|---|\n| `plugin:window\\|is_closable`, `is_focused` | `{ label? }` | `true` or `false` |");
  EXPECT_EQ(faults(with_arguments), "");
  // In the first case listen decodes nothing and so needs no column, while the shared window row
  // gives one fault for each of its commands. In the case with types only the key names and their
  // "?" count, and the comma inside [a, b] starts no new key.
  const struct {
    const char* name;
    std::string markdown;
    const char* faults;
  } cases[] = {
      {"a table without the column", kGood,
       "17: `plugin:event|emit` takes { event, payload? } but its table has no Arguments column\n"
       "31: `plugin:window|is_closable` takes { label? } but its table has no Arguments column\n"
       "31: `plugin:window|is_focused` takes { label? } but its table has no Arguments column\n"},
      {"a misspelled key", replace(with_arguments, "`{ product, status }`", "`{ product, state }`"),
       "7: `set_tray_state` takes { product, status }, not { product, state }\n"},
      {"an optional key shown as required", replace(with_arguments, "`{ event, payload? }`", "`{ event, payload }`"),
       "17: `plugin:event|emit` takes { event, payload? }, not { event, payload }\n"},
      {"keys out of decoding order", replace(with_arguments, "`{ event, payload? }`", "`{ payload?, event }`"),
       "17: `plugin:event|emit` takes { event, payload? }, not { payload?, event }\n"},
      {"types and brackets inside the cell", replace(with_arguments, "`{ event, payload? }`", "`{ event: string, payload?: [a, b] }`"), ""},
      {"arguments for a command that takes none", replace(with_arguments, "| none | an id |", "| `{ event }` | an id |"),
       "18: `plugin:event|listen` takes none, not { event }\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(faults(c.markdown), c.faults) << c.name;
}

}  // namespace
