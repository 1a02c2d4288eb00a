#pragma once
// The application's page commands: their names, parameter keys in decoding order, and bodies.

#include "shell/commands.hpp"

namespace halvorine::commands {

shell::CommandTable command_table();

}  // namespace halvorine::commands
