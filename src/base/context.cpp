/*
 * Implements cooperative cancellation. A CancelSource owns the shared State, and every Context
 * taken from it reads the same flag under one mutex. sleepFor waits on the state's condition
 * variable, so cancel wakes it at once. onCancel stores callbacks in a map under increasing ids,
 * and a Subscription erases its entry when destroyed. A Context without state, as background
 * gives, is never cancelled, and its sleeps always run for the full duration.
 */
#include "base/context.hpp"

#include <condition_variable>
#include <map>
#include <mutex>

namespace base {

const Error ErrCanceled("context canceled");

struct Context::State {
    std::mutex mu;
    std::condition_variable cv;
    bool cancelled = false;
    // Ids only grow, so each registration gets its own key even after earlier ones are erased.
    uint64_t nextID = 1;
    std::map<uint64_t, std::function<void()>> wakers;
};

Context Context::background() { return Context(nullptr); }

bool Context::cancelled() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mu);
    return state_->cancelled;
}

bool Context::sleepFor(std::chrono::nanoseconds d) const {
    if (!state_) {
        std::mutex mu;
        std::condition_variable cv;
        std::unique_lock lock(mu);
        // A private condition variable with a predicate that is never true simply sleeps for the
        // whole duration; the predicate absorbs spurious wakeups.
        cv.wait_for(lock, d, [] { return false; });
        return true;
    }
    std::unique_lock lock(state_->mu);
    // wait_for returns the predicate's last value, which is true when cancelled; negating it gives
    // true when the full time passed.
    return !state_->cv.wait_for(lock, d, [&] { return state_->cancelled; });
}

Context::Subscription Context::onCancel(std::function<void()> wake) const {
    Subscription sub;
    if (!state_) return sub;
    std::unique_lock lock(state_->mu);
    if (state_->cancelled) {
        // The lock is released before wake runs, so wake may query this context without
        // deadlocking on its mutex.
        lock.unlock();
        wake();
        return sub;
    }
    sub.state_ = state_;
    sub.id_ = state_->nextID++;
    state_->wakers.emplace(sub.id_, std::move(wake));
    return sub;
}

Context::Subscription::Subscription(Subscription&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) { o.id_ = 0; }

Context::Subscription& Context::Subscription::operator=(Subscription&& o) noexcept {
    if (this != &o) {
        // Destroying in place first unregisters any waker this Subscription still holds, then it
        // takes over the other's registration.
        this->~Subscription();
        state_ = std::move(o.state_);
        id_ = o.id_;
        o.id_ = 0;
    }
    return *this;
}

Context::Subscription::~Subscription() {
    if (!state_) return;
    std::lock_guard lock(state_->mu);
    // Holding the mutex makes the erase wait until a running cancel() has finished calling the
    // wakers.
    state_->wakers.erase(id_);
    state_.reset();
}

CancelSource::CancelSource() : state_(std::make_shared<Context::State>()) {}

Context CancelSource::context() const { return Context(state_); }

void CancelSource::cancel() {
    // Wakers run under the lock so a Subscription cannot be destroyed while its
    // waker runs; wakers must therefore not touch the context themselves.
    std::lock_guard lock(state_->mu);
    // A second cancel returns here, so each registered waker runs at most once.
    if (state_->cancelled) return;
    state_->cancelled = true;
    state_->cv.notify_all();
    for (auto& [id, wake] : state_->wakers) wake();
}

}  // namespace base
