#pragma once

#include <archive.h>
#include <archive_entry.h>

#include "base/error.hpp"

namespace opencode {

// The part of libarchive's reading interface the extractor uses. The library
// is opened on the first extraction, never on a launch that finds its engine
// installed.
struct ArchiveLib {
    decltype(&::archive_read_new) read_new;
    decltype(&::archive_read_free) read_free;
    decltype(&::archive_read_support_filter_gzip) support_filter_gzip;
    decltype(&::archive_read_support_format_tar) support_format_tar;
    decltype(&::archive_read_support_format_zip_seekable) support_format_zip_seekable;
    decltype(&::archive_read_open_fd) open_fd;
    decltype(&::archive_read_open_memory) open_memory;
    decltype(&::archive_read_next_header) next_header;
    decltype(&::archive_read_data_block) data_block;
    decltype(&::archive_error_string) error_string;
    decltype(&::archive_entry_pathname) entry_pathname;
    decltype(&::archive_entry_filetype) entry_filetype;
    decltype(&::archive_entry_hardlink) entry_hardlink;
    decltype(&::archive_entry_size) entry_size;
    decltype(&::archive_entry_size_is_set) entry_size_is_set;
};

// Loaded once per process; later calls return the same table or the same error.
base::Result<const ArchiveLib*> archiveLib();

}  // namespace opencode
