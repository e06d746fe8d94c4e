#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

// OpenWork, the desktop GUI: where it may be installed, starting it, closing
// running copies and removing its application bundles.
namespace gui {

// <data>/gui; the launcher never creates it.
base::Result<std::string> Dir();
// Candidate executables in search order.
std::vector<std::string> platformCandidates();
// The first candidate that exists (links followed) and is not a directory, or "".
std::string Locate();
bool Installed();
// Starts OpenWork with exactly `env` (a repeated name keeps its last value)
// and `args`, standard streams on the null device, and does not wait for it.
base::Status Launch(const std::vector<std::string>& env, const std::vector<std::string>& args);
// Asks every running OpenWork to end; never reports anything.
void CloseRunning();

struct Removal {
    // At least one bundle was removed, also when a later one failed.
    bool removed = false;
    base::Status status;
};
// Removes the bundles in the applications folders; stops at the first failure.
Removal Uninstall();

}  // namespace gui
