#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace opencode {

struct TempFile {
    int fd;
    std::string path;
};

// A new file "<TMPDIR or /tmp>/<prefix><random digits>", opened for reading
// and writing with mode 0600. The caller closes and removes it.
base::Result<TempFile> createTemp(std::string_view prefix);

}  // namespace opencode
