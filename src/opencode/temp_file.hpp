#pragma once

#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace opencode {

// An open temporary file that no name leads to, so nothing of it outlives the
// process however the process ends. Read and write; closed with the object.
class TempFile {
public:
    explicit TempFile(int fd) : fd_(fd) {}
    TempFile(TempFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    ~TempFile();
    int fd() const { return fd_; }

private:
    int fd_;
};

// In TMPDIR (or /tmp): a file without a name where the system offers one
// (O_TMPFILE), else "<prefix><random digits>" made with mode 0600 and removed
// at once. An error names the folder.
base::Result<TempFile> createTemp(std::string_view prefix);

}  // namespace opencode
