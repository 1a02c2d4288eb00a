#include "run.hpp"

namespace halvorine_desktop {

int main() { halvorine::run(); }

}  // namespace halvorine_desktop

int main() { return halvorine_desktop::main(); }
