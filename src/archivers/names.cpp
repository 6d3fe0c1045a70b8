#include "archivers/names.h"

#include "dos/cp437.h"
#include "dos/names.h"
#include "ziprecords/name_key.h"

namespace archive {

std::string upper(std::string text) {
    return dos::cp437_upper(text);
}

bool same_name(const std::string& a, const std::string& b) { return upper(a) == upper(b); }

bool has_wildcards(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

std::string shown_entry_name(const std::string& entry_name, uint16_t flags) {
    return zip::dos_form_of_entry_name(entry_name, flags);
}

std::string dos_entry_name(const std::string& entry_name, uint16_t flags) {
    return zip::extracted_file_name(entry_name, flags);
}

bool matches_wildcard(const std::string& pattern, const std::string& name) {
    // The same rules as the directory search, so a filespec picks the entries
    // whose files the search would find.
    return dos::dos_wildcard_match(pattern, name);
}

}  // namespace archive
