#pragma once

#include <cstdio>
#include <string>

#include "base/error.hpp"

namespace base::terminal {

// True when `f` is an open stream of the process whose descriptor is a terminal.
bool isTerminal(std::FILE* f);
bool isTerminalFd(int fd);

// Reads one line from the terminal `fd` with its echo switched off; the line
// comes back without its "\n" (or "\r\n"). The echo is switched back on before
// returning, when a SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the process during
// the read, and while a SIGTSTP, SIGTTIN or SIGTTOU has it stopped (it goes off
// again when the process continues). Input that ends before any character
// gives the error "EOF".
Result<std::string> readLineNoEcho(int fd);

// One line from `fd` through a fresh buffer of 4096 bytes, up to and
// including its "\n"; what the same read brought after it is dropped. Input
// that ends before any byte gives ErrEOF; a partial last line is returned.
Result<std::string> readLine(int fd);

// "EOF": input ended before a line began.
extern const Error ErrEOF;

}  // namespace base::terminal
