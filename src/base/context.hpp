#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/error.hpp"

namespace base {

// "context canceled": what an operation returns when its context was cancelled
// while it waited.
extern const Error ErrCanceled;

// A cancellation handle handed down to waits and requests. Copies share state.
class Context {
public:
    // Never cancelled.
    static Context background();

    bool cancelled() const;
    // Waits for `d` to pass; false when the context was cancelled first (at once).
    bool sleepFor(std::chrono::nanoseconds d) const;

    // Runs `wake` (on the cancelling thread) when the context is cancelled, at
    // once if it already is, so blocking I/O can be interrupted. Keep the
    // returned guard alive for as long as `wake` may run.
    class Subscription;
    [[nodiscard]] Subscription onCancel(std::function<void()> wake) const;

private:
    friend class CancelSource;
    struct State;
    explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
};

class Context::Subscription {
public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept;
    Subscription& operator=(Subscription&&) noexcept;
    ~Subscription();

private:
    friend class Context;
    std::shared_ptr<State> state_;
    uint64_t id_ = 0;
};

// Owns the right to cancel the contexts it hands out.
class CancelSource {
public:
    CancelSource();
    Context context() const;
    // Safe from any thread, not from a signal handler.
    void cancel();

private:
    std::shared_ptr<Context::State> state_;
};

}  // namespace base
