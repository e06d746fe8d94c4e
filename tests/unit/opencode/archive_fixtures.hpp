/*
 * Builds zip, tar and gzip archives in memory with hand-written headers, so tests control every
 * field. crc32 and the little-endian writers serve both zip and gzip, and deflateStored wraps data
 * in uncompressed deflate blocks that zip method 8 and gzip both embed. Entry describes one
 * member: its kind picks the tar type flag or the zip mode bits, and its optional size lets a tar
 * header claim a size other than the data's. ZipOptions switches zip to the stored method or
 * forces a wrong CRC.
 */
#pragma once

// Small zip, tar and gzip files written byte by byte, so a test can build
// exactly the archive it needs (odd entry kinds, wrong checksums) without any
// archiving tool. Deflate streams use stored blocks: valid deflate that needs
// no compressor.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace fixtures {

// Reflected CRC-32 as zip and gzip use it; the 256-entry table is built once, on the first call.
inline uint32_t crc32(const std::string& data) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Starts from all ones and inverts at the end, so an empty string yields 0.
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Writes the low two bytes of v, least significant first; higher bits are dropped.
inline void le16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}
inline void le32(std::string& out, uint32_t v) {
    le16(out, v & 0xFFFF);
    le16(out, v >> 16);
}

// Raw deflate made of stored blocks.
inline std::string deflateStored(const std::string& data) {
    std::string out;
    size_t at = 0;
    // A do-while, so empty data still gets one final zero-length block, without which the stream
    // would have no end.
    do {
        // A stored block holds at most 65535 bytes; 300003 bytes become five blocks, the last
        // holding 37863.
        size_t n = std::min<size_t>(data.size() - at, 65535);
        bool last = at + n == data.size();
        // The three header bits (final flag, type 00 for stored) padded to a whole byte, which is
        // where stored data has to start anyway.
        out += static_cast<char>(last ? 1 : 0);
        le16(out, static_cast<uint32_t>(n));
        // LEN followed by its ones' complement NLEN, which a reader checks against LEN.
        le16(out, static_cast<uint32_t>(~n & 0xFFFF));
        out.append(data, at, n);
        at += n;
    } while (at < data.size());
    return out;
}

enum class Kind { File, Dir, Symlink, Hardlink, OldStyleFile };

// One archive member; kind decides whether data is written as content or as a link target.
struct Entry {
    std::string name;
    std::string data;  // content, or the target of a link
    Kind kind = Kind::File;
    // The size a tar header announces, when not the content's own.
    std::optional<uint64_t> size = std::nullopt;
};

struct ZipOptions {
    bool deflate = true;
    // Written into the headers instead of the content's CRC-32.
    std::optional<uint32_t> crc;
};

// Local headers and their data come first, central records are gathered separately and appended
// after them, and the end record points at the central directory.
inline std::string zip(const std::vector<Entry>& entries, ZipOptions opts = {}) {
    std::string out, central;
    for (const Entry& e : entries) {
        std::string body = opts.deflate ? deflateStored(e.data) : e.data;
        // A forced CRC goes into both headers while the data stays correct, so a reader sees a
        // mismatch.
        uint32_t crc = opts.crc.value_or(crc32(e.data));
        // Unix mode bits for a directory, symlink or regular file, placed in the high half of the
        // external attributes below.
        uint32_t mode = e.kind == Kind::Dir ? 040755 : e.kind == Kind::Symlink ? 0120777 : 0100755;
        // Each central record has to hold where its local header starts.
        uint32_t offset = static_cast<uint32_t>(out.size());
        // The fields both header kinds share, written in the same order in each.
        auto common = [&](std::string& h) {
            le16(h, 20);                      // version needed
            le16(h, 0);                       // flags
            le16(h, opts.deflate ? 8 : 0);    // method
            le16(h, 0);                       // time
            le16(h, 0x21);                    // date: 1980-01-01
            le32(h, crc);
            // The compressed size is the body as written, the uncompressed size the raw data.
            le32(h, static_cast<uint32_t>(body.size()));
            le32(h, static_cast<uint32_t>(e.data.size()));
            le16(h, static_cast<uint32_t>(e.name.size()));
            le16(h, 0);                       // extra length
        };
        le32(out, 0x04034b50);
        common(out);
        out += e.name;
        out += body;

        le32(central, 0x02014b50);
        le16(central, (3 << 8) | 20);  // made by Unix
        common(central);
        le16(central, 0);  // comment length
        le16(central, 0);  // disk
        le16(central, 0);  // internal attributes
        le32(central, mode << 16);
        le32(central, offset);
        central += e.name;
    }
    // The end record's counts, size and offset are how a reader finds the central directory; an
    // archive cut before it has no usable directory.
    uint32_t centralAt = static_cast<uint32_t>(out.size());
    out += central;
    le32(out, 0x06054b50);
    le16(out, 0);
    le16(out, 0);
    le16(out, static_cast<uint32_t>(entries.size()));
    le16(out, static_cast<uint32_t>(entries.size()));
    le32(out, static_cast<uint32_t>(central.size()));
    le32(out, centralAt);
    le16(out, 0);
    return out;
}

// Each member is a 512-byte header followed by data padded to 512 bytes, and two zero blocks end
// the archive.
inline std::string tar(const std::vector<Entry>& entries) {
    std::string out;
    for (const Entry& e : entries) {
        std::string h(512, '\0');
        auto put = [&](size_t at, const std::string& s) { h.replace(at, s.size(), s); };
        // Zero-pads to width digits, e.g. octal(0755, 7) gives "0000755".
        auto octal = [](uint64_t v, int width) {
            char buf[24];
            std::snprintf(buf, sizeof buf, "%0*llo", width, static_cast<unsigned long long>(v));
            return std::string(buf);
        };
        bool hasData = e.kind == Kind::File || e.kind == Kind::OldStyleFile;
        put(0, e.name);
        put(100, octal(0755, 7));
        put(108, octal(0, 7));
        put(116, octal(0, 7));
        // Only file kinds announce data; e.size lets a header claim far more than follows, e.g. 2
        // GiB over one byte.
        put(124, octal(hasData ? e.size.value_or(e.data.size()) : 0, 11));
        put(136, octal(0, 11));
        char type = e.kind == Kind::Dir ? '5' : e.kind == Kind::Symlink ? '2' : e.kind == Kind::Hardlink ? '1'
                  : e.kind == Kind::OldStyleFile ? '\0' : '0';
        h[156] = type;
        // Link kinds put their target in the link-name field; nothing follows the header.
        if (!hasData) put(157, e.data);
        // OldStyleFile leaves the type byte zero and omits the ustar magic, as pre-ustar archives
        // do.
        if (e.kind != Kind::OldStyleFile) {
            put(257, std::string("ustar\0", 6));
            put(263, "00");
        }
        // The sum is taken with its own field set to spaces, then written as six octal digits, a
        // NUL and a space.
        put(148, "        ");
        unsigned sum = 0;
        for (unsigned char c : h) sum += c;
        put(148, octal(sum, 6));
        h[154] = '\0';
        h[155] = ' ';
        out += h;
        if (hasData) {
            out += e.data;
            // Pads to the next 512 boundary after the real data, whatever size the header claimed;
            // data already a multiple of 512 gets none.
            out.append((512 - e.data.size() % 512) % 512, '\0');
        }
    }
    out.append(1024, '\0');
    return out;
}

inline std::string gzip(const std::string& data) {
    // gzip's ten-byte header with deflate as the method and no optional fields.
    std::string out = {'\x1f', '\x8b', '\x08', '\0', '\0', '\0', '\0', '\0', '\0', '\x03'};
    out += deflateStored(data);
    // Trailer: CRC-32 and length of the uncompressed data, little-endian.
    le32(out, crc32(data));
    le32(out, static_cast<uint32_t>(data.size()));
    return out;
}

}  // namespace fixtures
