#include "opencode/archive_lib.hpp"

#include <optional>

#include "base/dynlib.hpp"

namespace opencode {

namespace {

#ifdef __APPLE__
constexpr const char* kLibraryName = "libarchive.2.dylib";
#else
constexpr const char* kLibraryName = "libarchive.so.13";
#endif

template <class F>
bool bind(const base::DynLib& lib, const char* name, F*& slot, std::optional<base::Error>& err) {
    if (err) return false;
    auto sym = lib.symbol<F>(name);
    if (!sym) {
        err = sym.error();
        return false;
    }
    slot = *sym;
    return true;
}

base::Result<ArchiveLib> load() {
    auto lib = base::DynLib::open({kLibraryName});
    if (!lib) return base::fail(lib.error());
    ArchiveLib t{};
    std::optional<base::Error> err;
    bind(*lib, "archive_read_new", t.read_new, err);
    bind(*lib, "archive_read_free", t.read_free, err);
    bind(*lib, "archive_read_support_filter_gzip", t.support_filter_gzip, err);
    bind(*lib, "archive_read_support_format_tar", t.support_format_tar, err);
    bind(*lib, "archive_read_support_format_zip_seekable", t.support_format_zip_seekable, err);
    bind(*lib, "archive_read_open_fd", t.open_fd, err);
    bind(*lib, "archive_read_open_memory", t.open_memory, err);
    bind(*lib, "archive_read_next_header", t.next_header, err);
    bind(*lib, "archive_read_data_block", t.data_block, err);
    bind(*lib, "archive_error_string", t.error_string, err);
    bind(*lib, "archive_entry_pathname", t.entry_pathname, err);
    bind(*lib, "archive_entry_filetype", t.entry_filetype, err);
    bind(*lib, "archive_entry_hardlink", t.entry_hardlink, err);
    if (err) return base::fail(*err);
    return t;
}

}  // namespace

base::Result<const ArchiveLib*> archiveLib() {
    static const base::Result<ArchiveLib> loaded = load();
    if (!loaded) return base::fail(loaded.error());
    return &*loaded;
}

}  // namespace opencode
