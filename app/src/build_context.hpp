#pragma once
// The application context: fixed configuration, the embedded launcher page and the grant
// table, handed to the shell at start.

#include <span>

#include "shell/context.hpp"

namespace halvorine {

// The launcher page, Brotli-compressed at build time.
std::span<const shell::Asset> launcher_assets();

shell::Context make_context();

}  // namespace halvorine
