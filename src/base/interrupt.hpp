#pragma once

#include <thread>

#include "base/context.hpp"

namespace base {

// While it lives, an interrupt (SIGINT) cancels `context()` instead of ending
// the process; `context()` is also cancelled when `parent` is. The previous
// handling of SIGINT comes back when the scope ends, however it ends. One
// scope at a time.
class InterruptScope {
public:
    explicit InterruptScope(const Context& parent);
    ~InterruptScope();
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

    Context context() const { return source_.context(); }

private:
    CancelSource source_;
    Context::Subscription parentSub_;
    int pipe_[2] = {-1, -1};
    bool installed_ = false;
    std::thread watcher_;
};

}  // namespace base
