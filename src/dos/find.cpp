#include "dos/find.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "dos/files.h"
#include "dos/host_paths.h"
#include "dos/names.h"

namespace dos {

namespace {

// The DOS name that leads to a snapshot entry now. A name shown as stored
// always does (its UTF-8 form is the host name). An alias is checked against
// the directory as it is now (listed at most once per call, into `names`):
// in the rare case of a collision a name that came or went since the
// snapshot moves it, and the entry then has the name the directory shows for
// it now. The directory's time stamp is not trusted for this: it may not
// change between two quick changes.
std::string name_now(const FindData& data, std::size_t index, std::vector<std::string>& names,
                     bool& names_read) {
    const std::string& host_name = data.snapshot[index];
    const std::string& dos_name = data.snapshot_names[index];
    std::string form;
    if (dos_form_of(host_name, form) && form == dos_name) return dos_name;
    if (!names_read) {
        names = names_of_dir(data.host_dir);
        names_read = true;
    }
    std::string now_named;
    if (host_name_of_alias(names, dos_name, now_named) && now_named == host_name) return dos_name;
    return dos_name_among(names, host_name);
}

}  // namespace

int find_first(const char* pattern, FindData& data) {
    data.snapshot.clear();
    data.snapshot_names.clear();
    data.next_index = 0;
    if (pattern == nullptr) return 1;
    std::string_view text = pattern;
    auto last_separator = text.find_last_of("\\/");
    // The directory part ends at the last separator, or is the drive alone.
    std::size_t name_start = 0;
    if (last_separator != std::string_view::npos) {
        name_start = last_separator + 1;
    } else if (text.size() >= 2 && text[1] == ':') {
        name_start = 2;
    }
    const std::string dir_part = name_start > 0 ? std::string(text.substr(0, name_start)) : ".";
    const std::string name_part(text.substr(name_start));
    if (name_part.empty()) return 1;
    detail::ResolvedPath dir;
    struct stat info;
    if (detail::resolve(dir_part.c_str(), Lookup::existing, dir) != 0 ||
        stat(dir.host.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return 1;
    }
    data.host_dir = dir.host;
    data.pattern = name_part;
    for (auto& entry : view_of_dir(dir.host)) {
        if (entry.host_name[0] == '.') continue;  // hidden: never a normal file
        if (!dos_wildcard_match(name_part, entry.dos_name)) continue;
        data.snapshot.push_back(entry.host_name);
        data.snapshot_names.push_back(entry.dos_name);
    }
    return find_next(data);
}

int find_next(FindData& data) {
    std::vector<std::string> names;
    bool names_read = false;
    while (data.next_index < data.snapshot.size() &&
           data.next_index < data.snapshot_names.size()) {
        std::size_t index = data.next_index++;
        const std::string& host_name = data.snapshot[index];
        std::string host = detail::join_host(data.host_dir, host_name);
        struct stat info;
        if (stat(host.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        const std::string dos_name = name_now(data, index, names, names_read);
        if (!dos_wildcard_match(data.pattern, dos_name)) continue;
        uint8_t attributes = detail::attributes_of(host, host_name, info);
        if ((attributes & (attr_hidden | attr_system | attr_directory | attr_volume)) != 0)
            continue;
        std::size_t length = std::min(dos_name.size(), sizeof data.name - 1);
        std::memcpy(data.name, dos_name.data(), length);
        data.name[length] = '\0';
        data.attributes = attributes;
        detail::pack_dos_time(info.st_mtime, data.date, data.time);
        data.size = info.st_size > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(info.st_size);
        return 0;
    }
    return 1;
}

}  // namespace dos
