#include "optimiser/work_files.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "console/screen.h"
#include "dos/drives.h"
#include "dos/names.h"
#include "dos/signals.h"
#include "front/fatal.h"
#include "ziprecords/extra_field.h"
#include "ziprecords/file_crc.h"
#include "ziprecords/name_key.h"
#include "ziprecords/records.h"

namespace work {

bool made_champion = false;
bool made_merged = false;
bool work_dir_entered = false;
char work_dir_path[path_size] = "";
ZipEntryInfo champion_entry{};
long files_left_out = 0;

void check_interrupt() {
    int signal_number = dos::pending_interrupt();
    if (signal_number != 0)
        fatal_exit(msg::interrupted, static_cast<int16_t>(msg::interrupt_code_base + signal_number));
}

void fatal_with_path(const FatalMessage& message, const char* path) {
    // print_highlighted takes 161 characters; a 143-character path fits behind
    // the short message texts.
    static char text[162];
    std::snprintf(text, sizeof text, "%s%s", message.text, path);
    fatal_exit(text, message.code);
}

bool read_one_entry(const char* path, ZipEntryInfo& entry) {
    std::vector<ZipEntryInfo> entries;
    std::string comment;
    if (read_zip_listing(path, entries, comment) != 0 || entries.size() != 1) return false;
    entry = entries[0];
    return true;
}

namespace {

bool same_entry_data(const ZipEntryInfo& a, const ZipEntryInfo& b) {
    return a.crc32 == b.crc32 && a.compressed_size == b.compressed_size &&
           a.uncompressed_size == b.uncompressed_size && a.method == b.method;
}

// Extra fields alike but for the offset that a Zip64 field may hold: the
// rest of the field, and whether it has one (its sizes are the listing's).
bool same_extra(const std::string& a, const std::string& b) {
    return zip::without_zip64(a) == zip::without_zip64(b) &&
           (zip::find_block(a, zip::zip64_extra_id) == zip::no_block) ==
               (zip::find_block(b, zip::zip64_extra_id) == zip::no_block);
}

bool same_entry(const ZipEntryInfo& a, const ZipEntryInfo& b) {
    return a.name == b.name && same_extra(a.extra, b.extra) && a.comment == b.comment &&
           same_entry_data(a, b);
}

}  // namespace

long find_by_key(const std::vector<ZipEntryInfo>& entries, const char* key) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
        char entry_key[zip::name_key_size];
        zip::make_name_key(entries[i].name, entries[i].flags, entry_key);
        if (std::strcmp(entry_key, key) == 0) return static_cast<long>(i);
    }
    return -1;
}

namespace {

// Empty when the listing could not be read: then no file holds an entry.
std::vector<ZipEntryInfo> extracted_entries;

}  // namespace

void read_extracted_entries() {
    std::string comment;
    if (read_zip_listing(zip_path, extracted_entries, comment) != 0) extracted_entries.clear();
}

bool entry_holds_file(const char* found_name, const char* file_path) {
    char key[zip::name_key_size];
    zip::make_name_key(found_name, key);
    const long index = find_by_key(extracted_entries, key);
    if (index < 0) return false;
    const ZipEntryInfo& entry = extracted_entries[static_cast<std::size_t>(index)];
    uint32_t crc = 0;
    uint64_t size = 0;
    return (entry.flags & zip::flag_encrypted) == 0 && zip::crc32_of_file(file_path, crc, size) == 0 &&
           crc == entry.crc32 && size == entry.uncompressed_size;
}

bool merged_listing_matches(const std::vector<ZipEntryInfo>& old_entries,
                            const std::vector<ZipEntryInfo>& merged_entries,
                            const ZipEntryInfo& fresh) {
    char key[zip::name_key_size];
    zip::make_name_key(fresh.name, fresh.flags, key);
    long replaced = find_by_key(old_entries, key);
    std::size_t expected = old_entries.size() + (replaced < 0 ? 1 : 0);
    if (merged_entries.size() != expected) return false;
    for (std::size_t i = 0; i < old_entries.size(); ++i) {
        const ZipEntryInfo& old_entry = old_entries[i];
        const ZipEntryInfo& merged = merged_entries[i];
        if (static_cast<long>(i) == replaced) {
            if (merged.name != old_entry.name ||
                !same_extra(merged.extra, zip::replacing_extra(old_entry.extra, fresh.extra, old_entry.name)) ||
                merged.comment != old_entry.comment ||
                (merged.flags & zip::flag_utf8_name) != (old_entry.flags & zip::flag_utf8_name) ||
                !same_entry_data(merged, fresh))
                return false;
        } else if (!same_entry(merged, old_entry)) {
            return false;
        }
    }
    if (replaced < 0) {
        const ZipEntryInfo& appended = merged_entries.back();
        if (appended.name != fresh.name || !same_entry_data(appended, fresh)) return false;
    }
    return true;
}

bool equal_ignoring_case(const char* a, const char* b) {
    return dos::same_without_case(a, b);
}

bool same_file(const char* dos_path_a, const char* dos_path_b) {
    std::string host_a, host_b;
    if (dos::resolve_path(dos_path_a, dos::Lookup::create, host_a) != 0) return false;
    if (dos::resolve_path(dos_path_b, dos::Lookup::create, host_b) != 0) return false;
    if (host_a == host_b) return true;
    // Lookups are case-insensitive, so names whose DOS forms differ only in
    // case are one DOS file.
    std::string form_a, form_b;
    return dos::dos_form_of(host_a, form_a) && dos::dos_form_of(host_b, form_b) &&
           dos::same_without_case(form_a, form_b);
}

void current_dir_file(const char* name, char* out) {
    char dir[path_size] = "";
    dos::get_current_dir(0, dir, sizeof dir);
    std::size_t length = std::strlen(dir);
    const char* separator = (length > 0 && dir[length - 1] == '\\') ? "" : "\\";
    std::string joined = std::string(dir) + separator + name;
    std::snprintf(out, path_size, "%s", joined.c_str());
}

}  // namespace work
