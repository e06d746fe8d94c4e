#pragma once

#include <cstdio>
#include <string>

// Everything written so far to a temporary stream (tmpfile()), for asserting output.
inline std::string writtenText(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return out;
}
