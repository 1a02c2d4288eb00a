#pragma once
// The command handler: the five page commands, their parameters in decoding order, and
// their bodies. A command whose body is still empty is not handled (the shell answers
// "Command {command} not found"), so nothing fakes a result.

#include <functional>
#include <span>
#include <string_view>

#include "commands/args.hpp"
#include "shell/ipc.hpp"

namespace shell {
class App;
}

namespace halvorine::commands {

// A body's answer: the result (null for commands without one) or an error text.
using Reply = shell::Result<shell::Json>;
// `app` is the running application; it is null only where no application exists (tests).
using Body = Reply (*)(shell::App* app, Args& args);

struct Command {
  std::string_view name;
  std::span<const Param> params;  // in decoding order
  Body body;                      // nullptr: not provided yet
};

// The application's commands.
std::span<const Command> command_table();

// Serves one call from `table`: false when no entry with a body has that name (nothing is
// sent); otherwise decodes, runs the body, sends the one reply and returns true.
bool dispatch(std::span<const Command> table, shell::App* app, shell::Invoke& call);

// The handler registered with the shell's builder.
std::function<bool(shell::App&, shell::Invoke&)> make_handler();

}  // namespace halvorine::commands
