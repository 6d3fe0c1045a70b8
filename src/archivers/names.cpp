#include "archivers/names.h"

#include <cstring>

#include "dos/cp437.h"
#include "dos/names.h"
#include "ziprecords/name_key.h"
#include "ziprecords/records.h"

namespace archive {

std::string upper(std::string text) {
    return dos::cp437_upper(text);
}

bool same_name(const std::string& a, const std::string& b) { return upper(a) == upper(b); }

bool has_wildcards(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

std::string final_component(const std::string& path) {
    std::size_t start = 0;
    if (path.size() >= 2 && path[1] == ':') {
        start = 2;
    }
    std::size_t slash = path.find_last_of("\\/");
    if (slash != std::string::npos && slash + 1 > start) {
        start = slash + 1;
    }
    return path.substr(start);
}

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
