#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace base {

// An error is a message and an optional wrapped cause. Copies share identity,
// so a sentinel defined once (see `is`) stays recognisable through any number
// of wrapping layers.
class Error {
public:
    explicit Error(std::string message);

    // A failed system call: the message is "<op>: <reason>" with the reason
    // spelled in lower case ("open /x: no such file or directory"); the errno
    // is kept for callers that must tell "missing" from other failures. An empty
    // `op` gives the reason alone.
    static Error sys(std::string_view op, int errnum);

    // `message` is the full text; `cause` stays reachable for `is` and `sysErrno`.
    static Error wrapping(const Error& cause, std::string message);

    const std::string& message() const { return node_->message; }

    // True when this error or one it wraps is `target` itself (identity, not text).
    bool is(const Error& target) const;

    // The errno of the innermost system error in the chain, or 0.
    int sysErrno() const;
    bool notExist() const;

private:
    struct Node {
        std::string message;
        int errnum = 0;
        std::shared_ptr<const Node> cause;
    };
    explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
    std::shared_ptr<const Node> node_;
};

// "context: inner message", wrapping `inner`.
Error wrap(std::string_view context, const Error& inner);

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }

// Lower-case strerror text, as the system's messages appear inside ours.
std::string errnoText(int errnum);

}  // namespace base
