// The checked listing: the shared directory reader, and the order and limits
// the merge engine keeps.
#include "zipmerge/zip_listing.h"

#include "ziprecords/directory.h"
#include "ziprecords/dos_reader.h"

namespace {

enum : int { listed = 0, unreadable = 1, malformed = 2 };

bool fits_32(uint64_t value) {
    return value <= UINT32_MAX;
}

int list_directory(const zip::Directory& directory, std::vector<ZipEntryInfo>& entries) {
    // The caps are those of a plain end record: a 16-bit entry count and 32-bit directory offset
    // and size. A Zip64 archive passes as long as its real values stay within them.
    if (directory.entries.size() > 65535 || !fits_32(directory.end.central_offset) ||
        !fits_32(directory.end.central_size))
        return malformed;
    uint64_t previous_offset = 0;
    // The first entry is exempt from the order check because its offset is 0, which is not above
    // the starting value of previous_offset. The exemption goes by `entries` being empty, so the
    // caller must clear it first. Two entries sharing an offset are refused.
    for (const zip::Entry& e : directory.entries) {
        // The central directory lists the entries in the order they stand.
        if (!entries.empty() && e.local_offset <= previous_offset) return malformed;
        previous_offset = e.local_offset;
        if (!fits_32(e.compressed_size) || !fits_32(e.uncompressed_size) ||
            !fits_32(e.local_offset))
            return malformed;
        const zip::CentralHeader& c = e.central;
        ZipEntryInfo entry{};
        entry.name = c.name;
        entry.extra = c.extra;
        entry.comment = c.comment;
        entry.version_made_by = c.version_made_by;
        entry.version_needed = c.version_needed;
        entry.method = c.method;
        entry.flags = c.flags;
        entry.date = c.date;
        entry.time = c.time;
        entry.crc32 = c.crc32;
        // The casts lose nothing, since the three values were checked against 32 bits above.
        entry.compressed_size = static_cast<uint32_t>(e.compressed_size);
        entry.uncompressed_size = static_cast<uint32_t>(e.uncompressed_size);
        entry.local_offset = static_cast<uint32_t>(e.local_offset);
        entries.push_back(std::move(entry));
    }
    return listed;
}

}  // namespace

int read_zip_listing(const char* path, std::vector<ZipEntryInfo>& entries,
                     std::string& archive_comment) {
    entries.clear();
    archive_comment.clear();
    zip::DosFileReader reader;
    if (!reader.open(path)) return unreadable;
    zip::Directory directory;
    std::string why;
    int result = zip::read_directory(reader, directory, why) == zip::ReadResult::ok
                     ? list_directory(directory, entries)
                     : malformed;
    // A failed host read also makes read_directory give up, which would pass for a malformed
    // archive, so the reader's own failure flag has the last word.
    if (reader.failed()) result = unreadable;
    if (result == listed) {
        archive_comment = directory.end.record.comment;
    } else {
        // list_directory may stop halfway with entries already added; a caller gets a complete
        // list or an empty one.
        entries.clear();
    }
    return result;
}
