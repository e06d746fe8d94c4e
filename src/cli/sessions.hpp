#pragma once

#include <cstdint>
#include <string>

// The engine's conversation history as uninstall sees it: where it is, how
// big, and how it is talked about.
namespace cli {

struct SessionHistory {
    std::string path;  // <opencode-data>; "" when the data directory is unknown
    uint64_t size = 0;  // bytes of every non-directory below it, links not followed
    bool exists = false;  // a directory stands there (a link to one counts)
};

// Entries that cannot be read, and directories that cannot be listed, are
// left out of the size.
SessionHistory sessionHistory();

std::string sessionQuestion(const std::string& path, uint64_t size);

// "1023 B", "1.5 KB", "1.0 MB"; one decimal, a tie rounds to the even digit.
// Terabytes are the largest unit.
std::string humanSize(uint64_t n);

}  // namespace cli
