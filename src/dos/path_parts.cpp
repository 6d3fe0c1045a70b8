/*
 * Splitting looks for the last separator and then for the last dot after it, while joining adds
 * only the colon, separator or dot that a part lacks. The split parts keep their punctuation, so a
 * path that was not cut joins back unchanged.
 */
#include "dos/path_parts.h"

#include <cstring>
#include <string>

namespace {

// Copies at most `limit` characters of [begin, end) into `out` with its NUL.
void copy_cut(char* out, const char* begin, const char* end, std::size_t limit) {
    // `limit` leaves out the NUL, so `out` must hold `limit` + 1 bytes.
    std::size_t length = static_cast<std::size_t>(end - begin);
    if (length > limit) length = limit;
    std::memcpy(out, begin, length);
    out[length] = '\0';
}

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

}  // namespace

void split_path(const char* path, PathParts& parts) {
    if (path == nullptr) path = "";
    const char* rest = path;
    if (path[0] != '\0' && path[1] == ':') {
        copy_cut(parts.drive, path, path + 2, 2);
        rest = path + 2;
    } else {
        parts.drive[0] = '\0';
    }

    const char* end = rest + std::strlen(rest);
    const char* name = rest;
    // `name` ends just past the last separator, so the directory keeps it and a dot in a directory
    // name starts no extension.
    for (const char* p = rest; p < end; ++p)
        if (is_separator(*p)) name = p + 1;
    copy_cut(parts.dir, rest, name, sizeof parts.dir - 1);

    // The last dot counts: "A.B.TXT" gives "A.B" and ".TXT".
    const char* dot = nullptr;
    for (const char* p = name; p < end; ++p)
        if (*p == '.') dot = p;
    if (dot != nullptr) {
        copy_cut(parts.ext, dot, end, sizeof parts.ext - 1);
        copy_cut(parts.fname, name, dot, sizeof parts.fname - 1);
    } else {
        parts.ext[0] = '\0';
        copy_cut(parts.fname, name, end, sizeof parts.fname - 1);
    }
}

void make_path(char* out, const char* drive, const char* dir, const char* fname, const char* ext) {
    // Built in a string and cut to 143 characters: a directory of the full
    // 129 characters without its separator would otherwise overrun the buffer.
    std::string path;
    // Only the first character is used, so "C" and "C:" both give "C:".
    if (drive != nullptr && drive[0] != '\0') {
        path += drive[0];
        path += ':';
    }
    if (dir != nullptr && dir[0] != '\0') {
        path += dir;
        if (!is_separator(path.back())) path += '\\';
    }
    if (fname != nullptr) path += fname;
    if (ext != nullptr && ext[0] != '\0') {
        if (ext[0] != '.') path += '.';
        path += ext;
    }
    // `out` is written only here, so it may be the buffer of one of the parts.
    copy_cut(out, path.data(), path.data() + path.size(), path_size - 1);
}
