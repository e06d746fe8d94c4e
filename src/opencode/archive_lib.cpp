/*
 * Opens libarchive at run time and exposes its reading functions as a table of pointers. load
 * binds the fifteen symbols by name in one chain and checks the binder's status once at the end,
 * so any missing symbol fails the whole load. archiveLib keeps that outcome for the rest of the
 * process.
 */
#include "opencode/archive_lib.hpp"

#include "base/dynlib.hpp"

namespace opencode {

namespace {

#ifdef __APPLE__
constexpr const char* kLibraryName = "libarchive.2.dylib";
#else
constexpr const char* kLibraryName = "libarchive.so.13";
#endif

base::Result<ArchiveLib> load() {
    auto lib = base::DynLib::open({kLibraryName});
    if (!lib) return base::fail(lib.error());
    ArchiveLib t{};
    base::SymbolBinder symbols(*lib);
    symbols.bind("archive_read_new", t.read_new)
        .bind("archive_read_free", t.read_free)
        .bind("archive_read_support_filter_gzip", t.support_filter_gzip)
        .bind("archive_read_support_format_tar", t.support_format_tar)
        .bind("archive_read_support_format_zip_seekable", t.support_format_zip_seekable)
        .bind("archive_read_open_fd", t.open_fd)
        .bind("archive_read_open_memory", t.open_memory)
        .bind("archive_read_next_header", t.next_header)
        .bind("archive_read_data_block", t.data_block)
        .bind("archive_error_string", t.error_string)
        .bind("archive_entry_pathname", t.entry_pathname)
        .bind("archive_entry_filetype", t.entry_filetype)
        .bind("archive_entry_hardlink", t.entry_hardlink)
        .bind("archive_entry_size", t.entry_size)
        .bind("archive_entry_size_is_set", t.entry_size_is_set);
    if (auto st = symbols.status(); !st) return base::fail(st.error());
    return t;
}

}  // namespace

base::Result<const ArchiveLib*> archiveLib() {
    // A function-local static is initialized once, thread-safely, on the first call; a failed load
    // is kept and never retried.
    static const base::Result<ArchiveLib> loaded = load();
    if (!loaded) return base::fail(loaded.error());
    // Points into the static, so it stays valid for the process's lifetime.
    return &*loaded;
}

}  // namespace opencode
