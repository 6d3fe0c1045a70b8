#include "dos/drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string_view>

#include "dos/cp437.h"
#include "dos/host_paths.h"
#include "dos/names.h"

namespace dos {

namespace {

constexpr int drive_count = 26;

// The most free space a drive reports: 65,535 clusters of 64 sectors of 512
// bytes (2 GiB less 32 KiB), so that the product of the three DOS figures
// fits a signed 32-bit number and its 32-bit sum with a file size below 2 GiB
// does not wrap.
constexpr uint64_t max_free_bytes = 0x7FFF8000;

struct Drive {
    bool mapped = false;
    std::string root;                 // host directory, links followed where it exists
    std::vector<std::string> cwd;     // current directory: host names below the root
};

std::array<Drive, drive_count + 1> drives;  // index 1 (A:) to 26 (Z:)
int current = 0;

bool is_separator(char c) { return c == '\\' || c == '/'; }

int letter_number(char c) {
    if (c >= 'a' && c <= 'z') return c - 'a' + 1;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 1;
    return 0;
}

std::vector<std::string> split_host(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at < path.size()) {
        auto slash = path.find('/', at);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > at) parts.emplace_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

// An absolute host path without ".", ".." or repeated slashes.
std::string normal_host(std::string_view path) {
    std::vector<std::string> kept;
    for (auto& part : split_host(path)) {
        if (part == ".") continue;
        if (part == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    std::string out;
    for (auto& part : kept) out += "/" + part;
    return out.empty() ? "/" : out;
}

// The host path with every link followed as far as the path exists.
std::string real_host(const std::string& path) {
    std::string normal = normal_host(path);
    std::vector<std::string> parts = split_host(normal);
    for (std::size_t keep = parts.size() + 1; keep-- > 0;) {
        std::string prefix;
        for (std::size_t i = 0; i < keep; ++i) {
            prefix += '/';
            prefix += parts[i];
        }
        if (prefix.empty()) prefix.push_back('/');
        char buffer[PATH_MAX];
        if (realpath(prefix.c_str(), buffer) == nullptr) continue;
        std::string out = buffer;
        for (std::size_t i = keep; i < parts.size(); ++i) out = detail::join_host(out, parts[i]);
        return out;
    }
    return normal;
}

bool holds(const std::string& root, const std::string& path) {
    if (root == "/") return !path.empty() && path[0] == '/';
    return path == root || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 &&
                            path[root.size()] == '/');
}

// The drive whose root most specifically holds the real host path, 0 for none.
int drive_holding(const std::string& real_path) {
    int best = 0;
    for (int d = 1; d <= drive_count; ++d) {
        if (!drives[d].mapped || !holds(drives[d].root, real_path)) continue;
        if (best == 0 || drives[d].root.size() > drives[best].root.size()) best = d;
    }
    return best;
}

std::vector<std::string> components_below(const std::string& root, const std::string& path) {
    if (path.size() <= root.size()) return {};
    return split_host(std::string_view(path).substr(root == "/" ? 0 : root.size()));
}

std::string host_of(int drive, const std::vector<std::string>& components) {
    std::string out = drives[drive].root;
    for (auto& name : components) out = detail::join_host(out, name);
    return out;
}

// The name the DOS view of `dir` shows for the host entry `name`; for an
// entry that is not there, its DOS form when DOS could show it as stored.
bool view_name(const std::string& dir, const std::string& name, std::string& shown) {
    std::vector<std::string> names = names_of_dir(dir);
    if (std::find(names.begin(), names.end(), name) != names.end()) {
        shown = dos_name_among(names, name);
        return true;
    }
    std::string form;
    if (!dos_form_of(name, form) || !valid_view_name(cp437_upper(form))) return false;
    shown = form;
    return true;
}

int dos_form(int drive, const std::vector<std::string>& components, std::string& out) {
    out = std::string(1, static_cast<char>('A' + drive - 1)) + ":\\";
    std::string dir = drives[drive].root;
    for (std::size_t i = 0; i < components.size(); ++i) {
        std::string shown;
        if (!view_name(dir, components[i], shown)) return 1;
        if (i > 0) out += '\\';
        out += shown;
        dir = detail::join_host(dir, components[i]);
    }
    return 0;
}

std::string without_trailing_dots(const std::string& component) {
    std::size_t end = component.find_last_not_of('.');
    return end == std::string::npos ? component : component.substr(0, end + 1);
}

// A host entry of `dir` for one DOS path component (CP437): the host name
// that is its UTF-8 form, else the first name in byte order whose DOS form
// equals it without regard to case, else the host name of an alias.
bool find_component(const std::string& dir, const std::string& component, std::string& found) {
    std::string host_name = host_form_of(component);
    struct stat info;
    if (lstat(detail::join_host(dir, host_name).c_str(), &info) == 0) {
        found = host_name;
        return true;
    }
    std::vector<std::string> names = names_of_dir(dir);
    std::string wanted = cp437_upper(component);
    bool any = false;
    for (const auto& name : names) {
        if ((!any || name < found) && dos_form_matches(name, wanted)) {
            found = name;
            any = true;
        }
    }
    if (any || host_name_of_alias(names, component, found)) return true;
    // DOS reads "NAME." as "NAME".
    std::string stripped = without_trailing_dots(component);
    return stripped != component && find_component(dir, stripped, found);
}

// A name that may be given to a new entry: not dots alone, no wildcard, no
// control code and none of the characters that separate or redirect.
bool creatable_name(const std::string& name) {
    if (name.find_first_not_of('.') == std::string::npos) return false;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) return false;
        if (std::strchr("*?:<>|\"", c) != nullptr) return false;
    }
    return true;
}

bool is_directory(const std::string& host) {
    struct stat info;
    return stat(host.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

struct TableEntry {
    int drive;
    std::string text;
};

void install_table(const std::array<Drive, drive_count + 1>& table, const std::vector<TableEntry>& dirs);

}  // namespace

namespace detail {

std::string join_host(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::string parent_host(const ResolvedPath& path) {
    if (path.components.empty()) return drives[path.drive].root;
    std::vector<std::string> up(path.components.begin(), path.components.end() - 1);
    return host_of(path.drive, up);
}

int resolve(const char* dos_path, Lookup mode, ResolvedPath& out) {
    if (dos_path == nullptr || *dos_path == '\0') return 1;
    std::string_view rest = dos_path;
    int drive = current;
    if (rest.size() >= 2 && rest[1] == ':') {
        drive = letter_number(rest[0]);
        if (drive == 0) return 1;
        rest.remove_prefix(2);
    }
    if (drive == 0 || !drives[drive].mapped) return 1;
    std::vector<std::string> components;
    if (rest.empty() || !is_separator(rest[0])) components = drives[drive].cwd;
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at < rest.size()) {
        std::size_t end = at;
        while (end < rest.size() && !is_separator(rest[end])) ++end;
        if (end > at) parts.emplace_back(rest.substr(at, end - at));
        at = end + 1;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        bool last = i + 1 == parts.size();
        if (part == ".") continue;
        if (part == "..") {
            // The root of a drive has no parent: such a path is not found.
            if (components.empty() || !is_directory(host_of(drive, components))) return 1;
            components.pop_back();
            continue;
        }
        std::string dir = host_of(drive, components);
        if (!components.empty() && !is_directory(dir)) return 1;
        std::string found;
        if (find_component(dir, part, found)) {
            components.push_back(found);
        } else if (last && mode == Lookup::create && creatable_name(without_trailing_dots(part))) {
            components.push_back(host_form_of(without_trailing_dots(part)));
        } else {
            return 1;
        }
    }
    out.drive = drive;
    out.host = host_of(drive, components);
    out.components = std::move(components);
    return 0;
}

bool may_change(const ResolvedPath& path, bool through_final_link) {
    const std::string& root = drives[path.drive].root;
    if (!holds(root, real_host(parent_host(path)))) return false;
    struct stat info;
    if (through_final_link && lstat(path.host.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char buffer[PATH_MAX];
        if (realpath(path.host.c_str(), buffer) == nullptr) return false;
        return holds(root, buffer);
    }
    return true;
}

}  // namespace detail

int set_drive_table(const std::string& table_text) {
    std::array<Drive, drive_count + 1> table{};
    std::vector<TableEntry> dirs;
    std::size_t at = 0;
    while (at <= table_text.size()) {
        auto semi = table_text.find(';', at);
        if (semi == std::string::npos) semi = table_text.size();
        std::string entry = table_text.substr(at, semi - at);
        at = semi + 1;
        if (entry.empty()) continue;
        int drive = entry.size() >= 2 ? letter_number(entry[0]) : 0;
        if (drive == 0) return 1;
        if (entry[1] == '=') {
            std::string host = entry.substr(2);
            if (host.empty() || host[0] != '/' || table[drive].mapped) return 1;
            table[drive].mapped = true;
            table[drive].root = real_host(host);
        } else if (entry[1] == ':' && entry.size() >= 3 && is_separator(entry[2])) {
            // The table is UTF-8, as the environment is; a DOS path is CP437.
            std::string dos_dir;
            cp437_of_utf8(entry, dos_dir, missing_in_cp437);
            dirs.push_back({drive, dos_dir});
        } else {
            return 1;
        }
    }
    for (auto& dir : dirs) {
        if (!table[dir.drive].mapped) return 1;
    }
    install_table(table, dirs);
    return 0;
}

namespace {

void install_table(const std::array<Drive, drive_count + 1>& table, const std::vector<TableEntry>& dirs) {
    drives = table;
    current = 0;
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) != nullptr) {
        std::string real_cwd = real_host(cwd);
        current = drive_holding(real_cwd);
        if (current != 0) drives[current].cwd = components_below(drives[current].root, real_cwd);
    }
    // Current directories of the other drives, as a parent passed them on.
    for (auto& dir : dirs) {
        if (dir.drive == current) continue;
        detail::ResolvedPath path;
        if (detail::resolve(dir.text.c_str(), Lookup::existing, path) == 0 && is_directory(path.host)) {
            drives[dir.drive].cwd = path.components;
        }
    }
}

}  // namespace

int init_drives() {
    const char* text = std::getenv("TIGHTWRAP_DRIVES");
    if (text != nullptr && *text != '\0' && set_drive_table(text) == 0) return 0;
    // The default table is set up directly, so that a start directory of any
    // name becomes C:.
    std::array<Drive, drive_count + 1> table{};
    char cwd[PATH_MAX];
    table[3].mapped = true;
    table[3].root = getcwd(cwd, sizeof cwd) != nullptr ? real_host(cwd) : std::string("/");
    table[26].mapped = true;
    table[26].root = "/";
    install_table(table, {});
    return text != nullptr && *text != '\0' ? 1 : 0;
}

std::string drive_table_text() {
    std::string text;
    for (int d = 1; d <= drive_count; ++d) {
        // A root holding ";" cannot be written in the table: the child does
        // without that drive rather than map a wrong directory.
        if (!drives[d].mapped || drives[d].root.find(';') != std::string::npos) continue;
        if (!text.empty()) text += ';';
        text += std::string(1, static_cast<char>('A' + d - 1)) + "=" + drives[d].root;
    }
    for (int d = 1; d <= drive_count; ++d) {
        if (!drives[d].mapped || drives[d].cwd.empty() ||
            drives[d].root.find(';') != std::string::npos) {
            continue;
        }
        std::string dir;
        if (dos_form(d, drives[d].cwd, dir) == 0) text += ";" + host_form_of(dir);
    }
    return text;
}

std::string drive_host_dir(int drive) {
    if (drive < 1 || drive > drive_count || !drives[drive].mapped) return "";
    return drives[drive].root;
}

int current_drive() { return current; }

int get_current_dir(int drive, char* out, std::size_t out_size) {
    if (drive == 0) drive = current;
    if (drive < 1 || drive > drive_count || !drives[drive].mapped) return 1;
    std::string text;
    if (dos_form(drive, drives[drive].cwd, text) != 0) return 1;
    if (out == nullptr || text.size() + 1 > out_size) return 2;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 0;
}

int change_dir(const char* dos_path) {
    detail::ResolvedPath path;
    if (detail::resolve(dos_path, Lookup::existing, path) != 0 || !is_directory(path.host)) return 1;
    if (path.drive == current && chdir(path.host.c_str()) != 0) return 1;
    drives[path.drive].cwd = path.components;
    return 0;
}

int make_dir(const char* dos_path) {
    detail::ResolvedPath path;
    if (detail::resolve(dos_path, Lookup::create, path) != 0) return detail::failed_with(ENOENT);
    struct stat info;
    if (lstat(path.host.c_str(), &info) == 0) return detail::failed_with(EEXIST);
    if (!detail::may_change(path, false)) return detail::failed_with(EACCES);
    return mkdir(path.host.c_str(), 0777) == 0 ? 0 : detail::failed_with(errno);
}

int remove_dir(const char* dos_path) {
    detail::ResolvedPath path;
    if (detail::resolve(dos_path, Lookup::existing, path) != 0 || path.components.empty()) return 1;
    struct stat info;
    if (lstat(path.host.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return 1;
    // As on DOS, the current directory of a drive cannot be removed.
    for (int d = 1; d <= drive_count; ++d) {
        if (drives[d].mapped && host_of(d, drives[d].cwd) == path.host) return 1;
    }
    if (!detail::may_change(path, false)) return 1;
    return rmdir(path.host.c_str()) == 0 ? 0 : 1;
}

namespace {

enum class Below { kept, removed };

// Removes what the directory open as `dir_fd` (closed here) holds: files and
// links, which are never followed, and with Below::removed the directories
// inside with everything below them. True when it is left empty.
bool remove_entries(int dir_fd, Below below) {
    DIR* dir = fdopendir(dir_fd);
    if (dir == nullptr) {
        close(dir_fd);
        return false;
    }
    bool emptied = true;
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        struct stat info;
        if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            emptied = false;
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            if (below == Below::kept) {
                emptied = false;
                continue;
            }
            int inner =
                openat(dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner < 0 || !remove_entries(inner, below) ||
                unlinkat(dirfd(dir), entry->d_name, AT_REMOVEDIR) != 0)
                emptied = false;
        } else if (unlinkat(dirfd(dir), entry->d_name, 0) != 0) {
            emptied = false;
        }
    }
    closedir(dir);
    return emptied;
}

// Opens the directory at a DOS path, resolved into `path`, for removing what
// it holds. Returns its descriptor, or -1 when it is not there, is a link or
// may not be changed.
int open_to_empty(const char* dos_path, detail::ResolvedPath& path) {
    if (detail::resolve(dos_path, Lookup::existing, path) != 0 || path.components.empty())
        return -1;
    if (!detail::may_change(path, false)) return -1;
    // Opened without following a link, so only the directory itself is emptied.
    return open(path.host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

int remove_files_in_dir(const char* dos_path) {
    detail::ResolvedPath path;
    const int dir_fd = open_to_empty(dos_path, path);
    return dir_fd >= 0 && remove_entries(dir_fd, Below::kept) ? 0 : 1;
}

int remove_tree(const char* dos_path) {
    detail::ResolvedPath path;
    const int dir_fd = open_to_empty(dos_path, path);
    if (dir_fd < 0 || !remove_entries(dir_fd, Below::removed)) return 1;
    return rmdir(path.host.c_str()) == 0 ? 0 : 1;
}

int get_disk_free(int drive, DiskFree& out) {
    if (drive == 0) drive = current;
    if (drive < 1 || drive > drive_count || !drives[drive].mapped) return 1;
    uint64_t free_bytes = 0;
    // Tests set the free space of every drive with TIGHTWRAP_TEST_DISK_FREE.
    const char* forced = std::getenv("TIGHTWRAP_TEST_DISK_FREE");
    if (forced != nullptr && *forced != '\0') {
        char* end = nullptr;
        errno = 0;
        unsigned long long value = std::strtoull(forced, &end, 10);
        if (*end != '\0' || errno != 0) return 1;
        free_bytes = value;
    } else {
        struct statvfs info;
        if (statvfs(drives[drive].root.c_str(), &info) != 0) return 1;
        free_bytes = static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
    }
    if (free_bytes > max_free_bytes) free_bytes = max_free_bytes;
    // Sectors of 512 bytes and clusters of up to 64 sectors where the count
    // allows; otherwise single bytes, so the product is the free space exactly.
    uint32_t bytes_per_sector = free_bytes % 512 == 0 && free_bytes != 0 ? 512 : 1;
    uint64_t sectors = free_bytes / bytes_per_sector;
    uint32_t sectors_per_cluster = 1;
    while (sectors_per_cluster < 64 && sectors % (sectors_per_cluster * 2) == 0 && sectors != 0) {
        sectors_per_cluster *= 2;
    }
    out.bytes_per_sector = bytes_per_sector;
    out.sectors_per_cluster = sectors_per_cluster;
    out.free_clusters = static_cast<uint32_t>(sectors / sectors_per_cluster);
    return 0;
}

int resolve_path(const char* dos_path, Lookup mode, std::string& host_path) {
    detail::ResolvedPath path;
    if (detail::resolve(dos_path, mode, path) != 0) return 1;
    host_path = path.host;
    return 0;
}

bool climbs_above_root(const char* dos_path, std::string& beyond) {
    if (dos_path == nullptr) return false;
    std::string_view rest = dos_path;
    int drive = current;
    if (rest.size() >= 2 && rest[1] == ':') {
        drive = letter_number(rest[0]);
        rest.remove_prefix(2);
    }
    if (drive == 0 || !drives[drive].mapped) return false;
    std::vector<std::string> host = split_host(drives[drive].root);
    std::size_t depth = 0;
    if (rest.empty() || !is_separator(rest[0])) {
        host.insert(host.end(), drives[drive].cwd.begin(), drives[drive].cwd.end());
        depth = drives[drive].cwd.size();
    }
    bool climbed = false;
    std::size_t at = 0;
    while (at < rest.size()) {
        std::size_t end = at;
        while (end < rest.size() && !is_separator(rest[end])) ++end;
        const std::string part(rest.substr(at, end - at));
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            climbed = climbed || depth == 0;
            if (depth > 0) --depth;
            if (!host.empty()) host.pop_back();
            continue;
        }
        ++depth;
        host.push_back(host_form_of(part));
    }
    if (!climbed) return false;
    beyond.clear();
    for (const std::string& name : host) beyond += "/" + name;
    if (beyond.empty()) beyond = "/";
    return true;
}

int long_name_of(const char* dos_path, std::string& long_name) {
    detail::ResolvedPath path;
    if (detail::resolve(dos_path, Lookup::existing, path) != 0 || path.components.empty()) return 1;
    long_name = path.components.back();
    return 0;
}

std::string dos_word_of(std::string_view utf8_word) {
    std::string typed;
    cp437_of_utf8(utf8_word, typed, missing_in_cp437);
    if (utf8_word.empty() || utf8_word[0] == '/' || utf8_word[0] == '-' ||
        utf8_word.find_first_of("*?") != std::string_view::npos)
        return typed;
    std::string_view rest = utf8_word;
    std::string word;
    int drive = current;
    if (rest.size() >= 2 && rest[1] == ':') {
        drive = letter_number(rest[0]);
        word.assign(rest.substr(0, 2));
        rest.remove_prefix(2);
    }
    if (drive == 0 || !drives[drive].mapped) return typed;
    std::vector<std::string> components;
    if (rest.empty() || !is_separator(rest[0])) components = drives[drive].cwd;
    bool named_any = false;
    std::size_t at = 0;
    while (at < rest.size()) {
        while (at < rest.size() && is_separator(rest[at])) word += rest[at++];
        std::size_t end = at;
        while (end < rest.size() && !is_separator(rest[end])) ++end;
        if (end == at) break;
        const std::string part(rest.substr(at, end - at));
        const std::string dir = host_of(drive, components);
        struct stat info;
        if (part == "." || part == ".." || lstat(detail::join_host(dir, part).c_str(), &info) != 0) {
            std::string tail;
            cp437_of_utf8(rest.substr(at), tail, missing_in_cp437);
            word += tail;
            break;
        }
        word += dos_name_among(names_of_dir(dir), part);
        components.push_back(part);
        named_any = true;
        at = end;
    }
    return named_any ? word : typed;
}

void dos_arguments(int argc, char** argv) {
    // The words stay where they are for the rest of the process, as argv's
    // own do: a deque never moves what it holds.
    static std::deque<std::string> words;
    cp437_arguments(argc > 0 ? 1 : 0, argv);
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        words.push_back(dos_word_of(argv[i]));
        argv[i] = words.back().data();
    }
}

std::string joined_path(const std::string& dir, const std::string& name) {
    if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/' || dir.back() == ':'))
        return dir + name;
    return dir + "\\" + name;
}

int dos_path_of_host(const std::string& host_path, std::string& dos_path) {
    if (host_path.empty() || host_path[0] != '/') return 1;
    std::string real = real_host(host_path);
    int drive = drive_holding(real);
    if (drive == 0) return 1;
    return dos_form(drive, components_below(drives[drive].root, real), dos_path);
}

}  // namespace dos
