// The DOS name test, the search for a program, and the paths resolved by the
// front end.
#include "front/paths.h"

#include <cstring>
#include <string>
#include <vector>

#include "dos/drives.h"
#include "dos/files.h"
#include "dos/process.h"

PathParts path_roles[4];
PathParts& zip_parts = path_roles[0];
PathParts& spec_parts = path_roles[1];
PathParts& start_parts = path_roles[2];
PathParts& found_parts = path_roles[3];

char pkzip_path[path_size];
char pkzip09_path[path_size];
char pkunzip_path[path_size];
char pkzip2_path[path_size];
char start_dir[path_size];
char zip_path[path_size];
char zip_name_ext[16];
char spec_pattern[path_size];
char spec_name_ext[16];
char merged_path[path_size];

namespace {

struct FoundProgram {
    std::string path;
    dos::FileIdentity identity;
};
std::vector<FoundProgram> found_programs;

// Keeps what `path`, just found, leads to; a later search that finds the same
// path again takes the place of the earlier record.
void record_found(const char* path) {
    dos::FileIdentity identity;
    // Inode 0 is no file's: a path that already leads nowhere runs nothing.
    if (dos::file_identity(path, identity) != 0) identity = dos::FileIdentity{};
    for (auto& found : found_programs) {
        if (found.path == path) {
            found.identity = identity;
            return;
        }
    }
    found_programs.push_back({path, identity});
}

// Appends `text` to `out` (144 bytes) while it fits; false when it does not.
bool append(std::string& out, const char* text) {
    out += text;
    return out.size() < path_size;
}

}  // namespace

int16_t valid_dos_name(const char* name, int mode) {
    if (name == nullptr) return -1;
    const char* dot = std::strchr(name, '.');
    std::string base = dot != nullptr ? std::string(name, dot) : std::string(name);
    std::string ext = dot != nullptr ? std::string(dot + 1) : std::string();

    if (base.empty() || base.size() > 8 || ext.size() > 3) return -1;
    if (mode == 1 && dot != nullptr && ext.empty()) return -1;

    static constexpr char forbidden[] = " ./\\[]<>|+=;,:\"";
    for (char c : base + ext) {
        if (std::strchr(forbidden, c) != nullptr) return -1;
        if (mode == 1 && (c == '*' || c == '?')) return -1;
    }
    return 0;
}

void find_on_path(const char* program, const char* variable, char* out) {
    out[0] = '\0';

    // The current directory first, named in the form of the start directory.
    // When it cannot be told, or the result would not fit, the search goes on
    // along the path.
    if (dos::path_exists(program)) {
        char current[path_size];
        if (dos::get_current_dir(0, current, sizeof current) == 0) {
            std::string candidate = current;
            if (candidate.size() > 3) candidate += '\\';
            if (append(candidate, program)) {
                std::memcpy(out, candidate.c_str(), candidate.size() + 1);
                record_found(out);
                return;
            }
        }
    }

    std::string entries;
    if (!dos::get_env(variable, entries)) return;

    std::size_t start = 0;
    while (start <= entries.size()) {
        std::size_t stop = entries.find(';', start);
        if (stop == std::string::npos) stop = entries.size();
        std::string candidate = entries.substr(start, stop - start);
        start = stop + 1;

        // An empty entry names nothing; one too long for a DOS path with the
        // name is passed over.
        if (candidate.empty()) continue;
        char last = candidate.back();
        if (last != '\\' && last != '/' && last != ':') candidate += '\\';
        if (!append(candidate, program)) continue;
        if (dos::path_exists(candidate.c_str())) {
            std::memcpy(out, candidate.c_str(), candidate.size() + 1);
            record_found(out);
            return;
        }
    }
}

const dos::FileIdentity* found_program_identity(const char* path) {
    if (path == nullptr) return nullptr;
    for (const auto& found : found_programs) {
        if (found.path == path) return &found.identity;
    }
    return nullptr;
}
