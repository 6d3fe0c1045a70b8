// Fuzzes the DOS view of host names and DOS wildcard matching. The input is a
// pattern line followed by host names, one a line. Every view must show each
// host name once, under a name valid in DOS and distinct without regard to
// case, whatever order the names come in; every shown name matches "*.*" and
// itself, and every alias leads back to its host name.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dos/names.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at <= text.size() && lines.size() < 2000) {
        auto end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::string pattern = lines.empty() ? "" : lines[0];
    std::vector<std::string> names;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // A host name holds neither "/" nor NUL and is never "." or "..".
        const std::string& name = lines[i];
        if (name.empty() || name == "." || name == ".." ||
            name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
            continue;
        }
        names.push_back(name);
    }

    auto view = dos::view_of_names(names);
    std::vector<std::string> reversed(names.rbegin(), names.rend());
    auto again = dos::view_of_names(reversed);
    check(view.size() == again.size());

    std::set<std::string> unique_hosts(names.begin(), names.end());
    check(view.size() == unique_hosts.size());
    std::set<std::string> shown;
    for (std::size_t i = 0; i < view.size(); ++i) {
        const auto& entry = view[i];
        check(entry.host_name == again[i].host_name && entry.dos_name == again[i].dos_name);
        check(i == 0 || view[i - 1].host_name < entry.host_name);
        check(entry.dos_name.size() <= 12);
        check(dos::valid_view_name(dos::upper_ascii(entry.dos_name)));
        check(shown.insert(dos::upper_ascii(entry.dos_name)).second);
        check(dos::dos_wildcard_match("*.*", entry.dos_name));
        check(dos::dos_wildcard_match(entry.dos_name, entry.dos_name));
        check(dos::same_without_case(entry.dos_name, dos::upper_ascii(entry.dos_name)));
        if (entry.dos_name != entry.host_name) {
            check(entry.dos_name.find('~') != std::string::npos);
            // The narrowed alias lookup agrees with the whole view.
            std::string found;
            check(dos::host_name_of_alias(names, dos::upper_ascii(entry.dos_name), found));
            check(found == entry.host_name);
        }
        (void)dos::dos_wildcard_match(pattern, entry.dos_name);
    }
    return 0;
}
