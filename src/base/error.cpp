/*
 * Errors are immutable nodes shared by pointer, each holding a message, an optional errno and a
 * link to its cause. Wrapping puts a new node in front without copying the chain. is() therefore
 * compares node addresses along the chain, and sysErrno() returns the first nonzero errno met
 * walking from the outermost node.
 */
#include "base/error.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace base {

Error::Error(std::string message) : node_(std::make_shared<const Node>(Node{std::move(message), 0, nullptr})) {}

Error Error::sys(std::string_view op, int errnum) {
    std::string message = op.empty() ? errnoText(errnum) : std::string(op) + ": " + errnoText(errnum);
    return Error(std::make_shared<const Node>(Node{std::move(message), errnum, nullptr}));
}

Error Error::wrapping(const Error& cause, std::string message) {
    return Error(std::make_shared<const Node>(Node{std::move(message), 0, cause.node_}));
}

bool Error::is(const Error& target) const {
    for (const Node* n = node_.get(); n; n = n->cause.get())
        if (n == target.node_.get()) return true;
    return false;
}

int Error::sysErrno() const {
    for (const Node* n = node_.get(); n; n = n->cause.get())
        if (n->errnum) return n->errnum;
    return 0;
}

bool Error::notExist() const { return sysErrno() == ENOENT; }

Error wrap(std::string_view context, const Error& inner) {
    std::string msg(context);
    msg += ": ";
    msg += inner.message();
    return Error::wrapping(inner, std::move(msg));
}

std::string errnoText(int errnum) {
    std::string text = std::strerror(errnum);
    // Only the first letter is lowered, and only when the second letter is not upper case: "No
    // such file or directory" becomes "no such file or directory", while a text that opens with a
    // word in capitals keeps its case.
    if (!text.empty() && std::isupper(static_cast<unsigned char>(text[0])) &&
        !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1]))))
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace base
