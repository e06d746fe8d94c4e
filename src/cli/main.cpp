/*
 * Passes the words after the program name to dispatch; returns 0 when dispatch returns.
 */
#include <string>
#include <vector>

#include "cli/dispatch.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    cli::dispatch(args);
    return 0;
}
