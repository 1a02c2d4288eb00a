#pragma once
// Which pages may call which commands: generated at build time from app/capabilities/*.json,
// app/permissions/halvorine.json, the shell's permission groups and the configuration's domains.

#include "shell/grants.hpp"

namespace halvorine {

shell::grants::Table grant_table();

}  // namespace halvorine
