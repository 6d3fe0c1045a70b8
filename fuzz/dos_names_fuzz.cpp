// Fuzzes the DOS view of host names and DOS wildcard matching. The input is a
// pattern line followed by host names, one a line, any bytes (UTF-8 or not).
// Every view must show each host name once, under a name valid in DOS and
// distinct without regard to case, whatever order the names come in; a name
// shown as stored is its CP437 form, which leads back to the same bytes;
// every shown name matches "*.*" and itself; every alias leads back to its
// own host name, among all the names and alone, and the name of one entry
// worked out from its competitors alone is the one the whole view shows.
// A lookup among all the names costs as much as the names, so those of one
// entry are made for a bounded number of entries: every entry that took a
// further variant (a collision, rare), up to a limit, and entries spread
// evenly over the view; the checks stay linear in the names.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "dos/cp437.h"
#include "dos/names.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// Entries whose lookups among all the names are checked, at most, spread
// over the view, and of those that took a further variant.
constexpr std::size_t spread_lookups = 16;
constexpr std::size_t variant_lookups = 16;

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
    std::unordered_set<std::string_view> listed;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // A host name holds neither "/" nor NUL, is never "." or "..", and a
        // directory lists it once.
        const std::string& name = lines[i];
        if (name.empty() || name == "." || name == ".." ||
            name.find_first_of(std::string_view("/\0", 2)) != std::string::npos ||
            !listed.insert(name).second) {
            continue;
        }
        names.push_back(name);
    }

    auto view = dos::view_of_names(names);
    std::vector<std::string> reversed(names.rbegin(), names.rend());
    auto again = dos::view_of_names(reversed);
    check(view.size() == again.size());
    check(view.size() == names.size());

    std::set<std::string> shown;
    const std::size_t stride = view.size() / spread_lookups + 1;
    std::size_t variants_looked_up = 0;
    for (std::size_t i = 0; i < view.size(); ++i) {
        const auto& entry = view[i];
        check(entry.host_name == again[i].host_name && entry.dos_name == again[i].dos_name);
        check(i == 0 || view[i - 1].host_name < entry.host_name);
        check(entry.dos_name.size() <= 12);
        const std::string upper = dos::cp437_upper(entry.dos_name);
        check(dos::valid_view_name(upper));
        check(shown.insert(upper).second);
        check(dos::dos_wildcard_match("*.*", entry.dos_name));
        check(dos::dos_wildcard_match(entry.dos_name, entry.dos_name));
        check(dos::same_without_case(entry.dos_name, upper));
        std::string form;
        bool has_form = dos::dos_form_of(entry.host_name, form);
        if (has_form) check(dos::host_form_of(form) == entry.host_name);
        const bool stored = has_form && form == entry.dos_name;
        const std::string first_alias = dos::alias_of(entry.host_name, 0);
        const bool variant = !stored && entry.dos_name != first_alias;
        const bool looked_up =
            i % stride == 0 || (variant && variants_looked_up++ < variant_lookups);
        if (looked_up) check(dos::dos_name_among(names, entry.host_name) == entry.dos_name);
        if (stored) {
            check(dos::dos_form_matches(entry.host_name, upper));
        } else {
            check(entry.dos_name == upper && entry.dos_name.find('~') != std::string::npos);
        }
        if (!stored && looked_up) {
            // The alias lookup, from the alias's family alone, agrees with
            // the whole view, in either case.
            std::string found;
            check(dos::host_name_of_alias(names, entry.dos_name, found));
            check(found == entry.host_name);
            std::string lower = entry.dos_name;
            for (char& c : lower) {
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            }
            check(dos::host_name_of_alias(reversed, lower, found));
            check(found == entry.host_name);
        }
        // Alone, a name's first choice is its alias and leads back to it.
        std::string alone;
        check(dos::host_name_of_alias({entry.host_name}, first_alias, alone) ||
              (has_form && dos::same_without_case(form, first_alias)));
        (void)dos::dos_wildcard_match(pattern, entry.dos_name);
    }
    return 0;
}
