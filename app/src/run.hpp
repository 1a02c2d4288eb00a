#pragma once

namespace halvorine {

// Assembles the application and runs it; ends the process and never returns.
[[noreturn]] void run();

}  // namespace halvorine
