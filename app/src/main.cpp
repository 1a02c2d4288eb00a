/*
 * Hands control to run() and exits with status 0 once it returns.
 */
#include "run.hpp"

int main() { halvorine::run(); }
