#pragma once

#include <string>

namespace base {

// While it lives, an interrupt, termination or hang-up (SIGINT, SIGTERM,
// SIGHUP) first removes the file at `path` and then ends the process by that
// signal, as it would have ended without the scope. A signal the process
// ignores stays ignored. The previous handling comes back when the scope ends.
// One scope at a time.
class RemoveOnSignal {
public:
    explicit RemoveOnSignal(const std::string& path);
    ~RemoveOnSignal();
    RemoveOnSignal(const RemoveOnSignal&) = delete;
    RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;
};

}  // namespace base
